"""A page that the test drives one command at a time: the page polls the mock
for its next step, runs the command and reports the answer, so a test can
look at the windows between two commands."""

import json

import kelmo_e2e as e2e

from kelmo_e2e import mock
import shell_driver as sd

# A step that runs no command: it answers the page's own view of its window,
# the inner size in CSS pixels (the webview's area) and the pixel ratio.
MEASURE = "__measure"

# Polls /steps/PAGE/N until the mock serves it, runs [name, args] (or a list
# of them at once, for racing calls, or MEASURE) and reports the answers.
STEP_LOOP = """
const MEASURE = '__measure';
function measure() {
  return {ok: true, value: {width: innerWidth, height: innerHeight, ratio: devicePixelRatio}};
}
for (let n = 0; ; ) {
  let step = null;
  try {
    const r = await fetch('/steps/' + PAGE + '/' + n, {cache: 'no-store'});
    if (r.status === 200) step = await r.json();
  } catch (e) {}
  if (step === null) { await new Promise(done => setTimeout(done, 40)); continue; }
  const calls = step.together ? step.together : [step];
  const answers = await Promise.all(calls.map(([name, args]) =>
      name === MEASURE ? measure() : call(name, args === 'bytes' ? new Uint8Array([1, 2, 3]) : args)));
  await report({page: PAGE, step: n, answers: answers});
  n++;
}
"""


def steps_page(page, before=""):
    """A probe page that reports its globals as PAGE + '-loaded', then runs
    the steps of PAGE."""
    return sd.probe_page(page + "-loaded", "const PAGE = %s; %s %s" % (json.dumps(page), before, STEP_LOOP))


class Steps:
    """The steps of one page, served on HOST."""

    def __init__(self, page, host):
        self.page = page
        self.host = host
        self.n = 0

    def _run(self, step, timeout):
        n = self.n
        self.n += 1
        mock.page("/steps/%s/%d" % (self.page, n), json.dumps(step), host=self.host,
                  content_type="application/json")
        got = mock.wait_report(lambda r: r.get("page") == self.page and r.get("step") == n, timeout=timeout)
        return got["json"]["answers"]

    def call(self, name, args=None, timeout=15):
        """Runs one command on the page and gives {ok, value} or {ok: false, error}."""
        return self._run([name, {} if args is None else args], timeout)[0]

    def together(self, calls, timeout=15):
        """Starts every [name, args] of CALLS at once and gives their answers."""
        return self._run({"together": calls}, timeout)

    def send(self, name, args=None):
        """Runs a command whose answer may never come (it closes the page)."""
        mock.page("/steps/%s/%d" % (self.page, self.n), json.dumps([name, args or {}]), host=self.host,
                  content_type="application/json")
        self.n += 1


def windows_of(pid):
    """Ids of the visible windows of PID now (no waiting)."""
    done = e2e.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], timeout=15)
    return {int(w) for w in done.stdout.split()}


def frame_extents(window):
    """(left, right, top, bottom) of the frame the window manager drew."""
    text = e2e.window_property(window, "_NET_FRAME_EXTENTS")
    if "=" not in text:
        return None
    return tuple(int(v) for v in text.split("=", 1)[1].split(","))


def client_geometry(window):
    """(x, y, width, height) of the window's own area on the screen, frame
    left out. xdotool counts the frame's offset twice in its position, so
    xwininfo is asked instead."""
    values = {}
    for line in e2e.run(["xwininfo", "-id", str(window)], timeout=15).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def title(window):
    """The window's title exactly, white space at its ends included."""
    return e2e.run(["xdotool", "getwindowname", str(window)], timeout=15).stdout[:-1]


def inner_size(steps):
    """(innerWidth, innerHeight) of the page of STEPS: its webview's area in
    logical pixels, on any display."""
    value = steps.call(MEASURE)["value"]
    return value["width"], value["height"]


def wait_inner_size(steps, test, what, timeout=15):
    """Waits until TEST holds for the page's inner size in three measures in
    a row, so that a size passed on the way to another does not count; gives
    that size."""
    seen = []

    def settled():
        seen.append(inner_size(steps))
        return len(seen) >= 3 and all(test(size) for size in seen[-3:]) and len(set(seen[-3:])) == 1
    try:
        e2e.wait_until(settled, timeout=timeout, what=what)
    except AssertionError as e:
        raise AssertionError("%s; the page measured %s" % (e, seen[-6:])) from None
    return seen[-1]


def wait_inner(steps, size, timeout=15):
    """Waits until the page measures exactly SIZE, (width, height)."""
    return wait_inner_size(steps, lambda s: s == tuple(size), "inner size %dx%d" % tuple(size), timeout)


def maximised(size):
    """Whether an inner size fills the screen's width below a title bar, as a
    maximised window's does."""
    return size[0] == e2e.SCREEN[0] and e2e.SCREEN[1] - 80 < size[1] < e2e.SCREEN[1]

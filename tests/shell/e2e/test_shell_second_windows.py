#!/usr/bin/env python3
"""kelmo_open_window in the real shell: which addresses it opens, the label
that names a window and raises it again, sizes and titles, and what the
capability table then admits from each window. Sizes are what the pages
measure, on X11 and on Wayland; the rest is seen through X11 tools."""

import json
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import window_steps as ws

# The main window starts on a page of its own with its own start address,
# so that second windows are seen to get the panel address whatever the
# main window's is.
MAIN_PATH = sd.PANEL_PATH + "/main"
MAIN_ADDRESS = "https://%s%s?main=1" % (e2e.BASE_HOST, MAIN_PATH)
ON_PANEL_HOST = "https://%s%s/page" % (e2e.BASE_HOST, sd.PANEL_PATH)
NULL = {"ok": True, "value": None}
PERSIAN_NAME = "کلمو"
SCREEN = e2e.SCREEN

# The panel page as a second window sees it: its globals, the scope guard's
# bounce record, and what the capability table lets it call.
PANEL_PROBE = sd.probe_page("panel-probe-loaded", """
const tries = [
  ['tts_available', {}],
  ['kelmo_window_ctl', {op: 'no-such-op'}],
  ['kelmo_open_window', {url: 'https://%s/x'}],
  ['kelmo_app_ready', {}],
];
const answers = [];
for (const [name, args] of tries) answers.push(await call(name, args));
await report({page: 'panel-probe', href: location.href, panel: window.__KL_PANEL_URL,
              desktop: window.__KELMO_DESKTOP__ === true, guard: window.__KL_SCOPE_GUARD__ === true,
              bounce: sessionStorage.getItem('kelmo.scope.bounce'), answers: answers});
""" % e2e.FOREIGN_HOST)


def start_main():
    mock.page(MAIN_PATH, ws.steps_page("main"), host=e2e.BASE_HOST)
    mock.page(sd.PANEL_PATH + "/page", sd.probe_page("second-page"), host=e2e.BASE_HOST)
    shell = sd.start_shell([MAIN_ADDRESS])
    mock.wait_report(lambda r: r.get("page") == "main-loaded", timeout=20)
    return shell, ws.Steps("main", e2e.BASE_HOST), None if e2e.WAYLAND else sd.main_window(shell)


def open_window(steps, **args):
    return steps.call("kelmo_open_window", dict({"url": ON_PANEL_HOST}, **args), timeout=20)


def wait_new_window(shell, known):
    """The one window of the shell that is not in KNOWN, once it is shown."""
    found = set()

    def appeared():
        found.update(ws.windows_of(shell.pid) - known)
        return bool(found)
    e2e.wait_until(appeared, timeout=10, what="a new window")
    if len(found) != 1:
        raise AssertionError("more than one new window: %s" % found)
    return found.pop()


class SecondWindows(unittest.TestCase):
    def setUp(self):
        mock.reset()

    @e2e.x11_only
    def test_labels_name_one_window_each_and_a_known_label_only_raises_it(self):
        allowed60 = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")[:60]
        shell, steps, main = start_main()
        with shell:
            known = ws.windows_of(shell.pid)
            # Each row: the label given (None: no label), a title, and the
            # earlier row whose window it must raise instead of opening one.
            rows = [
                ("no label", None, "game", None),
                ("no label again", None, "game again", "no label"),
                ("punctuation only", "!!! / ...", "punctuation", "no label"),
                ("empty", "", "empty", "no label"),
                ("kelmo-game itself", "kelmo-game", "itself", "no label"),
                ("odd characters", "game 1/é!", "game1", None),
                ("filtered twin", "game1", "game1 twin", "odd characters"),
                ("60 allowed", allowed60, "sixty", None),
                ("its first 48", allowed60[:48], "forty-eight", "60 allowed"),
                ("its first 47", allowed60[:47], "forty-seven", None),
            ]
            opened = {}
            for name, label, title, raises in rows:
                with self.subTest(row=name):
                    # Something else in front, so that raising is seen.
                    e2e.focus(main)
                    args = {"title": title} if label is None else {"title": title, "label": label}
                    self.assertEqual(open_window(steps, **args), NULL)
                    if raises is None:
                        window = wait_new_window(shell, known)
                        known.add(window)
                        opened[name] = window
                        self.assertEqual(sd.window_title(window), title)
                    else:
                        window = opened[raises]
                        self.assertEqual(ws.windows_of(shell.pid), known, "no window opened")
                    e2e.wait_until(lambda w=window: e2e.active_window() == w, timeout=10,
                                   what="the row's window in front")

            # "main" raises the main window and opens nothing.
            e2e.focus(opened["no label"])
            self.assertEqual(open_window(steps, label="main", title="not opened"), NULL)
            e2e.wait_until(lambda: e2e.active_window() == main, timeout=10, what="main window in front")
            self.assertEqual(ws.windows_of(shell.pid), known)
            # The raised window keeps its title.
            self.assertEqual(sd.window_title(opened["no label"]), "game")

            # The address is checked before the label is looked at.
            for url, error in [("not an address", "kelmo_open_window: bad address"),
                               ("http://%s/x" % e2e.BASE_HOST, "kelmo_open_window: foreign host refused")]:
                for label in ("main", "game1", None):
                    with self.subTest(url=url, label=label):
                        args = {"url": url} if label is None else {"url": url, "label": label}
                        self.assertEqual(steps.call("kelmo_open_window", args), {"ok": False, "error": error})

            # Two calls that race for a new label open one window; a call
            # that loses the race answers the builder's error.
            answers = steps.together([["kelmo_open_window", {"url": ON_PANEL_HOST, "label": "race", "title": "race"}]] * 2)
            for answer in answers:
                if answer != NULL:
                    self.assertEqual(answer, {"ok": False, "error": "a window with the label `race` already exists"})
            e2e.wait_until(lambda: len(ws.windows_of(shell.pid) - known) == 1, timeout=10, what="the race's window")
            self.assertEqual([sd.window_title(w) for w in ws.windows_of(shell.pid) - known], ["race"])

    @e2e.x11_only
    def test_addresses_on_the_panel_host_only(self):
        mock.page(sd.PANEL_PATH + "/port", sd.probe_page("on-port"), host=e2e.BASE_HOST)
        shell, steps, _ = start_main()
        with shell:
            known = ws.windows_of(shell.pid)
            refused = [
                ("http://%s%s/page" % (e2e.BASE_HOST, sd.PANEL_PATH), "kelmo_open_window: foreign host refused"),
                ("https://%s/page" % e2e.FOREIGN_HOST, "kelmo_open_window: foreign host refused"),
                ("https://%s/page" % e2e.SUB_HOST, "kelmo_open_window: foreign host refused"),
                ("https://%s/page" % e2e.SERVICE_DOMAIN, "kelmo_open_window: foreign host refused"),
                ("wss://%s/page" % e2e.BASE_HOST, "kelmo_open_window: foreign host refused"),
                ("/app/dravik/page", "kelmo_open_window: bad address"),
                ("https://", "kelmo_open_window: bad address"),
            ]
            for url, error in refused:
                with self.subTest(url=url):
                    self.assertEqual(steps.call("kelmo_open_window", {"url": url, "label": "kelmo-battle-x"}),
                                     {"ok": False, "error": error})
            bad_args = [({}, "url"), ({"url": 5}, "url"), ({"url": ON_PANEL_HOST, "width": "800"}, "width"),
                        ({"url": ON_PANEL_HOST, "height": True}, "height"),
                        ({"url": ON_PANEL_HOST, "label": 7}, "label"),
                        ({"url": ON_PANEL_HOST, "title": ["t"]}, "title"), ("bytes", "url")]
            for args, key in bad_args:
                with self.subTest(args=args):
                    got = steps.call("kelmo_open_window", args)
                    self.assertFalse(got["ok"])
                    self.assertIn(key, got["error"])
                    self.assertIn("kelmo_open_window", got["error"])
            self.assertEqual(ws.windows_of(shell.pid), known, "nothing refused opened a window")

            # The panel host on another port, its name in capitals.
            url = "https://%s:%d%s/port?x=1" % (e2e.BASE_HOST.upper(), e2e.ALT_HTTPS_PORT, sd.PANEL_PATH)
            self.assertEqual(open_window(steps, url=url, label="kelmo-battle-port"), NULL)
            got = mock.wait_report(lambda r: r.get("page") == "on-port", timeout=20)["json"]
            self.assertEqual(got["href"], "https://%s:%d%s/port?x=1" % (
                e2e.BASE_HOST, e2e.ALT_HTTPS_PORT, sd.PANEL_PATH))
            self.assertEqual(got["panel"], sd.PANEL_ADDRESS)
            self.assertTrue(got["desktop"], "the page script runs in second windows")

    def test_sizes_and_titles_of_new_windows(self):
        shell, steps, _ = start_main()
        with shell:
            known = set() if e2e.WAYLAND else ws.windows_of(shell.pid)
            cases = [
                ({"width": 300, "height": 200}, (480, 360), PERSIAN_NAME),
                ({}, (1280, 800), PERSIAN_NAME),
                ({"width": 481, "height": None, "title": ""}, (481, 800), ""),
                # The fraction reaches the window system, which rounds it.
                ({"width": 1000.5, "height": 700.25, "title": "  spaced  "}, (1001, 700), "  spaced  "),
            ]
            if not e2e.WAYLAND:
                # Larger than the screen: the window manager fits a new
                # window to the screen, so it takes all of it. A Wayland
                # compositor need not, and weston does not.
                cases.insert(2, ({"width": 9000, "height": 9000}, "screen", PERSIAN_NAME))
            for n, (args, size, title) in enumerate(cases):
                with self.subTest(args=args):
                    # Each window on a steps page of its own, to measure it.
                    page = "sized-%d" % n
                    mock.page("%s/%s" % (sd.PANEL_PATH, page), ws.steps_page(page), host=e2e.BASE_HOST)
                    url = "https://%s%s/%s" % (e2e.BASE_HOST, sd.PANEL_PATH, page)
                    self.assertEqual(open_window(steps, url=url, label="kelmo-battle-%d" % n, **args), NULL)
                    mock.wait_report(lambda r, p=page: r.get("page") == p + "-loaded", timeout=20)
                    measured = ws.Steps(page, e2e.BASE_HOST)
                    if e2e.WAYLAND:
                        ws.wait_inner(measured, size)
                        continue
                    window = wait_new_window(shell, known)
                    known.add(window)
                    if size == "screen":
                        e2e.wait_until(lambda w=window: ws.frame_extents(w) is not None, timeout=10, what="frame")
                        left, right, top, bottom = ws.frame_extents(window)
                        size = (SCREEN[0] - left - right, SCREEN[1] - top - bottom)
                    ws.wait_inner(measured, size)
                    self.assertEqual(ws.title(window), title)
                    # Framed, not maximised, not full screen, resizable.
                    self.assertGreater(ws.frame_extents(window)[2], 0)
                    self.assertFalse({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_FULLSCREEN"}
                                     & e2e.window_state(window))
                    hints = e2e.window_property(window, "WM_NORMAL_HINTS")
                    self.assertTrue("minimum size" not in hints or "minimum size: 0 by 0" in hints, hints)
                    e2e.wait_until(lambda w=window: e2e.active_window() == w, timeout=10, what="focused")

    @e2e.x11_only
    def test_what_each_label_may_call(self):
        mock.page(sd.PANEL_PATH, PANEL_PROBE, host=e2e.BASE_HOST)
        mock.page("/", "<!doctype html><title>launcher</title><p>launcher</p>", host=e2e.BASE_HOST)
        shell, steps, _ = start_main()
        with shell:
            # A default window on the launcher: the scope guard sends it to
            # the panel address, whose page loads and is refused every call.
            self.assertEqual(open_window(steps, url="https://%s/" % e2e.BASE_HOST), NULL)
            game = mock.wait_report(lambda r: r.get("page") == "panel-probe", timeout=20)["json"]
            self.assertEqual([r["target"] for r in mock.requests("/") if r["host"] == e2e.BASE_HOST], ["/"])
            self.assertEqual(game["href"], sd.PANEL_ADDRESS)
            self.assertEqual(game["panel"], sd.PANEL_ADDRESS)
            self.assertTrue(game["desktop"] and game["guard"])
            self.assertEqual(json.loads(game["bounce"])["n"], 1, "the scope guard bounced once")
            self.assertEqual(game["answers"], [
                {"ok": False, "error": "command tts_available not allowed"},
                {"ok": False, "error": "command kelmo_window_ctl not allowed"},
                {"ok": False, "error": "command kelmo_open_window not allowed"},
                {"ok": False, "error": "command kelmo_app_ready not allowed"},
            ])

            # The same page in a window labelled kelmo-battle-1 reaches the
            # shell's commands.
            self.assertEqual(open_window(steps, url=sd.PANEL_ADDRESS, label="kelmo-battle-1"), NULL)
            battle = mock.wait_report(lambda r: r.get("page") == "panel-probe" and r["bounce"] is None,
                                      timeout=20)["json"]
            self.assertEqual(battle["panel"], sd.PANEL_ADDRESS)
            answers = battle["answers"]
            self.assertNotIn("not allowed", answers[0].get("error", ""))
            self.assertEqual(answers[1:], [
                {"ok": False, "error": "kelmo_window_ctl: unknown op"},
                {"ok": False, "error": "kelmo_open_window: foreign host refused"},
                {"ok": False, "error": "ready: not the application's own page"},
            ])


if __name__ == "__main__":
    e2e.main()

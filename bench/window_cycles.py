#!/usr/bin/env python3
"""Memory that outlives a window: the real shell opens a batch of second
windows, waits until each page has loaded and listened for an event, closes
them all, and does it again for a fixed number of cycles. The shell's
resident set (RSS) is read after every cycle, once its windows are gone, and
the growth is reported per cycle and per window opened and closed (the slope
of a least-squares line through the cycles after the warm-up), for the whole
resident set and for its anonymous part alone (heap, stacks, allocator
arenas). The whole set also holds the X server's shared-memory images of
windows just closed, which come and go by tens of megabytes from one cycle to
the next; the anonymous part does not.

Runs inside the end-to-end harness (root; the mock service plays the panel
host), so that the windows load real https pages of the panel host as a user's
do. The main window drives the cycles from its own page; each second window
closes itself through the window command when the main page's event reaches
it.

The baseline, run in the same harness: a plain GTK and WebKitGTK program
(window_cycles_bare.c) that opens and destroys the same number of windows on
a page of the same host, so that the engine's own growth per window is seen
beside the shell's."""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "tests", "e2e", "harness")


def outside(argv):
    """Re-runs this script inside the harness."""
    os.execv(HARNESS, [HARNESS, "--", sys.executable, os.path.abspath(__file__)] + argv)


# A second window's page: it listens for the closing event, then reports that
# it is ready; the event makes it close its own window.
SECOND_PAGE = """<!doctype html><html><head><meta charset='utf-8'><script>%s</script></head>
<body><h1>second</h1><script>
window.addEventListener('load', async () => {
  const q = new URLSearchParams(location.search);
  await window.__KELMO_HOST__.listen('bench-close', () =>
      window.__KELMO_HOST__.invoke('kelmo_window_ctl', {op: 'close'}));
  await report({page: 'second', cycle: Number(q.get('c')), n: Number(q.get('n'))});
});
</script></body></html>"""


def status(pid):
    """VmRSS and RssAnon in KiB, and the number of threads."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return int(values["VmRSS"].split()[0]), int(values["RssAnon"].split()[0]), int(values["Threads"])


BARE_PAGE = "<!doctype html><html><head><meta charset='utf-8'></head><body><h1>bare</h1></body></html>"


def run_bare(program, address, windows, cycles):
    """(cycle, anonymous KiB) after each cycle of the baseline program."""
    done = subprocess.run([program, address, str(windows), str(cycles)], capture_output=True, text=True,
                          timeout=60 + cycles * 30)
    if done.returncode != 0:
        raise RuntimeError("the baseline program failed (%d): %s" % (done.returncode, done.stderr[-2000:]))
    samples = []
    for line in done.stdout.splitlines():
        words = line.split()
        if len(words) == 4 and words[0] == "cycle" and words[2] == "anon":
            samples.append((int(words[1]), int(words[3])))
    return samples


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    den = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True, help="the baseline program, window_cycles_bare.c")
    parser.add_argument("--cycles", type=int, default=30)
    parser.add_argument("--windows", type=int, default=20, help="second windows opened in each cycle")
    parser.add_argument("--warmup", type=int, default=3, help="cycles left out of the slope")
    args = parser.parse_args(argv)
    if args.cycles <= args.warmup + 1:
        parser.error("--cycles must exceed --warmup by at least 2")

    os.environ["KELMO_SHELL"] = args.shell
    sys.path[:0] = [os.path.join(HERE, "..", "tests", "e2e"), os.path.join(HERE, "..", "tests", "shell", "e2e")]
    import kelmo_e2e as e2e
    from kelmo_e2e import mock
    import shell_driver as sd
    import window_steps as ws

    main_path = sd.PANEL_PATH + "/bench-main"
    second_path = sd.PANEL_PATH + "/bench-second"
    mock.page(main_path, ws.steps_page("main"), host=e2e.BASE_HOST)
    mock.page(second_path, SECOND_PAGE % e2e.REPORT_SCRIPT, host=e2e.BASE_HOST)
    mock.page(sd.PANEL_PATH + "/bench-bare", BARE_PAGE, host=e2e.BASE_HOST)
    shell = sd.start_shell(["https://%s%s" % (e2e.BASE_HOST, main_path)])
    with shell:
        mock.wait_report(lambda r: r.get("page") == "main-loaded", timeout=30)
        steps = ws.Steps("main", e2e.BASE_HOST)
        main_windows = ws.windows_of(shell.pid)
        samples = []
        began = time.monotonic()
        for cycle in range(args.cycles):
            since = mock.reports()[-1]["seq"] if mock.reports() else 0
            opens = [["kelmo_open_window",
                      {"url": "https://%s%s?c=%d&n=%d" % (e2e.BASE_HOST, second_path, cycle, n),
                       "label": "kelmo-battle-bench-%d" % n, "title": "bench %d" % n}]
                     for n in range(args.windows)]
            answers = steps.together(opens, timeout=60)
            if any(not a.get("ok") for a in answers):
                raise RuntimeError("a window did not open: %s" % answers)
            ready = set()

            def all_ready():
                for r in mock.reports(since):
                    j = r["json"] or {}
                    if j.get("page") == "second" and j.get("cycle") == cycle:
                        ready.add(j["n"])
                return len(ready) == args.windows
            e2e.wait_until(all_ready, timeout=120, what="every second page of cycle %d" % cycle)
            answer = steps.call("events:emit", {"event": "bench-close", "payload": cycle}, timeout=30)
            if not answer.get("ok"):
                raise RuntimeError("the closing event was refused: %s" % answer)
            e2e.wait_until(lambda: ws.windows_of(shell.pid) == main_windows, timeout=60,
                           what="the second windows of cycle %d closed" % cycle)
            rss, anon, threads = status(shell.pid)
            samples.append((cycle, rss, anon, threads, fds(shell.pid)))
            print("cycle %3d: RSS %7d KiB, anonymous %7d KiB, threads %3d, descriptors %3d" % samples[-1],
                  flush=True)
        elapsed = time.monotonic() - began

    bare = run_bare(args.bare, "https://%s%s/bench-bare" % (e2e.BASE_HOST, sd.PANEL_PATH), args.windows,
                    args.cycles)
    measured = samples[args.warmup:]
    print("windows per cycle: %d; cycles: %d (first %d left out); shell %.1f s" %
          (args.windows, args.cycles, args.warmup, elapsed))
    per_window = {}
    for name, column in (("shell RSS", 1), ("shell anonymous RSS", 2)):
        per_cycle = slope([(s[0], s[column]) for s in measured])
        per_window[name] = per_cycle / args.windows
        print("%s: %d KiB after the warm-up, %d KiB at the end; growth %.1f KiB per cycle, %.2f KiB per window"
              " opened and closed" % (name, measured[0][column], measured[-1][column], per_cycle,
                                      per_window[name]))
    bare_measured = bare[args.warmup:]
    bare_per_window = slope(bare_measured) / args.windows
    print("bare WebKitGTK anonymous RSS: %d KiB after the warm-up, %d KiB at the end; growth %.2f KiB per window"
          " opened and closed" % (bare_measured[0][1], bare_measured[-1][1], bare_per_window))
    if bare_per_window > 0:
        print("ratio shell/bare of the anonymous growth per window: %.2f"
              % (per_window["shell anonymous RSS"] / bare_per_window))
    return 0


if __name__ == "__main__":
    if "KELMO_E2E_CONTROL" not in os.environ:
        outside(sys.argv[1:])
    sys.exit(main(sys.argv[1:]))

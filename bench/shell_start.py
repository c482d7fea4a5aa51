#!/usr/bin/env python3
"""Start-up of the shell against the bare WebKitGTK program, run in turn in
the same session: the time from exec until the first page has loaded, and
the memory of the whole process tree (the program with its web and network
processes) once it has.

The shell opens its stub page (a start address whose scheme is written in
capitals) with shared sign-in off, so neither network nor keyring is
involved; the bare program opens a page of its own scheme in a window of
the same size, maximised. Both get the same preloaded probe, which prints
the moment a main frame has finished loading."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time


def tree(root):
    """The pids of ROOT and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_kib(pids):
    """Summed resident set (RSS) and proportional set (PSS) of the pids, KiB."""
    rss = pss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key == "Rss":
                        rss += int(value.split()[0])
                    elif key == "Pss":
                        pss += int(value.split()[0])
        except OSError:
            pass
    return rss, pss


def one_run(argv, env, settle):
    began = time.monotonic()
    gtk_ready = float("nan")
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        while True:
            line = process.stdout.readline()
            if not line:
                raise RuntimeError("%s ended before its page loaded (status %s)" % (argv[0], process.wait()))
            if line.startswith("probe gtk-ready"):
                gtk_ready = time.monotonic() - began
            if line.startswith("probe loaded "):
                loaded = time.monotonic() - began
                break
        time.sleep(settle)
        rss, pss = memory_kib(tree(process.pid))
        return loaded, rss, pss, gtk_ready
    finally:
        for pid in reversed(tree(process.pid)):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        # Let the web processes go before the next run starts.
        time.sleep(0.3)


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=1.0, help="seconds after the load before memory is read")
    args = parser.parse_args()

    env = dict(os.environ)
    env["KELMO_SHARED_SIGNIN"] = "0"
    env["LD_PRELOAD"] = args.probe
    for name in ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        env.pop(name, None)
    host = "app.kelmo.ir"
    shell_argv = [args.shell, "HTTPS://%s/app/dravik" % host]
    bare_argv = [args.bare, "--size", "1280x800"]

    # One unmeasured run of each makes the data directories and warms the
    # page cache.
    one_run(shell_argv, env, 0)
    one_run(bare_argv, env, 0)
    shell, bare = [], []
    for _ in range(args.runs):
        shell.append(one_run(shell_argv, env, args.settle))
        bare.append(one_run(bare_argv, env, args.settle))

    def column(runs, i):
        return [r[i] for r in runs]

    time_ratios = [s[0] / b[0] for s, b in zip(shell, bare)]
    rss_ratios = [s[1] / b[1] for s, b in zip(shell, bare)]
    pss_ratios = [s[2] / b[2] for s, b in zip(shell, bare)]
    print("runs: %d of each, in turn" % args.runs)
    for name, runs in (("shell", shell), ("bare", bare)):
        t = column(runs, 0)
        print("%-5s exec to first page loaded: median %.0f ms (min %.0f, max %.0f), of which exec to GTK ready"
              " %.0f ms; tree RSS median %.1f MiB, tree PSS median %.1f MiB"
              % (name, median(t) * 1000, min(t) * 1000, max(t) * 1000, median(column(runs, 3)) * 1000,
                 median(column(runs, 1)) / 1024, median(column(runs, 2)) / 1024))
    print("ratio shell/bare, median of pairs: time %.3f (min %.3f, max %.3f); RSS %.3f; PSS %.3f"
          % (median(time_ratios), min(time_ratios), max(time_ratios), median(rss_ratios), median(pss_ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

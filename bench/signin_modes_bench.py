#!/usr/bin/env python3
"""Wall time of `kelmo-dravik --kelmo-signin-state` against `secret-tool
lookup` of the same keyring item, in pairs within one run, on the throwaway
Secret Service of tests/with-services. Prints both medians and their ratio.

Usage: signin_modes_bench.py KELMO_DRAVIK [ROUNDS]"""

import os
import statistics
import subprocess
import sys
import time

ATTRIBUTES = ["service", "ir.kelmo.desktop.signin", "username", "shared"]
RECORD = '{"v":1,"user_id":"bench-user","refresh_token":"rt_bench_0123456789abcdef","updated_at":1700000000000}'
TARGET = 1.3


def timed(argv, expect):
    began = time.perf_counter()
    done = subprocess.run(argv, capture_output=True, text=True)
    elapsed = time.perf_counter() - began
    if done.returncode != 0 or expect not in done.stdout:
        sys.exit("unexpected result of %s: %d %r %r" % (argv, done.returncode, done.stdout, done.stderr))
    return elapsed


def main():
    shell = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    subprocess.run(["secret-tool", "store", "--label=shared@ir.kelmo.desktop.signin:default (bench)"] + ATTRIBUTES
                   + ["target", "default", "application", "kelmo-signin-store"], input=RECORD, text=True, check=True)
    state = [shell, "--kelmo-signin-state"]
    lookup = ["secret-tool", "lookup"] + ATTRIBUTES
    try:
        for _ in range(3):
            timed(state, "signed in")
            timed(lookup, "bench-user")
        ours, theirs = [], []
        for i in range(rounds):
            # Alternate which goes first, so neither always runs warm.
            pair = [(state, "signed in", ours), (lookup, "bench-user", theirs)]
            for argv, expect, into in pair if i % 2 == 0 else reversed(pair):
                into.append(timed(argv, expect))
    finally:
        subprocess.run(["secret-tool", "clear"] + ATTRIBUTES, check=False)
    a, b = statistics.median(ours), statistics.median(theirs)
    print("--kelmo-signin-state  median %.1f ms (min %.1f) over %d runs" % (a * 1e3, min(ours) * 1e3, rounds))
    print("secret-tool lookup    median %.1f ms (min %.1f) over %d runs" % (b * 1e3, min(theirs) * 1e3, rounds))
    print("ratio %.2fx (target at most %.1fx)" % (a / b, TARGET))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The sign-out watch across running shells: a sign-out made anywhere makes
every other shell with shared sign-in clear its website data and load its
start address again, from the watcher within a period plus one check, or at
once when its window gains the focus."""

import os
import subprocess
import time
import unittest
import urllib.parse

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import signin_driver as sg

REACTION = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
PERIOD = 1.5

# Each load reports its address and cookies, then sets a cookie, so that a
# later load shows whether the website data was cleared in between.
LOADS = ("await report({page: 'load', href: location.href, cookie: document.cookie});"
         " document.cookie = 'seen=1; path=/; max-age=3600';")


def start_of(name):
    return "https://%s%s?shell=%s" % (e2e.BASE_HOST, sd.PANEL_PATH, name)


def loads_of(name, since):
    return [r for r in mock.reports(since=since)
            if r["json"].get("page") == "load" and "shell=%s" % name in r["json"].get("href", "")]


def reactions(shell):
    return sd.signin_lines(shell).count(REACTION)


def write_marker(directory, stamp):
    os.makedirs(directory, mode=0o700, exist_ok=True)
    with open(os.path.join(directory, "signed-out-at"), "w") as f:
        f.write("%d\n" % stamp)


class SignoutWatch(unittest.TestCase):
    def setUp(self):
        mock.reset()
        sd.keyring_clear()
        self.dir = sg.signin_dir()
        mock.page(sd.PANEL_PATH, sd.probe_page("probe", LOADS), host=e2e.BASE_HOST)
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.stop()
        # Every ticket of a session address, and every token the mock knows.
        secrets = sg.secrets_in_use()
        for r in mock.requests("/api/sso/session"):
            secrets.update(urllib.parse.parse_qs(urllib.parse.urlsplit(r["target"]).query).get("ticket", []))
            secrets.add(r["target"])
        sg.assert_no_secret_logged(self, [s.stderr() for s in self.shells] + [s.stdout() for s in self.shells],
                                   secrets | self.secrets)
        sd.keyring_clear()

    def start(self, name, shared="1"):
        since = sg.report_seq()
        shell = sd.start_shell([start_of(name)], env=sg.env(self.dir, shared=shared), name="shell-" + name)
        self.shells.append(shell)
        mock.wait_report(lambda r: r.get("page") == "load" and "shell=" + name in r.get("href", ""),
                         timeout=30, since=since)
        return shell

    def test_a_sign_out_elsewhere_clears_and_reloads_the_start_address_within_a_period(self):
        # b opens through the hand-off (its first page is the session
        # address); its reaction must still load its own start address.
        mock.account("user-1", "rt_seed_watch_0123456789")
        sd.keyring_store(sd.record_json("user-1", "rt_seed_watch_0123456789"))
        self.secrets = {"rt_seed_watch_0123456789"}
        b = self.start("b")
        self.assertEqual(sd.signin_lines(b)[0], "start: shared session \u2192 ticket hand-off")
        self.secrets |= sg.secrets_in_use()
        a = self.start("a")
        off = self.start("off", shared="0")
        time.sleep(PERIOD + 0.5)
        self.assertEqual([reactions(s) for s in (a, b, off)], [0, 0, 0], "a stamp older than the start made a reaction")

        since = sg.report_seq()
        requests_before = sg.request_seq()
        done = e2e.run(["env", "KELMO_SIGNIN_DIR=" + self.dir, sd.SHELL, "--kelmo-signout"])
        signed_out = time.monotonic()
        self.assertEqual((done.returncode, done.stdout), (0, "shared sign-in: signed out (record removed)\n"))
        self.secrets.update([done.stdout, done.stderr])

        for shell in (a, b):
            e2e.wait_until(lambda: reactions(shell) == 1, timeout=PERIOD + 1.0, what="%s reacts" % shell.name)
        reacted = time.monotonic() - signed_out
        self.assertLessEqual(reacted, PERIOD + 1.0)
        e2e.wait_until(lambda: loads_of("a", since) and loads_of("b", since), timeout=10, what="both reload")
        for name in ("a", "b"):
            with self.subTest(shell=name):
                load = loads_of(name, since)[0]["json"]
                self.assertEqual(load["href"], start_of(name))
                self.assertEqual(load["cookie"], "", "the website data was not cleared")
        # No shell went to the session address again.
        self.assertEqual([r for r in mock.requests("/api/sso/session", since=requests_before)], [])

        # Later checks meet the same stamp: nothing more. The switched-off
        # shell has no watcher at all.
        time.sleep(2 * PERIOD + 0.5)
        self.assertEqual([reactions(s) for s in (a, b, off)], [1, 1, 0])
        self.assertEqual(loads_of("off", since), [])

    def test_a_stamp_written_in_the_background_is_acted_on_when_the_window_gains_focus(self):
        self.secrets = set()
        # b is the one shell that reads the marker; a, switched off, only
        # takes the focus from it. The marker exists from the start, so that
        # each of b's watcher checks opens it.
        write_marker(self.dir, 1)
        opens = sg.MarkerOpens(self.dir)
        self.addCleanup(opens.close)
        a = self.start("a", shared="0")
        b = self.start("b")
        window_a, window_b = sd.main_window(a), sd.main_window(b)
        # Each round writes a new stamp right after a check of b's watcher
        # and gives b the focus: the reaction must come well before the
        # watcher's next check, a period later, however slow the machine.
        delays = []
        for round_number in range(4):
            e2e.focus(window_a)
            count = reactions(b)
            checked = opens.next_open(timeout=PERIOD * 3)
            write_marker(self.dir, int(time.time() * 1000) + round_number)
            e2e.focus(window_b)
            e2e.wait_until(lambda: reactions(b) > count, timeout=PERIOD + 1.0, what="b reacts")
            delays.append(time.monotonic() - checked)
        self.assertLess(max(delays), PERIOD - 0.3, "reaction delays after a watcher check: %r" % delays)

    def test_closing_the_main_window_ends_the_shell_with_its_watcher(self):
        self.secrets = set()
        a = self.start("a")
        window = sd.main_window(a)
        # Closed as a user closes it, through the window manager (Alt+F4),
        # asked again while the shell still runs in case a key came too
        # early. Destroying the X window behind the toolkit's back instead
        # makes it end with an X error now and then.
        deadline = time.monotonic() + PERIOD * 3
        while a.process.poll() is None and time.monotonic() < deadline:
            try:
                e2e.focus(window)
                e2e._x("xdotool", "key", "alt+F4")
            except RuntimeError:
                pass  # the window is already gone
            try:
                a.wait(timeout=1.0)
            except subprocess.TimeoutExpired:
                pass
        # The watcher's next check finds no window, and the detached thread
        # keeps nothing alive.
        self.assertEqual(a.wait(timeout=PERIOD), 0)
        self.assertEqual(reactions(a), 0)


if __name__ == "__main__":
    e2e.main()

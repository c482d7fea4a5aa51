#!/usr/bin/env python3
"""The start-up hand-off in the real shell, against the real Secret Service
and the mock service: every outcome with its one log line, what the keyring
holds afterwards, the window's first page, and no secret in any log line."""

import os
import re
import signal
import tempfile
import time
import threading
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

SUCCESS = "start: shared session \u2192 ticket hand-off"
TOKEN = "rt_" + "s" * 30
USER = "user-7"
TOKEN_PATTERN = re.compile(r"(?:rt|at|tk|s)_[A-Za-z0-9_-]{8,}")


def own(word):
    return "start: own sign-in (%s)" % word


class HandOff(unittest.TestCase):
    def setUp(self):
        mock.reset()
        sd.keyring_clear()
        self.signin_dir = tempfile.mkdtemp(prefix="signin-")
        mock.page(sd.PANEL_PATH, sd.probe_page("panel"), host=e2e.BASE_HOST)

    def env(self, **extra):
        values = {"KELMO_SHARED_SIGNIN": None, "KELMO_SIGNIN_DIR": self.signin_dir}
        values.update(extra)
        return sd.shell_env(**values)

    def secrets_seen(self):
        """Every token, ticket and session cookie the service handed out or
        was shown, and the stored record's token."""
        found = {TOKEN}
        for r in mock.requests():
            text = r["target"] + " " + r["body"] + " " + " ".join(v for _, v in r["headers"])
            found.update(TOKEN_PATTERN.findall(text))
        tokens = mock.tokens()
        for table in tokens.values():
            found.update(table.keys())
        return found

    def assert_clean_log(self, shell):
        err = shell.stderr()
        self.assertEqual(len(sd.signin_lines(shell)), 1, err)
        for secret in self.secrets_seen():
            self.assertNotIn(secret, err)
        self.assertNotIn("ticket=", err)
        self.assertNotIn("/api/sso/session", err)

    def start_and_read(self, env=None):
        """Starts the shell; gives its log line, the panel page's report and
        the shell, which the caller stops."""
        shell = sd.start_shell(env=env or self.env())
        self.addCleanup(shell.stop)
        line = sd.wait_signin_line(shell)
        page = mock.wait_report(lambda r: r.get("page") == "panel", timeout=30)["json"]
        return line, page, shell

    def test_outcomes(self):
        record = sd.record_json(USER, TOKEN)
        # name, keyring secret before, whether the service knows the token,
        # scripted answers, expected line, expected keyring afterwards
        # ("same", None, or "rotated": the token the service now accepts).
        cases = [
            ("no item", None, False, {}, own("no-record"), None),
            ("item that is no record", "not a record", False, {}, own("no-record"), "same"),
            ("refresh refused", record, False, {}, own("refused"), None),
            ("refresh answers 500", record, True,
             {"/api/auth/refresh": {"status": 500, "body": "down"}}, own("offline"), "same"),
            ("refresh reply lacks the refresh token", record, True,
             {"/api/auth/refresh": {"json": {"token": "at_" + "a" * 20}}}, own("offline"), "same"),
            ("rotated token is empty", record, True,
             {"/api/auth/refresh": {"json": {"token": "at_" + "a" * 20, "refreshToken": ""}}}, own("no-vault"),
             "same"),
            ("rotated token has a space", record, True,
             {"/api/auth/refresh": {"json": {"token": "at_" + "a" * 20, "refreshToken": "rt_ " + "b" * 20}}},
             own("no-vault"), "same"),
            ("ticket refused", record, True, {"/api/sso/ticket": {"status": 403}}, own("refused"), None),
            ("ticket answers 500", record, True, {"/api/sso/ticket": {"status": 500}}, own("offline"), "rotated"),
            ("success", record, True, {}, SUCCESS, "rotated"),
        ]
        for name, before, known, routes, line, after in cases:
            with self.subTest(case=name):
                mock.reset()
                sd.keyring_clear()
                mock.page(sd.PANEL_PATH, sd.probe_page("panel"), host=e2e.BASE_HOST)
                if before is not None:
                    sd.keyring_store(before)
                if known:
                    mock.account(USER, TOKEN)
                for path, answer in routes.items():
                    mock.route(path, answer)
                got_line, page, shell = self.start_and_read()
                self.assertEqual(got_line, line)
                # The page globals keep the start address whatever the
                # window opened with.
                self.assertEqual(page["panel"], sd.PANEL_ADDRESS)
                self.assertEqual(page["href"], sd.PANEL_ADDRESS)
                sessions = mock.requests("/api/sso/session")
                if line == SUCCESS:
                    # The first page was the session address with the ticket
                    # and the panel's path and query as the next page.
                    self.assertEqual(len(sessions), 1)
                    self.assertRegex(sessions[0]["query"],
                                     r"^ticket=tk_[A-Za-z0-9_%-]+&next=%2Fapp%2Fdravik%3Fstandalone%3D1%26sv%3D1\.0\.0\.14$")
                else:
                    self.assertEqual(sessions, [])
                if after is None:
                    self.assertIsNone(sd.keyring_secret())
                elif after == "same":
                    self.assertEqual(sd.keyring_secret(), before)
                else:
                    rotated = sd.stored_refresh_token()
                    self.assertNotEqual(rotated, TOKEN)
                    self.assertIn(rotated, mock.tokens()["refresh_tokens"])
                self.assert_clean_log(shell)
                shell.stop()

    def test_switched_off_touches_neither_keyring_nor_service(self):
        record = sd.record_json(USER, TOKEN)
        sd.keyring_store(record)
        mock.account(USER, TOKEN)
        line, page, shell = self.start_and_read(self.env(KELMO_SHARED_SIGNIN=" 0\n"))
        self.assertEqual(line, "start: off")
        self.assertEqual(page["panel"], sd.PANEL_ADDRESS)
        self.assertEqual([r for r in mock.requests() if r["path"].startswith("/api/")], [])
        self.assertEqual(sd.keyring_secret(), record)
        self.assertEqual(os.listdir(self.signin_dir), [], "not even the sign-in directory is used")

    def test_a_held_lock_is_busy_after_the_wait(self):
        record = sd.record_json(USER, TOKEN)
        sd.keyring_store(record)
        mock.account(USER, TOKEN)
        with open(os.path.join(self.signin_dir, "device.lock"), "w") as f:
            f.write("held by another shell\n")
        line, page, shell = self.start_and_read()
        self.assertEqual(line, own("busy"))
        self.assertEqual(page["panel"], sd.PANEL_ADDRESS)
        self.assertEqual([r for r in mock.requests() if r["path"].startswith("/api/")], [])
        self.assertEqual(sd.keyring_secret(), record)
        self.assert_clean_log(shell)

    def test_two_shells_at_once_on_one_record(self):
        sd.keyring_store(sd.record_json(USER, TOKEN))
        mock.account(USER, TOKEN)
        shells = [sd.start_shell(env=self.env(), name="shell-%d" % i) for i in range(2)]
        for s in shells:
            self.addCleanup(s.stop)
        lines = [sd.wait_signin_line(s) for s in shells]
        # One hands off; the other waits for the lock and then refreshes with
        # the token the first has just stored, or gives up as busy.
        self.assertIn(SUCCESS, lines)
        for line in lines:
            self.assertIn(line, (SUCCESS, own("busy")))
        refreshes = mock.requests("/api/auth/refresh")
        self.assertEqual(len(refreshes), lines.count(SUCCESS))
        # No refresh ever presented a token that was already spent.
        self.assertNotIn(own("refused"), lines)
        self.assertIn(sd.stored_refresh_token(), mock.tokens()["refresh_tokens"])
        for s in shells:
            self.assert_clean_log(s)


    def test_a_named_pipe_at_the_marker_still_opens_the_window(self):
        sd.keyring_store(sd.record_json(USER, TOKEN))
        mock.account(USER, TOKEN)
        os.mkfifo(os.path.join(self.signin_dir, "signed-out-at"))
        line, page, shell = self.start_and_read()
        self.assertEqual(line, SUCCESS)
        self.assertEqual(page["panel"], sd.PANEL_ADDRESS)
        window = sd.main_window(shell)
        # The focus check reads the marker on the main thread; the loop must
        # still answer, which the normal end on SIGTERM shows.
        e2e.focus(window)
        shell.process.send_signal(signal.SIGTERM)
        self.assertEqual(shell.wait(timeout=15), 0)
        self.assert_clean_log(shell)

    def test_a_signal_during_the_handoff_removes_the_lock(self):
        sd.keyring_store(sd.record_json(USER, TOKEN))
        mock.account(USER, TOKEN)
        lock = os.path.join(self.signin_dir, "device.lock")
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                since = mock.requests()[-1]["seq"] if mock.requests() else 0
                # The refresh hangs while the hand-off holds the lock.
                mock.route("/api/auth/refresh", {"status": 500, "delay_ms": 20000})
                shell = sd.start_shell(env=self.env())
                self.addCleanup(shell.stop)
                e2e.wait_until(lambda: mock.requests("/api/auth/refresh", since=since) or shell.process.poll() is not None,
                               timeout=30, what="the hand-off's refresh request")
                self.assertIsNone(shell.process.poll(), shell.stderr())
                self.assertTrue(os.path.exists(lock))
                shell.process.send_signal(number)
                self.assertEqual(shell.wait(timeout=10), -number)
                self.assertFalse(os.path.exists(lock), "the lock was left behind")
                self.assertEqual(sd.signin_lines(shell), [])
                # Another process takes the lock at once.
                began = time.monotonic()
                done = e2e.run(["env", "KELMO_SIGNIN_DIR=" + self.signin_dir, sd.SHELL, "--kelmo-signout"], timeout=30)
                self.assertEqual((done.returncode, done.stdout), (0, "shared sign-in: signed out (record removed)\n"))
                self.assertLess(time.monotonic() - began, 2.5)
                sd.keyring_store(sd.record_json(USER, TOKEN))

    def test_a_running_shell_ends_through_its_normal_exit(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                since = mock.reports()[-1]["seq"] if mock.reports() else 0
                shell = sd.start_shell(env=self.env(KELMO_SHARED_SIGNIN="0"))
                self.addCleanup(shell.stop)
                mock.wait_report(lambda r: r.get("page") == "panel", timeout=30, since=since)
                window = sd.main_window(shell)
                self.assertTrue(window)
                shell.process.send_signal(number)
                # Ended by its loop, not by the signal.
                self.assertEqual(shell.wait(timeout=15), 0, shell.stderr()[-2000:])

if __name__ == "__main__":
    e2e.main()

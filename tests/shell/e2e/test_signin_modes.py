#!/usr/bin/env python3
"""The sign-in command-line modes of the real executable: their lines,
streams and exit codes for every outcome, the service and keyring they
reach, and that the window module is never loaded for them."""

import os
import signal
import socket
import tempfile
import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import signin_driver as sg

STATE = "--kelmo-signin-state"
SIGNOUT = "--kelmo-signout"
REFRESH = "rt_mode_0123456789abcdef"
NO_BUS = "unix:path=/nonexistent/bus"


class SigninModes(unittest.TestCase):
    def setUp(self):
        mock.reset()
        sd.keyring_clear()
        self.dir = sg.signin_dir()
        self.outputs = []

    def tearDown(self):
        sg.assert_no_secret_logged(self, self.outputs, {REFRESH} | sg.secrets_in_use())
        sd.keyring_clear()

    def mode(self, *args, **env):
        """Runs the executable with ARGS; gives (exit code, stdout, stderr)."""
        variables = {"KELMO_SIGNIN_DIR": self.dir}
        variables.update(env)
        argv = ["env"] + ["%s=%s" % kv for kv in variables.items()] + [sd.SHELL] + list(args)
        done = e2e.run(argv, timeout=30)
        self.outputs += [done.stdout, done.stderr]
        return done.returncode, done.stdout, done.stderr

    def test_state_mode(self):
        cases = [
            ("a record", sd.record_json("user-1", REFRESH), {}, "signed in"),
            ("no item", None, {}, "signed out"),
            ("an item that is no record", "{\"v\":1}", {}, "signed out"),
            ("a record, switched off", sd.record_json("user-1", REFRESH), {"KELMO_SHARED_SIGNIN": "0"}, "signed in"),
            ("no Secret Service on the bus", sd.record_json("user-1", REFRESH),
             {"DBUS_SESSION_BUS_ADDRESS": NO_BUS}, "signed out"),
        ]
        for name, item, env, word in cases:
            with self.subTest(case=name):
                sd.keyring_clear()
                if item is not None:
                    sd.keyring_store(item)
                self.assertEqual(self.mode(STATE, **env), (0, "shared sign-in: %s\n" % word, ""))
                self.assertEqual(sd.keyring_secret(), item, "the state mode changed the keyring")
        self.assertEqual(mock.requests(), [])
        self.assertFalse(os.path.exists(self.dir), "the state mode touched the sign-in directory")

    def test_signout_mode(self):
        record = sd.record_json("user-1", REFRESH)
        cases = [
            # name, item, scripted logout answer, exit code, line, logout calls
            ("a record", record, None, 0, "signed out (record removed)", 1),
            ("no record", None, None, 0, "signed out (no record)", 0),
            ("an item that is no record", "not json", None, 0, "signed out (no record)", 0),
            ("a record, service failing", record, {"status": 500, "json": {}}, 0, "signed out (record removed)", 1),
            ("a record, service refusing", record, {"status": 401, "json": {}}, 0, "signed out (record removed)", 1),
        ]
        for name, item, logout, code, line, calls in cases:
            with self.subTest(case=name):
                mock.reset()
                mock.account("user-1", REFRESH)
                if logout is not None:
                    mock.route("/api/auth/logout", logout)
                sd.keyring_clear()
                if item is not None:
                    sd.keyring_store(item)
                before = sg.marker(self.dir)
                self.assertEqual(self.mode(SIGNOUT, KELMO_SHARED_SIGNIN="0"), (code, "shared sign-in: %s\n" % line, ""))
                self.assertIsNone(sd.keyring_secret())
                self.assertGreater(sg.marker(self.dir), before, "no new sign-out stamp")
                self.assertEqual(len(mock.requests("/api/auth/logout")), calls)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_signout_failures(self):
        record = sd.record_json("user-1", REFRESH)
        sd.keyring_store(record)
        sg.hold_lock(self.dir)
        began = time.monotonic()
        self.assertEqual(self.mode(SIGNOUT), (2, "", "shared sign-in: sign-out failed (busy)\n"))
        self.assertGreaterEqual(time.monotonic() - began, 3.0)
        os.remove(os.path.join(self.dir, "device.lock"))
        self.assertEqual(self.mode(SIGNOUT, DBUS_SESSION_BUS_ADDRESS=NO_BUS),
                         (2, "", "shared sign-in: sign-out failed (no-vault)\n"))
        self.assertEqual(sd.keyring_secret(), record)
        self.assertEqual(sg.marker(self.dir), 0)
        self.assertEqual(mock.requests(), [])

    def test_a_line_that_cannot_be_written_fails_the_mode(self):
        record = sd.record_json("user-1", REFRESH)
        # name, how standard output is given to the mode, the error text
        outputs = [("standard output full", ["sh", "-c", 'exec "$@" >/dev/full', "sh"], "No space left on device"),
                   ("standard output closed", ["sh", "-c", 'exec "$@" >&-', "sh"], "Bad file descriptor")]
        for option, line in ((STATE, "shared sign-in: signed in\n"), (SIGNOUT, None)):
            for name, wrapper, why in outputs:
                with self.subTest(option=option, output=name):
                    sd.keyring_clear()
                    sd.keyring_store(record)
                    argv = wrapper + ["env", "KELMO_SIGNIN_DIR=" + self.dir, sd.SHELL, option]
                    done = e2e.run(argv, timeout=30)
                    self.outputs += [done.stdout, done.stderr]
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (2, "", "shared sign-in: cannot write to standard output (%s)\n" % why))
                    # The sign-out itself was done; only its line is missing.
                    self.assertEqual(sd.keyring_secret(), record if option == STATE else None)
        # With an output that works, the same line comes out.
        sd.keyring_store(record)
        self.assertEqual(self.mode(STATE), (0, "shared sign-in: signed in\n", ""))

    def test_signout_never_waits_on_a_marker_that_is_no_file(self):
        marker = os.path.join(self.dir, "signed-out-at")

        def plant_socket(path):
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(path)

        for name, plant in (("named pipe", os.mkfifo), ("directory", os.mkdir), ("socket", plant_socket)):
            with self.subTest(marker=name):
                os.makedirs(self.dir, mode=0o700, exist_ok=True)
                plant(marker)
                try:
                    began = time.monotonic()
                    self.assertEqual(self.mode(SIGNOUT), (0, "shared sign-in: signed out (no record)\n", ""))
                    self.assertLess(time.monotonic() - began, 10.0)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
                    self.assertFalse(os.path.isfile(marker), "the planted marker was replaced")
                finally:
                    (os.rmdir if os.path.isdir(marker) else os.remove)(marker)

    def test_signout_follows_no_link_planted_in_a_shared_runtime_dir(self):
        record = sd.record_json("user-1", REFRESH)
        # Another local user made the runtime directory's predictable entry a
        # link to a directory of ours.
        base = tempfile.mkdtemp(prefix="kelmo-e2e-shared-")
        os.chmod(base, 0o1777)
        victim = tempfile.mkdtemp(prefix="kelmo-e2e-victim-")
        os.chmod(victim, 0o755)
        with open(os.path.join(victim, "signed-out-at"), "w") as f:
            f.write("777\n")
        os.symlink(victim, os.path.join(base, "kelmo-signin-13a54afa"))  # the name for HOME=/home/alice
        for name, env in (("runtime directory", {"XDG_RUNTIME_DIR": base}),
                          ("runtime and temporary directory", {"XDG_RUNTIME_DIR": base, "TMPDIR": base})):
            with self.subTest(base=name):
                sd.keyring_store(record)
                began = time.monotonic()
                self.assertEqual(self.mode(SIGNOUT, KELMO_SIGNIN_DIR="", HOME="/home/alice", **env),
                                 (2, "", "shared sign-in: sign-out failed (busy)\n"))
                self.assertLess(time.monotonic() - began, 2.5)
                self.assertEqual(sd.keyring_secret(), record)
                self.assertEqual(sorted(os.listdir(victim)), ["signed-out-at"])
                with open(os.path.join(victim, "signed-out-at")) as f:
                    self.assertEqual(f.read(), "777\n")
                self.assertEqual(os.stat(victim).st_mode & 0o7777, 0o755)
        self.assertEqual(mock.requests(), [])

    def test_a_signal_during_the_signout_removes_the_lock(self):
        record = sd.record_json("user-1", REFRESH)
        lock = os.path.join(self.dir, "device.lock")
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                mock.reset()
                mock.account("user-1", REFRESH)
                # The first logout hangs, with the lock held; the next answers.
                mock.route("/api/auth/logout", {"status": 200, "json": {}, "delay_ms": 20000}, {"status": 200, "json": {}})
                sd.keyring_store(record)
                program = e2e.start(["env", "KELMO_SIGNIN_DIR=" + self.dir, sd.SHELL, SIGNOUT], name="signout")
                self.addCleanup(program.stop)
                e2e.wait_until(lambda: mock.requests("/api/auth/logout") or program.process.poll() is not None,
                               timeout=20, what="the logout request")
                self.assertIsNone(program.process.poll(), program.stderr())
                self.assertTrue(os.path.exists(lock))
                program.process.send_signal(number)
                self.assertEqual(program.wait(timeout=10), -number)
                self.outputs += [program.stdout(), program.stderr()]
                self.assertFalse(os.path.exists(lock), "the lock was left behind")
                # The next sign-out takes the lock at once.
                began = time.monotonic()
                self.assertEqual(self.mode(SIGNOUT), (0, "shared sign-in: signed out (record removed)\n", ""))
                self.assertLess(time.monotonic() - began, 2.5)

    def test_both_options_run_the_state_mode_only(self):
        record = sd.record_json("user-1", REFRESH)
        sd.keyring_store(record)
        for args in ([SIGNOUT, STATE], [STATE, SIGNOUT]):
            with self.subTest(args=args):
                self.assertEqual(self.mode(*args), (0, "shared sign-in: signed in\n", ""))
        self.assertEqual(sd.keyring_secret(), record)

    def test_options_must_match_exactly(self):
        # None of these is a mode: the shell opens its window on the panel.
        mock.page(sd.PANEL_PATH, sd.probe_page("panel"), host=e2e.BASE_HOST)
        for argument in ("--kelmo-signout=1", "--KELMO-SIGNIN-STATE", "--kelmo-signout "):
            with self.subTest(argument=argument):
                since = sg.report_seq()
                with sd.start_shell([argument]) as shell:
                    got = mock.wait_report(lambda r: r.get("page") == "panel", timeout=30, since=since)["json"]
                    self.assertEqual(got["href"], sd.PANEL_ADDRESS)
                self.outputs.append(shell.stderr())

    def test_a_mode_next_to_a_panel_address_loads_no_window_part(self):
        sd.keyring_store(sd.record_json("user-1", REFRESH))
        panel = "https://%s%s" % (e2e.BASE_HOST, sd.PANEL_PATH)
        # The state mode makes no request, so the HTTP library is never
        # opened; the sign-out's logout request opens it.
        for args, line, requests in (([panel, STATE], "shared sign-in: signed in\n", False),
                                     ([panel, SIGNOUT], "shared sign-in: signed out (record removed)\n", True)):
            with self.subTest(args=args):
                code, out, err = self.mode(*args, LD_DEBUG="files")
                self.assertEqual((code, out), (0, line))
                # The loader names each library it opens; the keyring client
                # shows that the listing works.
                self.assertIn("libsecret-1.so", err)
                self.assertNotIn("kelmo-dravik-window", err)
                self.assertNotIn("libwebkit2gtk", err)
                self.assertNotIn("libgtk-3", err)
                self.assertEqual("libcurl.so" in err, requests)
        self.assertEqual(mock.requests(sd.PANEL_PATH), [], "a window loaded the panel")


if __name__ == "__main__":
    e2e.main()

#!/usr/bin/env python3
"""The harness seen from outside: it skips without root, fails when a service
does not start, passes the command's status on and leaves nothing behind."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness")
SKIP_STATUS = 77
SETUP_FAILED = 70


def harness(*command, env=None, prefix=()):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(list(prefix) + [HARNESS, "--"] + list(command), env=full_env,
                          capture_output=True, text=True, timeout=60)


class Lifecycle(unittest.TestCase):
    def test_without_root_it_skips_with_a_clear_message(self):
        done = harness("true", prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
        self.assertEqual(done.returncode, SKIP_STATUS)
        self.assertIn("skipped", done.stderr)
        self.assertIn("needs root", done.stderr)

    def test_a_service_that_fails_to_start_fails_the_run(self):
        cases = [(p, "x11") for p in ("Xvfb", "openbox", "gnome-keyring-daemon", "dbus-daemon")]
        cases.append(("weston", "wayland"))
        for program, display in cases:
            with self.subTest(program=program), tempfile.TemporaryDirectory() as bin_dir:
                stand_in = os.path.join(bin_dir, program)
                with open(stand_in, "w") as f:
                    f.write("#!/bin/sh\nexit 1\n")
                os.chmod(stand_in, stat.S_IRWXU)
                done = harness("true", env={"PATH": bin_dir + os.pathsep + os.environ["PATH"],
                                            "KELMO_E2E_DISPLAY": display})
                self.assertEqual(done.returncode, SETUP_FAILED, done.stderr)
                self.assertRegex(done.stderr, "harness: .* (exited during start-up|did not come up)")

    def test_the_display_is_x11_or_wayland(self):
        script = 'echo "${DISPLAY:-none} ${WAYLAND_DISPLAY:-none} ${GDK_BACKEND:-none}"'
        for display, expected in [("x11", r"^:\d+ none none$"), ("wayland", r"^none wayland-kelmo wayland$")]:
            with self.subTest(display=display):
                done = harness("sh", "-c", script, env={"KELMO_E2E_DISPLAY": display})
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout.strip(), expected)
        done = harness("true", env={"KELMO_E2E_DISPLAY": "mir"})
        self.assertEqual(done.returncode, SETUP_FAILED)
        self.assertIn("KELMO_E2E_DISPLAY must be x11 or wayland", done.stderr)

    def test_the_mapped_hosts_follow_the_build_settings(self):
        env = {"KELMO_SERVICE_BASE_URL": "https://panel.example.test", "KELMO_SERVICE_DOMAIN": "example.test",
               "KELMO_SECOND_SERVICE_ORIGIN": "https://two.example.test:8443"}
        script = ('for h in panel.example.test two.example.test sub.example.test example.test foreign.example '
                  'app.kelmo.ir; do getent ahostsv4 "$h" >/dev/null && echo "$h"; done; '
                  'curl -sS -w "%{http_code}\\n" -o /dev/null https://panel.example.test/ '
                  '-o /dev/null https://two.example.test:8443/')
        done = harness("sh", "-c", script, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["panel.example.test", "two.example.test", "sub.example.test",
                                               "example.test", "foreign.example", "404", "404"])

    def test_the_command_status_passes_through_and_nothing_stays_behind(self):
        marker = "kelmo-e2e-leftover-%d" % os.getpid()
        done = harness("sh", "-c", 'echo "$KELMO_E2E_DIR"; sh -c "sleep 300; : %s" >/dev/null 2>&1 & exit 3' % marker)
        self.assertEqual(done.returncode, 3, done.stderr)
        state = done.stdout.strip()
        self.assertTrue(state.startswith("/"), state)
        self.assertFalse(os.path.exists(state), "the private folder is removed")
        left = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True)
        self.assertEqual(left.stdout, "", "processes started inside end with the harness")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root", file=sys.stderr)
        sys.exit(SKIP_STATUS)
    unittest.main()

#!/usr/bin/env python3
"""The page sign-in commands in the real shell: answers and error words in
order of their tests, the requests that reach the service, the lock and the
marker, the log lines, and forget-here's clearing and return to the panel."""

import json
import os
import signal
import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import signin_driver as sg

TRUE = {"ok": True, "value": True}
FALSE = {"ok": True, "value": False}
SIGNED_IN = {"ok": True, "value": {"signed_in": True}}
SIGNED_OUT = {"ok": True, "value": {"signed_in": False}}
NO = {"ok": False, "error": "no"}
OWN_REACTION = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def failed(word):
    return {"ok": False, "error": word}


# Only on the start address other than the panel's, so that the panel page
# it returns to does not call it again.
FORGET_HERE = "if (location.search.includes('other')) await call('kelmo_signin_forget_here', {});"
# Holds a page until the test serves /go: the test lets a sign-out run right
# after a check of the shell's sign-out watcher, which otherwise may notice
# the shell's own sign-out before the command has answered.
WAIT_FOR_GO = "while (!(await fetch('/go', {cache: 'no-store'})).ok) await new Promise(r => setTimeout(r, 30));"
# The start-up hand-off must leave a stored record alone: a service that
# fails the refresh makes it give up without deleting anything.
REFRESH_DOWN = {"status": 500, "json": {}}


class SigninCommands(unittest.TestCase):
    def setUp(self):
        mock.reset()
        sd.keyring_clear()
        self.dir = sg.signin_dir()
        self.secrets = set()
        self.outputs = []

    def tearDown(self):
        self.secrets |= sg.secrets_in_use()
        sg.assert_no_secret_logged(self, self.outputs, self.secrets)
        sd.keyring_clear()

    def run_panel(self, calls, env=None, args=(), before="", page="panel"):
        """Starts a shell on the panel page that makes CALLS; gives the
        answers, the shell's sign-in lines after its start line, and the shell.
        self.since is the last service request before the shell started."""
        mock.page(sd.PANEL_PATH, sg.calls_page(page, calls, before), host=e2e.BASE_HOST)
        self.since = sg.request_seq()
        shell = sd.start_shell(list(args), env=env or sg.env(self.dir))
        try:
            answers = sg.answers_of(page)
            time.sleep(0.2)
        finally:
            shell.stop()
        self.outputs += [shell.stderr(), shell.stdout()]
        return answers, sd.signin_lines(shell)[1:], shell

    def test_mint_share_and_forget_on_the_panel(self):
        access = sg.access_token("user-1")
        ticket = sg.ticket_for(sg.access_token("user-2"))
        self.secrets |= {access, ticket}
        before = sg.marker(self.dir)
        calls = [
            ["kelmo_signin_state", {}],
            ["kelmo_signin_mint", {}],
            ["kelmo_signin_mint", {"access": 5}],
            ["kelmo_signin_share", {"token": ticket}],
            ["kelmo_signin_mint", {"access": " \t\u3000"}],
            ["kelmo_signin_share", {"ticket": "\n"}],
            ["kelmo_signin_mint", {"access": access}],
            ["kelmo_signin_state", {}],
            ["kelmo_signin_share", {"ticket": ticket}],
            ["kelmo_signin_state", {}],
        ]
        forgets = [["kelmo_signin_forget", {}], ["kelmo_signin_forget", {}], ["kelmo_signin_state", {}]]
        # Each forget writes the sign-out marker, and the shell notices its
        # own sign-out at its watcher's next check: it clears its website
        # data and loads the panel again. So the forgets run right after a
        # check, which leaves them a whole period to be answered, and only
        # the first load of the panel makes calls.
        after = (WAIT_FOR_GO + " const forgot = []; for (const [n, a] of %s) forgot.push(await call(n, a));"
                 " await report({page: 'forgot', answers: forgot});" % json.dumps(forgets))
        mock.route(sd.PANEL_PATH, {"body": sg.calls_page("panel", calls, after=after)},
                   {"body": sd.probe_page("reloaded")}, host=e2e.BASE_HOST)
        self.since = sg.request_seq()
        shell = sd.start_shell(env=sg.env(self.dir))
        try:
            answers = sg.answers_of("panel")
            opens = sg.MarkerOpens(self.dir)
            self.addCleanup(opens.close)
            opens.next_open(timeout=5)
            mock.page("/go", "", host=e2e.BASE_HOST)
            answers += sg.answers_of("forgot")
            time.sleep(0.2)
        finally:
            shell.stop()
        self.outputs += [shell.stderr(), shell.stdout()]
        lines = sd.signin_lines(shell)[1:]
        self.assertEqual(answers[0], SIGNED_OUT)
        for i in (1, 2, 3):
            with self.subTest(call=calls[i]):
                # The framework's invalid-arguments error, naming the key.
                self.assertFalse(answers[i]["ok"])
                self.assertNotEqual(answers[i]["error"], "no")
                self.assertIn("ticket" if i == 3 else "access", answers[i]["error"])
        self.assertEqual(answers[4:], [failed("bad-token"), failed("bad-ticket"), TRUE, SIGNED_IN, TRUE, SIGNED_IN,
                                       TRUE, FALSE, SIGNED_OUT])
        # The shell may have noticed its own sign-out before it was stopped.
        forgot = lines.index("forget: record removed") if "forget: record removed" in lines else len(lines)
        self.assertNotIn(OWN_REACTION, lines[:forgot])
        self.assertEqual([line for line in lines if line != OWN_REACTION],
                         ["mint: bad-token", "adopt: bad-ticket", "mint: shared record written",
                          "adopt: shared record written", "forget: record removed", "forget: no record"])
        # The blank ones sent nothing: one ticket call, two exchanges, one
        # logout (the second forget had no record to log out).
        self.assertEqual(sg.api_requests(self.since), ["/api/sso/ticket", "/api/sso/client-session", "/api/sso/client-session",
                                          "/api/auth/logout"])
        headers = dict((k.lower(), v) for k, v in mock.requests("/api/sso/ticket", since=self.since)[0]["headers"])
        self.assertEqual(headers.get("authorization"), "Bearer " + access)
        self.assertIsNone(sd.keyring_secret())
        self.assertGreater(sg.marker(self.dir), before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_service_failures_give_their_word_and_keep_the_record(self):
        stored = sd.record_json("user-old", "rt_old_0123456789abcdef")
        long_user = {"user": {"id": "u" * 65}, "token": "at_x", "refreshToken": "rt_new_0123456789abcdef"}
        short_refresh = {"user": {"id": "u"}, "token": "at_x", "refreshToken": "rt_short"}
        cases = [
            ("/api/sso/ticket", {"status": 401, "json": {}}, "refused"),
            ("/api/sso/ticket", {"status": 403, "json": {}}, "refused"),
            ("/api/sso/ticket", {"status": 500, "json": {}}, "unavailable"),
            ("/api/sso/ticket", {"status": 200, "json": {"ticket": "short"}}, "bad-reply"),
            ("/api/sso/client-session", {"status": 401, "json": {}}, "refused"),
            ("/api/sso/client-session", {"status": 200, "body": "<html>", "content_type": "text/html"}, "bad-reply"),
            ("/api/sso/client-session", {"status": 200, "json": long_user}, "no-vault"),
            ("/api/sso/client-session", {"status": 200, "json": short_refresh}, "no-vault"),
        ]
        sd.keyring_store(stored)
        access = sg.access_token()
        ticket = sg.ticket_for(access)
        self.secrets |= {access, ticket}
        calls = [["kelmo_signin_mint", {"access": access}] if path.endswith("ticket")
                 else ["kelmo_signin_share", {"ticket": ticket}] for path, _, _ in cases]
        for i, (path, answer, word) in enumerate(cases):
            with self.subTest(path=path, answer=answer):
                mock.reset()
                mock.route("/api/auth/refresh", REFRESH_DOWN)
                mock.route(path, answer)
                answers, lines, _ = self.run_panel([calls[i]], page="case%d" % i)
                self.assertEqual(answers, [failed(word)])
                prefix = "mint: " if path.endswith("ticket") else "adopt: "
                self.assertEqual(lines, [prefix + word])
                self.assertEqual(sd.keyring_secret(), stored)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_pages_other_than_the_panel_are_refused_before_anything_happens(self):
        access = sg.access_token()
        self.secrets.add(access)
        stored = sd.record_json("user-old", "rt_old_0123456789abcdef")
        sd.keyring_store(stored)
        mock.route("/api/auth/refresh", REFRESH_DOWN)
        calls = [["kelmo_signin_state", {}], ["kelmo_signin_mint", {"access": access}],
                 ["kelmo_signin_share", {"ticket": "tk_0123456789abcdefgh"}], ["kelmo_signin_forget_here", {}],
                 ["kelmo_signin_mint", {}]]
        mock.page("/sub", sg.calls_page("sub", calls), host=e2e.SUB_HOST)
        mock.page(sd.PANEL_PATH, sd.probe_page("panel", "location.href = 'https://%s/sub';" % e2e.SUB_HOST),
                  host=e2e.BASE_HOST)
        self.since = sg.request_seq()
        shell = sd.start_shell(env=sg.env(self.dir))
        try:
            answers = sg.answers_of("sub")
            time.sleep(0.3)
        finally:
            shell.stop()
        self.outputs.append(shell.stderr())
        self.assertEqual(answers[:4], [NO, NO, NO, NO])
        # The missing argument is the framework's error, before the own page.
        self.assertFalse(answers[4]["ok"])
        self.assertNotEqual(answers[4], NO)
        self.assertEqual(sd.signin_lines(shell)[1:], [])
        self.assertEqual(sg.api_requests(self.since), [])
        self.assertEqual(sd.keyring_secret(), stored)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
        self.assertEqual(sg.marker(self.dir), 0, "a refused call wrote the marker")

    def test_a_lock_held_elsewhere_is_busy_after_three_seconds(self):
        access = sg.access_token()
        self.secrets.add(access)
        sg.hold_lock(self.dir)
        before = sg.marker(self.dir)
        began = time.monotonic()
        answers, lines, _ = self.run_panel([
            ["kelmo_signin_mint", {"access": access}],
            ["kelmo_signin_share", {"ticket": "tk_0123456789abcdefgh"}],
            ["kelmo_signin_forget", {}],
        ])
        self.assertGreaterEqual(time.monotonic() - began, 9.0)
        self.assertEqual(answers, [failed("busy")] * 3)
        self.assertEqual(lines, ["mint: busy", "adopt: busy", "forget: busy"])
        self.assertEqual(sg.api_requests(self.since), [])
        self.assertEqual(sg.marker(self.dir), before)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "device.lock")), "another holder's lock was removed")

    def test_two_overlapping_mints_both_write_one_after_the_other(self):
        access = sg.access_token()
        self.secrets.add(access)
        # The first holder keeps the lock about 1.2 s; the second waits it out.
        mock.route("/api/sso/ticket", {"status": 200, "json": {"ticket": "tk_first_0123456789abcd"}, "delay_ms": 1200},
                   {"status": 200, "json": {"ticket": "tk_second_0123456789abc"}})
        mock.route("/api/sso/client-session",
                   {"status": 200, "json": {"user": {"id": "u-1"}, "token": "at_a", "refreshToken": "rt_a_0123456789abcdef"}},
                   {"status": 200, "json": {"user": {"id": "u-2"}, "token": "at_b", "refreshToken": "rt_b_0123456789abcdef"}})
        self.secrets |= {"tk_first_0123456789abcd", "tk_second_0123456789abc", "rt_a_0123456789abcdef",
                         "rt_b_0123456789abcdef"}
        answers, lines, _ = self.run_panel([{"all": [["kelmo_signin_mint", {"access": access}],
                                                     ["kelmo_signin_mint", {"access": access}]]}])
        self.assertEqual(answers, [[TRUE, TRUE]])
        self.assertEqual(lines, ["mint: shared record written"] * 2)
        # Serialised: the exchanges follow their own ticket call each.
        self.assertEqual(sg.api_requests(self.since), ["/api/sso/ticket", "/api/sso/client-session"] * 2)
        self.assertEqual(json.loads(sd.keyring_secret())["user_id"], "u-2")

    def test_a_signal_while_a_worker_holds_the_lock_ends_the_shell_and_removes_the_lock(self):
        access = sg.access_token()
        self.secrets.add(access)
        # The ticket call hangs while the mint worker holds the lock.
        mock.route("/api/sso/ticket", {"status": 500, "json": {}, "delay_ms": 20000})
        mock.page(sd.PANEL_PATH, sg.calls_page("panel", [["kelmo_signin_mint", {"access": access}]]),
                  host=e2e.BASE_HOST)
        since = sg.request_seq()
        shell = sd.start_shell(env=sg.env(self.dir))
        self.addCleanup(shell.stop)
        e2e.wait_until(lambda: mock.requests("/api/sso/ticket", since=since) or shell.process.poll() is not None,
                       timeout=30, what="the mint's ticket request")
        lock = os.path.join(self.dir, "device.lock")
        self.assertTrue(os.path.exists(lock), shell.stderr()[-2000:])
        shell.process.send_signal(signal.SIGTERM)
        # The shell ends through its loop; the worker's lock goes with it.
        self.assertEqual(shell.wait(timeout=15), 0)
        self.outputs += [shell.stderr(), shell.stdout()]
        self.assertFalse(os.path.exists(lock), "the worker's lock was left behind")

    def test_no_secret_service_is_no_vault_and_signed_out(self):
        access = sg.access_token()
        self.secrets.add(access)
        answers, lines, _ = self.run_panel(
            [["kelmo_signin_state", {}], ["kelmo_signin_mint", {"access": access}], ["kelmo_signin_forget", {}]],
            env=sg.env(self.dir, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"))
        self.assertEqual(answers, [SIGNED_OUT, failed("no-vault"), failed("no-vault")])
        self.assertEqual(lines, ["mint: no-vault", "forget: no-vault"])

    def test_switched_off_answers_false_and_forget_here_still_returns_to_the_panel(self):
        stored = sd.record_json("user-old", "rt_old_0123456789abcdef")
        sd.keyring_store(stored)
        access = sg.access_token()
        self.secrets.add(access)
        calls = [["kelmo_signin_state", {}], ["kelmo_signin_mint", {"access": access}],
                 ["kelmo_signin_share", {"ticket": "tk_0123456789abcdefgh"}], ["kelmo_signin_forget", {}]]
        start = "https://%s%s?other=1" % (e2e.BASE_HOST, sd.PANEL_PATH)
        for shared in ("0", " 0\t\n"):
            with self.subTest(KELMO_SHARED_SIGNIN=shared):
                mock.reset()
                since = sg.report_seq()
                # forget-here's answer may never arrive: the page is already
                # on its way back to the panel.
                mock.page(sd.PANEL_PATH, sg.calls_page("panel", calls, before="document.cookie = 'seen=1; path=/';",
                                                       after=FORGET_HERE), host=e2e.BASE_HOST)
                self.since = sg.request_seq()
                shell = sd.start_shell([start], env=sg.env(self.dir, shared=shared))
                try:
                    first = mock.wait_report(lambda r: r.get("page") == "panel-loaded", timeout=30, since=since)
                    answers = sg.answers_of("panel", since=first["seq"])
                    back = mock.wait_report(lambda r: r.get("page") == "panel-loaded", timeout=15,
                                            since=first["seq"])["json"]
                    time.sleep(0.3)
                finally:
                    shell.stop()
                self.outputs.append(shell.stderr())
                self.assertEqual(first["json"]["href"], start)
                self.assertEqual(answers, [SIGNED_OUT, FALSE, FALSE, FALSE])
                self.assertEqual(sd.signin_lines(shell), ["start: off", "forget: this app clears its cookies now"])
                self.assertEqual(back["href"], sd.PANEL_ADDRESS)
                self.assertEqual(back["cookie"], "", "the website data was not cleared")
                self.assertEqual(sg.api_requests(self.since), [])
                self.assertEqual(sd.keyring_secret(), stored)
                self.assertEqual(sg.marker(self.dir), 0)

    def test_forget_here_signs_out_everywhere_then_clears_and_shows_the_panel(self):
        sd.keyring_store(sd.record_json("user-old", "rt_old_0123456789abcdef"))
        mock.account("user-old", "rt_old_0123456789abcdef")
        start = "https://%s%s?other=2" % (e2e.BASE_HOST, sd.PANEL_PATH)
        mock.page(sd.PANEL_PATH, sg.calls_page("panel", [], before="document.cookie = 'seen=1; path=/';",
                                               after=WAIT_FOR_GO + FORGET_HERE), host=e2e.BASE_HOST)
        since = sg.report_seq()
        shell = sd.start_shell([start], env=sg.env(self.dir))
        try:
            first = mock.wait_report(lambda r: r.get("page") == "panel-loaded", timeout=30, since=since)
            opens = sg.MarkerOpens(self.dir)
            self.addCleanup(opens.close)
            opens.next_open(timeout=5)
            mock.page("/go", "", host=e2e.BASE_HOST)
            back = mock.wait_report(lambda r: r.get("page") == "panel-loaded", timeout=15, since=first["seq"])["json"]
            # Several watcher periods: the shell's own marker makes no reaction.
            time.sleep(4)
        finally:
            shell.stop()
        self.outputs.append(shell.stderr())
        # The hand-off at start-up found the record and refreshed it; the
        # forget then removed the rotated one.
        self.assertEqual(sd.signin_lines(shell)[1:], ["forget: record removed", "forget: this app clears its cookies now"])
        self.assertEqual(back["href"], sd.PANEL_ADDRESS)
        self.assertEqual(back["cookie"], "")
        self.assertIsNone(sd.keyring_secret())
        self.assertGreater(sg.marker(self.dir), 0)
        self.assertEqual(len(mock.requests("/api/auth/logout")), 1)


if __name__ == "__main__":
    e2e.main()

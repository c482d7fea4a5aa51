#!/usr/bin/env python3
"""The shell's page commands in the real shell: routing, the own-page check
behind the gate and readiness commands, and the second shell."""

import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

# Runs each [name, args] of CALLS in order and reports the answers.
RUN_CALLS = """
const answers = [];
for (const [name, args] of CALLS) {
  const payload = args === 'bytes' ? new Uint8Array([1, 2, 3]) : args;
  const began = performance.now();
  const got = await call(name, payload);
  got.ms = performance.now() - began;
  answers.push(got);
}
await report({page: PAGE, answers: answers});
"""


def calls_page(page, calls, before=""):
    import json
    script = "const PAGE = %s; const CALLS = %s; %s %s" % (json.dumps(page), json.dumps(calls), before, RUN_CALLS)
    return sd.probe_page(page + "-loaded", script)


def answers_of(page, timeout=20):
    return mock.wait_report(lambda r: r.get("page") == page, timeout=timeout)["json"]["answers"]


NOT_OWN_GATE = {"ok": False, "error": "gate: not the application's own page"}
NOT_OWN_READY = {"ok": False, "error": "ready: not the application's own page"}
NULL = {"ok": True, "value": None}


def strip(answer):
    return {k: v for k, v in answer.items() if k != "ms"}


class Commands(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_routing_and_the_own_page_on_the_panel(self):
        calls = [
            ["kelmo_gate_show", {}],
            ["kelmo_gate_open", {}],
            ["kelmo_app_ready", {}],
            ["zuvo_devtools", {}],
            ["zuvo_set_options", {}],
            ["kelmo_no_such_command", {}],
            ["KELMO_APP_READY", {}],
            ["kelmo_app_readyx", {}],
        ]
        expected = [NULL, NULL, NULL,
                    {"ok": False, "error": "command zuvo_devtools not found"},
                    {"ok": False, "error": "command zuvo_set_options not found"},
                    {"ok": False, "error": "command kelmo_no_such_command not allowed"},
                    {"ok": False, "error": "command KELMO_APP_READY not allowed"},
                    {"ok": False, "error": "command kelmo_app_readyx not allowed"}]
        mock.page(sd.PANEL_PATH, calls_page("panel", calls), host=e2e.BASE_HOST)
        with sd.start_shell():
            got = [strip(a) for a in answers_of("panel")]
        for (name, _), want, answer in zip(calls, expected, got):
            with self.subTest(command=name):
                self.assertEqual(answer, want)

    def test_gate_and_ready_refuse_pages_that_are_not_the_panel(self):
        gate_calls = [["kelmo_gate_show", {}], ["kelmo_gate_open", {}], ["kelmo_app_ready", {}]]
        refused = [NOT_OWN_GATE, NOT_OWN_GATE, NOT_OWN_READY]
        # A page of a service subdomain (admitted by the capability table,
        # but not the panel host).
        mock.page("/sub", calls_page("sub", gate_calls), host=e2e.SUB_HOST)
        # A frame of that subdomain inside the panel page: the window shows
        # the panel, but the caller is not it.
        mock.page("/framed", calls_page("framed", gate_calls), host=e2e.SUB_HOST)
        mock.page(sd.PANEL_PATH, sd.probe_page(
            "panel", extra_html="<iframe src='https://%s/framed'></iframe>" % e2e.SUB_HOST), host=e2e.BASE_HOST)
        with sd.start_shell():
            self.assertEqual([strip(a) for a in answers_of("framed")], refused, "inner frame of the panel")
        # The subdomain is no start address the shell accepts, so the panel
        # page sends the window there.
        mock.page(sd.PANEL_PATH, sd.probe_page("panel", "location.href = 'https://%s/sub';" % e2e.SUB_HOST),
                  host=e2e.BASE_HOST)
        with sd.start_shell():
            self.assertEqual([strip(a) for a in answers_of("sub")], refused, "a subdomain page")

    def test_open_app_window_checks_its_address_and_starts_a_second_shell(self):
        second = "https://%s%s?second=1" % (e2e.BASE_HOST.upper(), sd.PANEL_PATH)
        second_normal = "https://%s%s?second=1" % (e2e.BASE_HOST, sd.PANEL_PATH)
        calls = [
            ["kelmo_open_app_window", {}],
            ["kelmo_open_app_window", {"url": 5}],
            ["kelmo_open_app_window", "bytes"],
            ["kelmo_open_app_window", {"url": "not an address"}],
            ["kelmo_open_app_window", {"url": "http://%s/app" % e2e.BASE_HOST}],
            ["kelmo_open_app_window", {"url": "https://%s/app" % e2e.FOREIGN_HOST}],
            ["kelmo_open_app_window", {"url": second}],
        ]
        # The second shell opens this page too; it must not start a third.
        script = calls_page("panel", calls).replace(
            "await report(globals(\"panel-loaded\"));",
            "await report(globals(\"panel-loaded\")); if (location.search.includes('second')) return;")
        mock.page(sd.PANEL_PATH, script, host=e2e.BASE_HOST)
        with sd.start_shell() as first:
            got = answers_of("panel")
            for answer in got[:3]:
                self.assertFalse(answer["ok"])
                self.assertIn("url", answer["error"])
                self.assertIn("kelmo_open_app_window", answer["error"])
            self.assertEqual([strip(a) for a in got[3:]], [
                {"ok": False, "error": "bad address"},
                {"ok": False, "error": "foreign host refused"},
                {"ok": False, "error": "foreign host refused"},
                NULL])
            self.assertLess(got[-1]["ms"], 1000, "the answer does not wait for the second shell")

            # The second shell runs on the address's normal form, as its one
            # argument, and keeps it as its start address.
            page = mock.wait_report(lambda r: r.get("page") == "panel-loaded" and "second" in r["href"])["json"]
            self.assertEqual(page["panel"], second_normal)
            others = [(pid, argv) for pid, argv in sd.shell_processes() if pid != first.pid]
            self.assertEqual(len(others), 1, others)
            pid, argv = others[0]
            self.assertEqual(argv[1:], [second_normal])

            # Ended, the second shell is reaped by the first.
            import os
            import signal
            os.kill(pid, signal.SIGTERM)
            e2e.wait_until(lambda: not os.path.exists("/proc/%d" % pid), timeout=10,
                           what="second shell gone and reaped")
            self.assertEqual(sd.zombies_of(first.pid), [])
            self.assertIsNone(first.process.poll(), "the first shell runs on")


if __name__ == "__main__":
    e2e.main()

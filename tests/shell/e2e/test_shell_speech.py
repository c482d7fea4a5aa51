#!/usr/bin/env python3
"""The real shell in the harness: the panel's speech messages reaching a
stand-in spd-say through the page script and the speech commands, and the
scope guard sending the main window back from the service's root."""

import json
import os
import tempfile
import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

# Records each argument vector as one JSON line.
STAND_IN = """#!/usr/bin/env python3
import json, sys
with open(%r, "a") as log:
    log.write(json.dumps([%r] + sys.argv[1:]) + "\\n")
"""


class StandIns:
    """A folder put first on the shell's PATH, holding recording stand-ins of
    spd-say and which (the stand-in which runs the real one after it has
    recorded the call)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="speech-")
        self.log = os.path.join(self.dir, "calls.log")
        open(self.log, "w").close()
        self._write("spd-say", STAND_IN % (self.log, "spd-say"))
        real_which = e2e.run(["sh", "-c", "command -v which"]).stdout.strip()
        self._write("which", STAND_IN % (self.log, "which") + "import os\nos.execv(%r, [%r] + sys.argv[1:])\n"
                    % (real_which, real_which))

    def _write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def env(self):
        return sd.shell_env(PATH=self.dir + ":" + os.environ["PATH"])

    def calls(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_calls(self, count, timeout=15.0):
        e2e.wait_until(lambda: len(self.calls()) >= count, timeout=timeout,
                       what="%d stand-in calls, seen %s" % (count, self.calls()))
        return self.calls()


# The panel pings its parent, which in the shell's window is the window
# itself; once the shell has answered, it asks for speech, as the service's
# panel code does.
PANEL_SPEAKS = """
addEventListener('message', async e => {
  if (e.data && e.data.type === 'kelmo.tts.pong') {
    await report({page: 'pong', origin: e.origin});
    window.parent.postMessage({type: 'kelmo.tts.speak', text: '  -n salam\\u2028', lang: 'fa_IR', rate: 1.5}, '*');
  }
});
window.parent.postMessage({type: 'kelmo.tts.ping'}, '*');
"""


class Speech(unittest.TestCase):
    def setUp(self):
        mock.reset()
        self.tools = StandIns()

    def test_panel_speak_message_runs_the_speech_tool(self):
        mock.page(sd.PANEL_PATH, sd.probe_page("panel", PANEL_SPEAKS), host=e2e.BASE_HOST)
        with sd.start_shell(env=self.tools.env()):
            pong = mock.wait_report(lambda r: r.get("page") == "pong", timeout=20)["json"]
            self.assertEqual(pong["origin"], e2e.SERVICE_BASE_URL)
            # The probe of tts_available; then the speak's probe, its cancel
            # run and the speech run, the text trimmed by the page script and
            # handed on after "--", so that it is never read as an option.
            self.tools.wait_calls(4)
            time.sleep(0.5)
            self.assertEqual(self.tools.calls(), [
                ["which", "spd-say"],
                ["which", "spd-say"],
                ["spd-say", "-C"],
                ["spd-say", "-r", "50", "-l", "fa", "--", "-n salam"],
            ])

    def test_arguments_are_read_before_anything_runs(self):
        # Called directly, as any admitted page may: the arguments are read
        # in the order text, lang, rate, and the first that fails is the
        # framework's argument error; nothing is started, not even the probe.
        cases = [
            ("missing text", {"lang": 7, "rate": "fast"}, "text"),
            ("lang as number", {"text": "salam", "lang": 7, "rate": "fast"}, "lang"),
            ("rate as text", {"text": "salam", "rate": "fast"}, "rate"),
        ]
        body = "const out = {};\n"
        for name, args, _ in cases:
            body += "out[%s] = await call('tts_speak', %s);\n" % (json.dumps(name), json.dumps(args))
        body += ("out.stop = await call('tts_stop'); out.available = await call('tts_available');"
                 " await report({page: 'calls', out});")
        mock.page(sd.PANEL_PATH, sd.probe_page("panel", body), host=e2e.BASE_HOST)
        with sd.start_shell(env=self.tools.env()):
            out = mock.wait_report(lambda r: r.get("page") == "calls", timeout=20)["json"]["out"]
            for name, _, key in cases:
                with self.subTest(case=name):
                    self.assertFalse(out[name]["ok"], out[name])
                    self.assertTrue(out[name]["error"].startswith("invalid args `%s` for command `tts_speak`" % key),
                                    out[name]["error"])
            self.assertEqual(out["stop"], {"ok": True, "value": None})
            self.assertEqual(out["available"], {"ok": True, "value": True})
            # Only the stop's probe and cancel run, and the availability probe.
            self.assertEqual(self.tools.calls(), [["which", "spd-say"], ["spd-say", "-C"], ["which", "spd-say"]])


class ScopeGuard(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_service_root_in_the_main_window_goes_back_to_the_start_address(self):
        # The panel sends the window to the root once; the guard sends it
        # back, and the panel's second load finds the bounce record.
        mock.page(sd.PANEL_PATH, sd.probe_page("panel", """
          await report({page: 'record', record: sessionStorage.getItem('kelmo.scope.bounce')});
          if (!sessionStorage.getItem('left')) { sessionStorage.setItem('left', '1'); location.href = '/'; }
        """), host=e2e.BASE_HOST)
        mock.page("/", sd.probe_page("root"), host=e2e.BASE_HOST)
        with sd.start_shell():
            first = mock.wait_report(lambda r: r.get("page") == "record", timeout=20)
            self.assertIsNone(first["json"]["record"])
            second = mock.wait_report(lambda r: r.get("page") == "record", timeout=20, since=first["seq"])
            record = json.loads(second["json"]["record"])
            self.assertEqual(record["n"], 1)
            reports = [r["json"] for r in mock.reports()]
            panels = [r for r in reports if r.get("page") == "panel"]
            self.assertEqual([p["href"] for p in panels], [sd.PANEL_ADDRESS, sd.PANEL_ADDRESS])
            self.assertEqual(len([r for r in mock.requests("/") if r["host"] == e2e.BASE_HOST]), 1)


if __name__ == "__main__":
    e2e.main()

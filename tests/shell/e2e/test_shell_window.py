#!/usr/bin/env python3
"""The real shell in the harness: its main window, the start address, the
page globals in every document, and a screenshot to look at."""

import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd


class MainWindow(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_default_start_opens_the_panel_maximised_with_the_title_and_globals_in_every_document(self):
        # The panel page moves on to a second page of the panel host, then to
        # a foreign host; each document reports the two globals. An inner
        # frame gets none of them; the panel moves on once the frame has
        # reported.
        mock.page(sd.PANEL_PATH, sd.probe_page(
            "panel", "await innerReported; location.href = '/next';",
            extra_html="<script>const innerReported = new Promise(done => addEventListener('message', e => {"
                       " if (e.data === 'inner reported') done(); }));</script>"
                       "<iframe src='https://%s/inner'></iframe>" % e2e.FOREIGN_HOST), host=e2e.BASE_HOST)
        mock.page("/inner", sd.probe_page("inner", "parent.postMessage('inner reported', '*');"),
                  host=e2e.FOREIGN_HOST)
        mock.page("/next", sd.probe_page(
            "next", "location.href = 'https://%s/away';" % e2e.FOREIGN_HOST), host=e2e.BASE_HOST)
        mock.page("/away", sd.probe_page("away"), host=e2e.FOREIGN_HOST)
        with sd.start_shell() as shell:
            seen = {}
            for name in ("panel", "inner", "next", "away"):
                seen[name] = mock.wait_report(lambda r, n=name: r.get("page") == n, timeout=20)["json"]
            self.assertEqual(seen["panel"]["href"], sd.PANEL_ADDRESS)
            for name in ("panel", "next", "away"):
                with self.subTest(document=name):
                    self.assertEqual(seen[name]["panel"], sd.PANEL_ADDRESS)
                    self.assertEqual(seen[name]["lang"], "en")
                    self.assertTrue(seen[name]["desktop"])
            self.assertEqual(seen["inner"]["frame"], "inner")
            self.assertIsNone(seen["inner"]["panel"], "an inner frame gets no page globals")

            window = sd.main_window(shell)
            self.assertEqual(sd.window_title(window), sd.ENGLISH_TITLE)
            e2e.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                           <= e2e.window_state(window), timeout=10, what="maximised")
            hints = e2e.window_property(window, "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 480 by 360", hints)
            self.assertEqual(sd.signin_lines(shell), ["start: off"])
            e2e.screenshot("main-window-panel")

    def test_persian_locale_gives_the_persian_title_and_boot_language(self):
        mock.page(sd.PANEL_PATH, sd.probe_page("panel"), host=e2e.BASE_HOST)
        with sd.start_shell(env=sd.shell_env(LANG="fa_IR.UTF-8")) as shell:
            got = mock.wait_report(lambda r: r.get("page") == "panel", timeout=20)["json"]
            self.assertEqual(got["lang"], "fa")
            self.assertEqual(sd.window_title(sd.main_window(shell)), sd.PERSIAN_TITLE)

    def test_start_address_argument(self):
        # Each argument and the address the window must open and keep in
        # __KL_PANEL_URL. An accepted argument is kept exactly as typed, also
        # with quotes, a backslash, a combining mark and a line separator,
        # which must survive the trip through the page's script literal.
        host_caps = e2e.BASE_HOST.upper()
        awkward = ("https://%s:%d%s?q=\"a\\b'c\u0301\u2028d&e=\u0627#f\"" % (
            host_caps, e2e.ALT_HTTPS_PORT, sd.PANEL_PATH))
        cases = [
            ("https://%s%s?x=1#frag" % (host_caps, sd.PANEL_PATH), None),
            (awkward, None),
            ("http://%s%s" % (e2e.BASE_HOST, sd.PANEL_PATH), sd.PANEL_ADDRESS),
            ("https://%s%s" % (e2e.FOREIGN_HOST, sd.PANEL_PATH), sd.PANEL_ADDRESS),
            ("https://%s.%s" % (e2e.BASE_HOST, sd.PANEL_PATH), sd.PANEL_ADDRESS),
            ("--kelmo-signin-state=1", sd.PANEL_ADDRESS),
        ]
        mock.page(sd.PANEL_PATH, sd.probe_page("panel"))
        for argument, expected in cases:
            with self.subTest(argument=argument):
                mock.reset()
                mock.page(sd.PANEL_PATH, sd.probe_page("panel"))
                with sd.start_shell([argument]):
                    got = mock.wait_report(lambda r: r.get("page") == "panel", timeout=20)["json"]
                    self.assertEqual(got["panel"], expected or argument)
                    if expected is not None:
                        self.assertEqual(got["href"], expected)
                    else:
                        self.assertTrue(got["href"].startswith("https://" + e2e.BASE_HOST), got["href"])

    def test_capital_scheme_opens_the_stub_page(self):
        mock.page(sd.PANEL_PATH, sd.probe_page("panel"))
        argument = "HTTPS://%s%s" % (e2e.BASE_HOST, sd.PANEL_PATH)
        with sd.start_shell([argument]) as shell:
            window = sd.main_window(shell)
            self.assertEqual(sd.window_title(window), sd.ENGLISH_TITLE)
            e2e.wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in e2e.window_state(window), timeout=10,
                           what="maximised")
            self.assertEqual(mock.requests(sd.PANEL_PATH), [], "the stub page is shown, nothing is fetched")


if __name__ == "__main__":
    e2e.main()

#!/usr/bin/env python3
"""The harness on its own: name resolution and verified TLS for curl and for
a plain webview, the mock service's pages, API play and scripts, the keyring,
and the window manager."""

import json
import os
import subprocess
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock

BARE_WEBVIEW = os.environ.get("KELMO_BARE_WEBVIEW", "")
ALL_HOSTS = [e2e.BASE_HOST, e2e.SECOND_HOST, e2e.SUB_HOST, e2e.SERVICE_DOMAIN, e2e.FOREIGN_HOST]


def fetch(url, method="GET", body=None, headers=()):
    """One request through curl (the system's libcurl and trust store, as the
    shell uses them). Gives curl's exit code, the status, the body and the
    times until the reply head and until the end."""
    argv = ["curl", "-sS", "-X", method, "-o", "-", "-w", "\n%{http_code} %{time_starttransfer} %{time_total}", url]
    if body is not None:
        argv += ["-H", "content-type: application/json", "--data-binary", json.dumps(body)]
    for h in headers:
        argv += ["-H", h]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    text, _, tail = done.stdout.rpartition("\n")
    status, head, total = tail.split()
    return {"exit": done.returncode, "status": int(status), "body": text,
            "head": float(head), "total": float(total)}


class ResolutionAndTls(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_curl_reaches_the_mock_on_every_mapped_host_with_verified_tls(self):
        mock.page("/hello", "hello from the mock\n", content_type="text/plain")
        mock.page("/only-here", "base host only\n", host=e2e.BASE_HOST, content_type="text/plain")
        cases = [(f"https://{h}/hello", 0, 200, "hello from the mock") for h in ALL_HOSTS] + [
            (f"http://{e2e.BASE_HOST}/hello", 0, 200, "hello from the mock"),
            (f"https://{e2e.BASE_HOST}:{e2e.ALT_HTTPS_PORT}/hello", 0, 200, "hello from the mock"),
            (f"https://{e2e.BASE_HOST}/only-here", 0, 200, "base host only"),
            (f"https://{e2e.FOREIGN_HOST}/only-here", 0, 404, None),
            # The certificate names no address: verification is really on.
            ("https://127.0.0.1/hello", 60, 0, None),
            # Nothing else resolves inside.
            ("https://unmapped.invalid/hello", 6, 0, None),
        ]
        for url, exit_code, status, body in cases:
            with self.subTest(url=url):
                got = fetch(url)
                self.assertEqual(got["exit"], exit_code)
                self.assertEqual(got["status"], status)
                if body is not None:
                    self.assertEqual(got["body"].strip(), body)
        seen = [(r["scheme"], r["host"], r["path"]) for r in mock.requests()]
        self.assertNotIn(("https", "127.0.0.1", "/hello"), seen, "a refused certificate sends no request")
        self.assertIn(("https", e2e.SUB_HOST, "/hello"), seen)
        self.assertIn(("http", e2e.BASE_HOST, "/hello"), seen)

    def test_webview_loads_a_service_page_over_verified_tls_and_the_page_reports(self):
        page = ("<!doctype html><meta charset=utf-8><title>some page</title><script>%s"
                "report({page: 'some-page', origin: location.origin, secure: window.isSecureContext});"
                "</script>" % e2e.REPORT_SCRIPT)
        mock.page("/some-page", page, host=e2e.BASE_HOST)
        url = e2e.SERVICE_BASE_URL + "/some-page"
        with e2e.start([BARE_WEBVIEW, "--size", "800x600", url], name="bare") as view:
            got = mock.wait_report(lambda v: v and v.get("page") == "some-page", timeout=20)
            view.wait_output("loaded " + url)
        self.assertEqual(got["json"], {"page": "some-page", "origin": e2e.SERVICE_BASE_URL, "secure": True})
        self.assertEqual((got["scheme"], got["host"]), ("https", e2e.BASE_HOST))
        loads = mock.requests(path="/some-page")
        self.assertEqual(len(loads), 1)
        agent = dict((k.lower(), v) for k, v in loads[0]["headers"]).get("user-agent", "")
        self.assertIn("AppleWebKit", agent)

    def test_webview_refuses_a_certificate_that_does_not_name_the_host(self):
        view = e2e.start([BARE_WEBVIEW, "--exit-after-load", "https://127.0.0.1/some-page"], name="bare-refused")
        self.assertEqual(view.wait(timeout=30), 1)
        self.assertIn("load-failed https://127.0.0.1/some-page", view.stdout())
        self.assertEqual(mock.requests(path="/some-page"), [])


class MockService(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_sign_in_api_rotates_tokens_and_spends_tickets_once(self):
        base = e2e.SERVICE_BASE_URL
        mock.account("user_1", "rt_initial_refresh_token")
        first = fetch(base + "/api/auth/refresh", "POST", {"refreshToken": "rt_initial_refresh_token"})
        self.assertEqual(first["status"], 200)
        pair = json.loads(first["body"])
        again = fetch(base + "/api/auth/refresh", "POST", {"refreshToken": "rt_initial_refresh_token"})
        self.assertEqual(again["status"], 401, "a rotated refresh token must be spent")

        bearer = ["authorization: Bearer " + pair["token"]]
        self.assertEqual(fetch(base + "/api/sso/ticket", "POST", {"panel": "zuvo-desktop"})["status"], 401)
        ticket = json.loads(fetch(base + "/api/sso/ticket", "POST", {"panel": "zuvo-desktop"}, bearer)["body"])["ticket"]
        self.assertGreaterEqual(len(ticket), 16)
        session = fetch(base + "/api/sso/client-session", "POST", {"ticket": ticket})
        self.assertEqual(session["status"], 200)
        self.assertEqual(json.loads(session["body"])["user"], {"id": "user_1"})
        self.assertEqual(fetch(base + "/api/sso/client-session", "POST", {"ticket": ticket})["status"], 401)

        ticket = json.loads(fetch(base + "/api/sso/ticket", "POST", {"panel": "zuvo-desktop"}, bearer)["body"])["ticket"]
        argv = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                base + "/api/sso/session?ticket=" + ticket + "&next=%2Fapp%2Fdravik%3Fstandalone%3D1"]
        self.assertEqual(subprocess.run(argv, capture_output=True, text=True).stdout,
                         "302 %s/app/dravik?standalone=1" % base)

        self.assertEqual(fetch(base + "/api/auth/logout", "POST",
                               {"everywhere": True, "refreshToken": pair["refreshToken"]})["status"], 200)
        self.assertEqual(mock.tokens()["refresh_tokens"], {}, "logout everywhere ends every session of the user")

        refreshes = mock.requests(path="/api/auth/refresh")
        self.assertEqual([r["method"] for r in refreshes], ["POST", "POST"])
        self.assertEqual(json.loads(refreshes[0]["body"]), {"refreshToken": "rt_initial_refresh_token"})
        tickets = mock.requests(path="/api/sso/ticket")
        self.assertEqual([dict((k.lower(), v) for k, v in r["headers"]).get("authorization") for r in tickets],
                         [None, bearer[0].split(": ", 1)[1], bearer[0].split(": ", 1)[1]])

    def test_scripted_answers_come_in_order_with_their_delay_and_trickle(self):
        url = e2e.SERVICE_BASE_URL + "/api/auth/refresh"
        mock.route("/api/auth/refresh",
                   {"status": 500, "body": "down"},
                   {"status": 200, "json": {"token": "a"}, "delay_ms": 400},
                   {"status": 200, "body": "0123456789", "trickle_bytes": 2, "trickle_ms": 150},
                   method="POST")
        got = [fetch(url, "POST", {"n": i}) for i in range(4)]
        self.assertEqual([g["status"] for g in got], [500, 200, 200, 200])
        self.assertEqual(got[0]["body"], "down")
        self.assertEqual(json.loads(got[1]["body"]), {"token": "a"})
        self.assertGreaterEqual(got[1]["head"], 0.4)
        for trickled in got[2:]:
            self.assertEqual(trickled["body"], "0123456789")
            self.assertLess(trickled["head"], 0.3)
            self.assertGreaterEqual(trickled["total"] - trickled["head"], 0.55)
        # A GET is not scripted by a POST route.
        self.assertEqual(fetch(url)["status"], 405)
        seen = mock.requests(path="/api/auth/refresh")
        self.assertEqual([json.loads(r["body"]) for r in seen if r["method"] == "POST"], [{"n": i} for i in range(4)])

    def test_update_signatures_are_served_from_files(self):
        folder = os.path.join(os.environ["KELMO_E2E_WWW"], "any", "api", "desktop", "updates")
        os.makedirs(folder)
        with open(os.path.join(folder, "kelmo-1.2.deb.minisig"), "w") as f:
            f.write("untrusted comment: test\nRWQ...\n")
        base = e2e.SERVICE_BASE_URL + "/api/desktop/updates/"
        self.assertEqual(fetch(base + "kelmo-1.2.deb.minisig")["body"], "untrusted comment: test\nRWQ...\n")
        self.assertEqual(fetch(base + "other.deb.minisig")["status"], 404)
        self.assertEqual(fetch(base + "..%2F..%2F..%2Fany%2Fapi%2Fdesktop%2Fupdates%2Fkelmo-1.2.deb.minisig")["status"], 404)


class Keyring(unittest.TestCase):
    def test_secret_service_stores_and_looks_up(self):
        stored = e2e.run(["secret-tool", "store", "--label=e2e", "kelmo-e2e", "probe"], input="s3cret-value")
        self.assertEqual(stored.returncode, 0, stored.stderr)
        looked = e2e.run(["secret-tool", "lookup", "kelmo-e2e", "probe"])
        self.assertEqual((looked.returncode, looked.stdout), (0, "s3cret-value"))
        cleared = e2e.run(["secret-tool", "clear", "kelmo-e2e", "probe"])
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertNotEqual(e2e.run(["secret-tool", "lookup", "kelmo-e2e", "probe"]).returncode, 0)


class WindowManager(unittest.TestCase):
    def test_openbox_maximises_and_moves_focus(self):
        self.assertIn("window id", e2e.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout)
        with e2e.start([BARE_WEBVIEW, "--size", "800x600", "--title", "maximised"], name="bare-max") as big, \
                e2e.start([BARE_WEBVIEW, "--size", "640x480", "--no-maximize", "--title", "plain"],
                          name="bare-plain") as small:
            big.wait_output("loaded bare:page")
            small.wait_output("loaded bare:page")
            [big_window] = e2e.find_windows(pid=big.pid)
            [small_window] = e2e.find_windows(pid=small.pid)
            maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
            e2e.wait_until(lambda: maximised <= e2e.window_state(big_window), what="maximised state")
            self.assertFalse(maximised & e2e.window_state(small_window))
            _, _, width, height = e2e.window_geometry(big_window)
            self.assertGreaterEqual(width, 1900)
            self.assertGreaterEqual(height, 1000)
            self.assertEqual(e2e.window_geometry(small_window)[2:], (640, 480))
            for window in (big_window, small_window, big_window):
                e2e.focus(window)
                self.assertEqual(e2e.active_window(), window)
            e2e.focus(small_window)
            path = e2e.screenshot("window-manager")
            self.assertGreater(os.path.getsize(path), 0)



class WaylandCompositor(unittest.TestCase):
    """Run with KELMO_E2E_DISPLAY=wayland and KELMO_E2E_SCALE=2."""

    def test_weston_gives_a_scaled_output_and_maps_a_webview_without_x(self):
        self.assertTrue(e2e.WAYLAND)
        self.assertNotIn("DISPLAY", os.environ)
        self.assertEqual(os.environ.get("GDK_BACKEND"), "wayland")
        # The output: 1920 by 1080 logical pixels at scale 2, twice as many
        # device pixels, and the desktop shell's window management.
        info = e2e.run(["weston-info"]).stdout
        self.assertIn("logical_width: 1920, logical_height: 1080", info)
        self.assertIn("scale: 2", info)
        self.assertIn("width: 3840 px, height: 2160 px", info)
        self.assertIn("'xdg_wm_base'", info)
        with e2e.start([BARE_WEBVIEW, "--size", "800x600"], name="bare-wayland") as view:
            view.wait_output("loaded bare:page")
            path = e2e.screenshot("wayland")
            with open(path, "rb") as f:
                header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")), (3840, 2160))


if __name__ == "__main__":
    e2e.main()

#!/usr/bin/env python3
"""The main window's permission policy in the real shell: geolocation and
user media only for the start address's host, judged by the page that is
running, and nothing else for anyone."""

import json
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

# Asks for each kind of permission and reports what the page was told:
# geolocation's error code (1 is a denial; 2 or 3 mean it was allowed and no
# position could be had) or "position", the notification permission, and the
# name of getUserMedia's error or "stream". KEEP stores the results in the
# page's local storage instead of posting them, for a page that is being
# navigated away and can load nothing more.
ASK = """
async function ask() {
  const geo = await new Promise(done => {
    if (!navigator.geolocation) { done('no-api'); return; }
    navigator.geolocation.getCurrentPosition(() => done('position'), e => done(e.code), {timeout: 4000});
  });
  const note = window.Notification ? await Notification.requestPermission() : 'no-api';
  let media;
  try {
    const s = await navigator.mediaDevices.getUserMedia({audio: true});
    s.getTracks().forEach(t => t.stop());
    media = 'stream';
  } catch (e) { media = e.name; }
  return {geo: geo, notification: note, media: media};
}
"""


def asking_page(name, before="", after="", keep=False, extra_html=""):
    if keep:
        tail = "localStorage.setItem('asked', JSON.stringify(await ask()));"
    else:
        tail = "await report(Object.assign({page: %s}, await ask()));" % json.dumps(name)
    return sd.probe_page(name + "-loaded", before + tail + after,
                         extra_html="<script>%s</script>%s" % (ASK, extra_html))


GEO_DENIED = 1


def geo_allowed(value):
    return value in ("position", 2, 3)


class Permissions(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def asked(self, name, timeout=30):
        return mock.wait_report(lambda r: r.get("page") == name, timeout=timeout)["json"]

    def test_the_start_host_may_locate_but_never_notify(self):
        mock.page(sd.PANEL_PATH, asking_page("panel"), host=e2e.BASE_HOST)
        with sd.start_shell():
            got = self.asked("panel")
        self.assertTrue(geo_allowed(got["geo"]), got)
        self.assertEqual(got["notification"], "denied")

    def test_the_start_host_on_another_port_and_in_a_foreign_frame(self):
        start = "https://%s:%d/start" % (e2e.BASE_HOST, e2e.ALT_HTTPS_PORT)
        mock.page("/start", asking_page("port", extra_html="<iframe allow='geolocation' src='https://%s/framed'>"
                                                         "</iframe>" % e2e.FOREIGN_HOST), host=e2e.BASE_HOST)
        mock.page("/framed", asking_page("framed"), host=e2e.FOREIGN_HOST)
        with sd.start_shell([start]):
            port = self.asked("port")
            framed = self.asked("framed")
        self.assertTrue(geo_allowed(port["geo"]), port)
        # The top-level document's address decides, not the asking frame's.
        self.assertTrue(geo_allowed(framed["geo"]), framed)

    def test_other_hosts_are_denied_also_while_the_window_moves_to_the_start_host(self):
        # The panel sends the window to a foreign page, which asks; then to a
        # second foreign page that starts to navigate, through a redirect, to a
        # slow page of the start host and asks while it still runs. Its answers are read back
        # by a third page of its origin.
        mock.page(sd.PANEL_PATH, sd.probe_page(
            "panel", "location.href = 'https://%s/foreign';" % e2e.FOREIGN_HOST), host=e2e.BASE_HOST)
        mock.page("/foreign", asking_page("foreign", after=" location.href = '/leaving';"), host=e2e.FOREIGN_HOST)
        mock.page("/leaving", asking_page(
            "leaving", before="location.href = 'https://%s/hop';"
            " await new Promise(r => setTimeout(r, 300));" % e2e.BASE_HOST, keep=True), host=e2e.FOREIGN_HOST)
        # The engine names the redirect's target as the webview's address as
        # soon as the redirect arrives, long before that page replaces the
        # one that asks.
        mock.route("/hop", {"status": 302, "headers": {"location": "/slow"}}, host=e2e.BASE_HOST)
        mock.route("/slow", {"status": 200, "delay_ms": 6000, "content_type": "text/html",
                             "body": "<script>location.href = 'https://%s/readback';</script>" % e2e.FOREIGN_HOST},
                   host=e2e.BASE_HOST)
        mock.page("/readback", sd.probe_page(
            "readback", "await report({page: 'leaving', asked: JSON.parse(localStorage.getItem('asked'))});"),
            host=e2e.FOREIGN_HOST)
        with sd.start_shell():
            foreign = self.asked("foreign")
            leaving = self.asked("leaving", timeout=40)["asked"]
        for name, got in (("foreign", foreign), ("leaving", leaving)):
            with self.subTest(page=name):
                self.assertIsNotNone(got, "the leaving page stored no answers")
                self.assertEqual(got["geo"], GEO_DENIED)
                self.assertEqual(got["notification"], "denied")


if __name__ == "__main__":
    e2e.main()

#!/usr/bin/env python3
"""The main window's permission policy in the real shell: geolocation and
user media only for the start address's host, judged by the page that is
running, and nothing else for anyone."""

import json
import os
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

# Asks for each kind of permission and reports what the page was told:
# geolocation's error code (1 is a denial; 2 or 3 mean it was allowed and no
# position could be had) or "position", and the name of getUserMedia's error
# or "stream". KEEP stores the results, with the time the page began to ask,
# in the page's local storage instead of posting them, for a page that is
# being navigated away and can load nothing more.
ASK = """
async function ask() {
  const geo = await new Promise(done => {
    if (!navigator.geolocation) { done('no-api'); return; }
    navigator.geolocation.getCurrentPosition(() => done('position'), e => done(e.code), {timeout: 4000});
  });
  let media;
  try {
    const s = await navigator.mediaDevices.getUserMedia({audio: true});
    s.getTracks().forEach(t => t.stop());
    media = 'stream';
  } catch (e) { media = e.name; }
  return {geo: geo, media: media};
}
"""


def asking_page(name, before="", after="", keep=False, extra_html=""):
    if keep:
        tail = "localStorage.setItem('asked', JSON.stringify(Object.assign({at: Date.now()}, await ask())));"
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
        os.makedirs(e2e.ARTIFACTS, exist_ok=True)
        self.env = sd.shell_env(**sd.start_sound_server(self))

    def asked(self, name, timeout=30):
        return mock.wait_report(lambda r: r.get("page") == name, timeout=timeout)["json"]

    def test_the_start_host_may_locate_and_listen_but_never_notify(self):
        # The engine asks about notifications only for a user gesture: the
        # page asks when it is clicked. It listens before it reports, and a
        # click that still comes too early for the webview is made again.
        notify_on_click = ("document.body.addEventListener('click', async () => {"
                           " await report({page: 'notify', answer: await Notification.requestPermission()}); });")
        mock.page(sd.PANEL_PATH, asking_page("panel", before=notify_on_click,
                                             extra_html="<div style='position: fixed; inset: 0'></div>"),
                  host=e2e.BASE_HOST)
        with sd.start_shell(env=self.env) as shell:
            got = self.asked("panel")
            window = sd.main_window(shell)
            notify = e2e.act_until_report(
                lambda: e2e._x("xdotool", "mousemove", "--window", str(window), "400", "300", "click", "1"),
                lambda r: r.get("page") == "notify")["json"]
        self.assertTrue(geo_allowed(got["geo"]), got)
        self.assertEqual(got["media"], "stream")
        self.assertEqual(notify["answer"], "denied")

    def test_the_start_host_on_another_port_and_in_a_foreign_frame(self):
        start = "https://%s:%d/start" % (e2e.BASE_HOST, e2e.ALT_HTTPS_PORT)
        mock.page("/start", asking_page("port", extra_html="<iframe allow='geolocation' src='https://%s/framed'>"
                                                         "</iframe>" % e2e.FOREIGN_HOST), host=e2e.BASE_HOST)
        mock.page("/framed", asking_page("framed"), host=e2e.FOREIGN_HOST)
        with sd.start_shell([start], env=self.env):
            port = self.asked("port")
            framed = self.asked("framed")
        self.assertTrue(geo_allowed(port["geo"]), port)
        self.assertEqual(port["media"], "stream")
        # The top-level document's address decides, not the asking frame's.
        self.assertTrue(geo_allowed(framed["geo"]), framed)

    def test_other_hosts_are_denied_also_while_the_window_moves_to_the_start_host(self):
        # The panel sends the window to a foreign page, which asks; then to a
        # second foreign page that starts to navigate, through a redirect, to a
        # slow page of the start host and asks while it still runs. Its answers are read back
        # by a third page of its origin. A page that is leaving can reach no
        # server, so it waits a while before it asks; an ask that still came
        # before the redirect was followed proves nothing, and the round is
        # run again with a longer wait.
        mock.page(sd.PANEL_PATH, sd.probe_page(
            "panel", "location.href = 'https://%s/foreign' + location.search;" % e2e.FOREIGN_HOST),
            host=e2e.BASE_HOST)
        mock.page("/foreign", asking_page("foreign", after=" location.href = '/leaving' + location.search;"),
                  host=e2e.FOREIGN_HOST)
        mock.page("/leaving", asking_page(
            "leaving", before="location.href = 'https://%s/hop';"
            " await new Promise(r => setTimeout(r, Number(new URLSearchParams(location.search).get('wait'))));"
            % e2e.BASE_HOST, keep=True), host=e2e.FOREIGN_HOST)
        # The engine names the redirect's target as the webview's address as
        # soon as the redirect arrives, long before that page replaces the
        # one that asks.
        mock.route("/hop", {"status": 302, "headers": {"location": "/slow"}}, host=e2e.BASE_HOST)
        mock.route("/slow", {"status": 200, "delay_ms": 8000, "content_type": "text/html",
                             "body": "<script>location.href = 'https://%s/readback';</script>" % e2e.FOREIGN_HOST},
                   host=e2e.BASE_HOST)
        mock.page("/readback", sd.probe_page(
            "readback", "await report({page: 'leaving', asked: JSON.parse(localStorage.getItem('asked'))});"),
            host=e2e.FOREIGN_HOST)
        for wait_ms in (300, 1500, 4000):
            since = len(mock.reports())
            requests_since = len(mock.requests())
            start = "https://%s%s?wait=%d" % (e2e.BASE_HOST, sd.PANEL_PATH, wait_ms)
            with sd.start_shell([start], env=self.env):
                foreign = mock.wait_report(lambda r: r.get("page") == "foreign", timeout=30, since=since)["json"]
                leaving = mock.wait_report(lambda r: r.get("page") == "leaving", timeout=40, since=since)["json"]
            leaving = leaving["asked"]
            self.assertIsNotNone(leaving, "the leaving page stored no answers")
            followed = [r["time"] for r in mock.requests("/slow", since=requests_since)]
            if followed and leaving["at"] / 1000.0 > followed[0]:
                break
        else:
            self.fail("the leaving page never asked after the redirect was followed")
        for name, got in (("foreign", foreign), ("leaving", leaving)):
            with self.subTest(page=name):
                self.assertEqual(got["geo"], GEO_DENIED)
        # A page that is leaving cannot ask for the microphone at all (the
        # engine refuses before any policy is asked), so media is checked on
        # the foreign page alone.
        self.assertEqual(foreign["media"], "NotAllowedError")


if __name__ == "__main__":
    e2e.main()

#!/usr/bin/env python3
"""Page events in the real shell belong to the document that listened: a
window that leaves for a foreign page takes none of its listeners along, a
reloaded page that listens again hears each event once, and a page reached
by a same-origin navigation hears nothing of its predecessor's listeners."""

import json
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

EVENTS_PATH = sd.PANEL_PATH + "/events"
MAIN_ADDRESS = "https://%s%s?role=main" % (e2e.BASE_HOST, EVENTS_PATH)
NEXT_ADDRESS = "https://%s%s?role=next" % (e2e.BASE_HOST, EVENTS_PATH)
EMITTER_ADDRESS = "https://%s%s?role=emitter" % (e2e.BASE_HOST, EVENTS_PATH)
FOREIGN_ADDRESS = "https://%s/page?role=foreign" % e2e.FOREIGN_HOST

# Every document of the test: it records each event that the relay raises
# on it, whoever listens (`raised`), reports itself once loaded under a name
# of its own, then runs the script bodies the test serves it one by one.
PAGE = """<!doctype html><html><head><meta charset='utf-8'><script>%s
const raised = [];
document.addEventListener('kelmo-host-event', e => raised.push(e.detail.event));
const got = [];
const DOC = Math.random().toString(36).slice(2) + '-' + Date.now().toString(36);
const Body = (async () => {}).constructor;
window.addEventListener('load', async () => {
  await report({loaded: DOC, role: new URLSearchParams(location.search).get('role'), href: location.href});
  for (let n = 0; ; ) {
    let step = null;
    try {
      const r = await fetch('/steps/' + DOC + '/' + n, {cache: 'no-store'});
      if (r.status === 200) step = await r.json();
    } catch (e) {}
    if (step === null) { await new Promise(done => setTimeout(done, 40)); continue; }
    let answer;
    try { answer = {ok: true, value: await new Body(step.js)()}; } catch (e) { answer = {ok: false, error: String(e)}; }
    await report({doc: DOC, step: n, answer: answer});
    n++;
  }
});
</script></head><body><h1>events</h1></body></html>""" % e2e.REPORT_SCRIPT


class Document:
    """One loaded document, driven through the steps it polls for."""

    def __init__(self, doc_id):
        self.id = doc_id
        self.n = 0

    def _serve(self, js):
        n = self.n
        self.n += 1
        mock.page("/steps/%s/%d" % (self.id, n), json.dumps({"js": js}), content_type="application/json")
        return n

    def run(self, js, timeout=20):
        """Runs JS as the body of an async function; gives its value."""
        n = self._serve(js)
        got = mock.wait_report(lambda r: r.get("doc") == self.id and r.get("step") == n, timeout=timeout)
        answer = got["json"]["answer"]
        if not answer["ok"]:
            raise AssertionError("the page's step failed: %s" % answer["error"])
        return answer["value"]

    def send(self, js):
        """Runs JS that ends the document, so no answer comes back."""
        self._serve(js)


def wait_document(role, since=0, timeout=30):
    got = mock.wait_report(lambda r: r.get("loaded") and r.get("role") == role, timeout=timeout, since=since)
    return Document(got["json"]["loaded"]), got


def last_seq():
    reports = mock.reports()
    return reports[-1]["seq"] if reports else 0


LISTEN = "await __KELMO_HOST__.listen(%s, e => got.push([e.event, e.payload]));"


class Events(unittest.TestCase):
    def setUp(self):
        mock.reset()
        mock.page(EVENTS_PATH, PAGE, host=e2e.BASE_HOST)
        mock.page("/page", PAGE, host=e2e.FOREIGN_HOST)

    def test_a_foreign_page_in_a_window_that_listened_hears_nothing(self):
        shell = sd.start_shell([MAIN_ADDRESS])
        with shell:
            main, _ = wait_document("main")
            self.assertTrue(main.run(LISTEN % "'secret'" + " return true;"))
            # A second window emits a payload with a token every 250 ms and
            # hears its own events as they go out.
            self.assertIsNone(main.run("return await __KELMO_HOST__.invoke('kelmo_open_window', "
                                       "{url: %s, label: 'kelmo-battle-emitter'});" % json.dumps(EMITTER_ADDRESS)))
            emitter, _ = wait_document("emitter")
            self.assertTrue(emitter.run(LISTEN % "'secret'" + """
                let sent = 0;
                setInterval(() => __KELMO_HOST__.emit('secret', {token: 'token-' + (++sent)}), 250);
                return true;"""))
            e2e.wait_until(lambda: emitter.run("return got.length;") >= 2, timeout=20,
                           what="the emitter hearing its own events")
            # The main window's page sends its window to a foreign page.
            mark = last_seq()
            main.send("location.href = %s; return true;" % json.dumps(FOREIGN_ADDRESS))
            foreign, loaded = wait_document("foreign", since=mark)
            self.assertEqual(loaded["host"], e2e.FOREIGN_HOST)
            heard_then = emitter.run("return got.length;")
            e2e.wait_until(lambda: emitter.run("return got.length;") >= heard_then + 4, timeout=20,
                           what="four more events emitted and heard after the foreign page loaded")
            self.assertEqual(foreign.run("return raised;"), [])

    def test_each_document_hears_only_what_it_listened_for(self):
        shell = sd.start_shell([MAIN_ADDRESS])
        with shell:
            first, _ = wait_document("main")
            self.assertTrue(first.run(LISTEN % "'tick'" + " return true;"))
            self.assertIsNone(first.run("return await __KELMO_HOST__.emit('tick', 1);"))
            e2e.wait_until(lambda: first.run("return got;") == [["tick", 1]], timeout=20, what="the first tick")

            # Each later event of the same window is delivered in order, so
            # once the fence has arrived, every tick before it has as well.
            fence = LISTEN % "'fence'" + " await __KELMO_HOST__.emit('fence', null); return true;"

            def fenced(doc):
                self.assertTrue(doc.run(fence))
                e2e.wait_until(lambda: ["fence", None] in doc.run("return got;"), timeout=20, what="the fence")
                return doc.run("return [got, raised];")

            # A reload that listens again hears each tick once.
            mark = last_seq()
            first.send("location.reload(); return true;")
            reloaded, _ = wait_document("main", since=mark)
            self.assertNotEqual(reloaded.id, first.id)
            self.assertTrue(reloaded.run(LISTEN % "'tick'" + " return true;"))
            self.assertIsNone(reloaded.run("return await __KELMO_HOST__.emit('tick', 2);"))
            self.assertEqual(fenced(reloaded), [[["tick", 2], ["fence", None]], ["tick", "fence"]])

            # A same-origin page that does not listen for ticks hears none.
            mark = last_seq()
            reloaded.send("location.href = %s; return true;" % json.dumps(NEXT_ADDRESS))
            following, _ = wait_document("next", since=mark)
            self.assertIsNone(following.run("return await __KELMO_HOST__.emit('tick', 3);"))
            self.assertEqual(fenced(following), [[["fence", None]], ["fence"]])


if __name__ == "__main__":
    e2e.main()

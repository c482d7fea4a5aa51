#!/usr/bin/env python3
"""The self-update commands through the page: names, chunks and progress
events, the checks before an install, installers signed with the test
build's key started the way their kind wants, the process ending about
900 ms later, and installers that fail verification never started."""

import base64
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

SECRET_KEY = os.environ.get("KELMO_TEST_UPDATE_SECRET_KEY", "")
KEYS_SET = os.environ.get("KELMO_TEST_UPDATE_KEYS_SET") == "1"
PROGRESS_EVENT = "kelmo://update-progress"

# The panel page runs batches of commands that the test serves at
# /steps/N, one after the other, and reports each batch's answers with the
# progress events its listener received since the last report.
DRIVER = """
const events = [];
await window.__KELMO_HOST__.listen(%s, e => events.push(e.payload));
const sleep = ms => new Promise(done => setTimeout(done, ms));
for (let n = 1; ; n++) {
  let steps = null;
  while (steps === null) {
    const r = await fetch('/steps/' + n, {cache: 'no-store'});
    if (r.ok) { steps = await r.json(); } else { await sleep(30); }
  }
  // A step marked nowait runs on while the next ones are sent; settled
  // lists the steps in the order their answers arrived.
  const results = [];
  const settled = [];
  for (let i = 0; i < steps.length; i++) {
    const answer = call(steps[i].name, steps[i].args).then(a => { settled.push(i); return a; });
    results.push(steps[i].nowait ? answer : await answer);
  }
  const answers = await Promise.all(results);
  // Each chunk that was taken sends one progress event, which may come after
  // its answer; a moment more lets an event that should not come show.
  const taken = steps.filter((s, i) => s.name === 'kelmo_update_chunk' && answers[i].ok).length;
  for (const end = Date.now() + 10000; events.length < taken && Date.now() < end; ) await sleep(20);
  await sleep(100);
  await report({batch: n, results: answers, settled: settled, events: events.splice(0)});
}
""" % json.dumps(PROGRESS_EVENT)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def ok(value):
    return {"ok": True, "value": value}


def err(text):
    return {"ok": False, "error": text}


class UpdateShell:
    """A shell on the driver page, with its own temporary directory and a
    folder of stand-in programs first on its search path."""

    def __init__(self, case):
        self.case = case
        self.root = tempfile.mkdtemp(prefix="kelmo-update-e2e-")
        self.tmpdir = os.path.join(self.root, "tmp")
        self.bin = os.path.join(self.root, "bin")
        self.records = os.path.join(self.root, "records")
        for d in (self.tmpdir, self.bin, self.records):
            os.mkdir(d)
        self.batches = 0
        mock.page(sd.PANEL_PATH, sd.probe_page("update", DRIVER), host=e2e.BASE_HOST)
        env = sd.shell_env(TMPDIR=self.tmpdir, PATH=self.bin + ":" + os.environ["PATH"])
        self.shell = sd.start_shell(env=env)
        mock.wait_report(lambda r: r.get("page") == "update", timeout=30)

    def download_dir(self):
        return os.path.join(self.tmpdir, "kelmo-update")

    def file(self, name):
        return os.path.join(self.download_dir(), name)

    def run(self, *steps, timeout=30):
        """Runs (name, args) steps in the page; gives (answers, events)."""
        got = self.run_full(*steps, timeout=timeout)
        return got["results"], got["events"]

    def run_full(self, *steps, timeout=30):
        """Runs (name, args[, "nowait"]) steps; gives the whole report."""
        self.batches += 1
        n = self.batches
        batch = [{"name": s[0], "args": s[1], "nowait": "nowait" in s[2:]} for s in steps]
        mock.page("/steps/%d" % n, json.dumps(batch), host=e2e.BASE_HOST)
        return mock.wait_report(lambda r: r.get("batch") == n, timeout=timeout)["json"]

    def one(self, name, args=None):
        return self.run((name, args or {}))[0][0]

    def download(self, name, data, total=None, chunks=1):
        """Begins NAME and sends DATA in CHUNKS pieces; gives the answers."""
        args = {"filename": name}
        if total is not None:
            args["total"] = total
        steps = [("kelmo_update_begin", args)]
        size = max(1, -(-len(data) // chunks))
        for i in range(0, len(data), size):
            steps.append(("kelmo_update_chunk", {"data": b64(data[i:i + size])}))
        return self.run(*steps)[0]

    def stand_in(self, name, body):
        """A stand-in program NAME on the shell's search path."""
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, 0o755)

    def installer_script(self, tag):
        """An installer stand-in that records its mode bits and its process
        status line, which holds the time it was started, in records/TAG."""
        return ("#!/bin/sh\nread -r proc < /proc/self/stat\n"
                "printf '%%s %%s\\n' \"$(stat -c %%a \"$0\")\" \"$proc\" > %s\n"
                "# stand-in\n" % os.path.join(self.records, tag)).encode()

    @staticmethod
    def started_at(record):
        """When the recorded installer was started, on the boot-time clock
        (the kernel's own count, however late the script itself ran)."""
        start_ticks = int(record.rsplit(")", 1)[1].split()[19])
        return start_ticks / os.sysconf("SC_CLK_TCK")

    def record(self, tag):
        path = os.path.join(self.records, tag)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def close(self):
        self.shell.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class Signer:
    """Signatures by minisign, served where the shell fetches them."""

    def __init__(self, work):
        self.work = work
        self.served = os.path.join(os.environ["KELMO_E2E_WWW"], "any", "api", "desktop", "updates")
        os.makedirs(self.served, exist_ok=True)

    def sign(self, file_name, data, key=SECRET_KEY, extra=()):
        """The signature text of DATA stored as FILE_NAME."""
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, file_name)
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig"] + list(extra),
                       check=True, capture_output=True, timeout=30)
        with open(path + ".minisig") as f:
            return f.read()

    def serve(self, name, signature):
        with open(os.path.join(self.served, name + ".minisig"), "w") as f:
            f.write(signature)

    def serve_late(self, name, signature, delay_ms):
        """Serves the signature only after DELAY_MS, as a slow service would."""
        mock.route("/api/desktop/updates/%s.minisig" % name,
                   {"status": 200, "body": signature, "delay_ms": delay_ms, "content_type": "text/plain"})

    def other_key(self):
        pub, key = os.path.join(self.work, "other.pub"), os.path.join(self.work, "other.key")
        if not os.path.exists(key):
            subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True, timeout=30)
        return key


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        mock.reset()
        cls.ui = UpdateShell(cls)
        cls.work = tempfile.mkdtemp(prefix="kelmo-update-sign-")
        cls.signer = Signer(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.ui.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_1_before_any_begin_chunk_and_install_have_no_download(self):
        answers, events = self.ui.run(("kelmo_update_chunk", {"data": "YWJj"}), ("kelmo_update_install", {}))
        self.assertEqual(answers, [err("no download in progress")] * 2)
        self.assertEqual(events, [])

    def test_names(self):
        cases = [
            ("../../My Setup.EXE", ok(self.ui.file("MySetup.EXE"))),
            ("...app.deb...", ok(self.ui.file("app.deb"))),
            ("C:\\Users\\x\\tool.MSI", ok(self.ui.file("tool.MSI"))),
            ("report.pdf", err("unsupported installer kind")),
            ("///", err("bad installer name")),
            ("...", err("bad installer name")),
            ("a" * 124 + ".deb", ok(self.ui.file("a" * 124 + ".deb"))),
            ("a" * 125 + ".deb", err("bad installer name")),
        ]
        answers, _ = self.ui.run(*[("kelmo_update_begin", {"filename": name}) for name, _ in cases])
        for (name, expected), got in zip(cases, answers):
            with self.subTest(filename=name):
                self.assertEqual(got, expected)
        self.assertTrue(os.path.isfile(self.ui.file("MySetup.EXE")))
        self.assertEqual(stat.S_IMODE(os.lstat(self.ui.download_dir()).st_mode), 0o700)

    def test_arguments_of_the_wrong_kind_are_the_framework_errors(self):
        cases = [
            ("kelmo_update_begin", {}, "filename"),
            ("kelmo_update_begin", {"filename": "a.deb", "total": -1}, "total"),
            ("kelmo_update_begin", {"filename": "a.deb", "total": 1.5}, "total"),
            ("kelmo_update_chunk", {"data": 5}, "data"),
        ]
        answers, _ = self.ui.run(*[(name, args) for name, args, _ in cases])
        for (name, args, key), got in zip(cases, answers):
            with self.subTest(command=name, args=args):
                self.assertFalse(got["ok"])
                self.assertIn(key, got["error"])
                self.assertIn(name, got["error"])

    def test_chunks_decode_leniently(self):
        cases = [
            ("YWJj", b"abc"),
            ("YQ==", b"a"),
            ("YQ", b"a"),
            ("YQ==junk", b"a"),
            ("Y", b""),
            ("YW Jj\n", b"abc"),
            ("", b""),
            ("YWJj-", None),
            ("YW_j", None),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                answers, events = self.ui.run(("kelmo_update_begin", {"filename": "chunk.deb"}),
                                              ("kelmo_update_chunk", {"data": data}))
                if expected is None:
                    self.assertEqual(answers[1], err("bad base64"))
                    self.assertEqual(events, [])
                    expected = b""
                else:
                    self.assertEqual(answers[1], ok(len(expected)))
                    self.assertEqual(events, [{"received": len(expected), "total": 0, "percent": -1}])
                with open(self.ui.file("chunk.deb"), "rb") as f:
                    self.assertEqual(f.read(), expected)

    def test_a_second_begin_empties_the_same_name_and_leaves_another(self):
        answers, _ = self.ui.run(("kelmo_update_begin", {"filename": "first.deb"}),
                                 ("kelmo_update_chunk", {"data": "YWJj"}),
                                 ("kelmo_update_begin", {"filename": "first.deb"}))
        self.assertEqual(answers[1], ok(3))
        self.assertEqual(os.path.getsize(self.ui.file("first.deb")), 0)
        answers, _ = self.ui.run(("kelmo_update_chunk", {"data": "YWJj"}),
                                 ("kelmo_update_begin", {"filename": "second.deb"}),
                                 ("kelmo_update_chunk", {"data": "ZGVm"}),
                                 ("kelmo_update_chunk", {"data": "Zw"}))
        self.assertEqual([a["value"] for a in answers], [3, self.ui.file("second.deb"), 3, 4])
        with open(self.ui.file("first.deb"), "rb") as f:
            self.assertEqual(f.read(), b"abc")
        with open(self.ui.file("second.deb"), "rb") as f:
            self.assertEqual(f.read(), b"defg")

    def test_progress_events_as_the_page_receives_them(self):
        _, events = self.ui.run(("kelmo_update_begin", {"filename": "p.deb"}),
                                ("kelmo_update_chunk", {"data": "YQ"}),
                                ("kelmo_update_chunk", {"data": ""}),
                                ("kelmo_update_begin", {"filename": "p.deb", "total": 200}),
                                ("kelmo_update_chunk", {"data": "YQ"}),
                                ("kelmo_update_chunk", {"data": b64(b"x" * 98)}),
                                ("kelmo_update_begin", {"filename": "p.deb", "total": 3}),
                                ("kelmo_update_chunk", {"data": b64(b"ab")}),
                                ("kelmo_update_chunk", {"data": b64(b"cde")}))
        self.assertEqual(events, [
            {"received": 1, "total": 0, "percent": -1},
            {"received": 1, "total": 0, "percent": -1},
            {"received": 1, "total": 200, "percent": 1},
            {"received": 99, "total": 200, "percent": 50},
            {"received": 2, "total": 3, "percent": 67},
            {"received": 5, "total": 3, "percent": 100},
        ])
        # The payload reaches the page with its members in their order.
        self.assertEqual([list(e) for e in events], [["received", "total", "percent"]] * 6)

    def test_install_checks_the_size(self):
        answers = self.ui.download("short.deb", b"x" * 999, total=1000)
        self.assertEqual(answers[-1], ok(999))
        self.assertEqual(self.ui.one("kelmo_update_install"), err("size mismatch"))

        self.ui.download("cut.deb", b"abcdef")
        os.truncate(self.ui.file("cut.deb"), 2)
        self.assertEqual(self.ui.one("kelmo_update_install"), err("incomplete download"))

        self.ui.run(("kelmo_update_begin", {"filename": "empty.deb"}))
        self.assertEqual(self.ui.one("kelmo_update_install"), err("incomplete download"))

    @unittest.skipUnless(KEYS_SET and SECRET_KEY, "the build trusts no test key")
    def test_installers_that_fail_verification_are_never_started(self):
        def flipped(name, data):
            self.signer.serve(name, self.signer.sign(name, data))
            # A letter of the closing comment, so that the script would still
            # run and record itself.
            return data[:-3] + bytes([data[-3] ^ 1]) + data[-2:]

        def tampered(name, data):
            lines = self.signer.sign(name, data).split("\n")
            lines[2] += "x"
            self.signer.serve(name, "\n".join(lines))
            return data

        def plain(sign):
            def prepare(name, data):
                self.signer.serve(name, sign(name, data))
                return data
            return prepare

        cases = [
            ("legacy", plain(lambda n, d: self.signer.sign(n, d, extra=["-l"])), "installer signature invalid"),
            ("flipped", flipped, "installer signature invalid"),
            ("untrusted", plain(lambda n, d: self.signer.sign(n, d, key=self.signer.other_key())),
             "installer signature by an untrusted key"),
            ("tampered", tampered, "installer signature invalid"),
            ("othername", plain(lambda n, d: self.signer.sign("other.AppImage", d)),
             "installer signature for another file"),
            ("unserved", lambda n, d: d, "installer signature missing"),
        ]
        for tag, prepare, error in cases:
            with self.subTest(case=tag):
                name = tag + ".AppImage"
                data = prepare(name, self.ui.installer_script(tag))
                answers = self.ui.download(name, data, total=len(data))
                self.assertEqual(answers[-1], ok(len(data)))
                self.assertEqual(self.ui.one("kelmo_update_install"), err(error))
        # Long enough for an installer to have run and for an exit thread to
        # have ended the shell.
        time.sleep(1.5)
        for tag, _, _ in cases:
            self.assertIsNone(self.ui.record(tag), "%s was started" % tag)
            self.assertEqual(stat.S_IMODE(os.stat(self.ui.file(tag + ".AppImage")).st_mode) & 0o111, 0)
        self.assertIsNone(self.ui.shell.process.poll(), "the shell ended")
        self.assertEqual(self.ui.one("kelmo_update_begin", {"filename": "still.deb"}), ok(self.ui.file("still.deb")))

    @unittest.skipUnless(KEYS_SET and SECRET_KEY, "the build trusts no test key")
    def test_a_chunk_while_the_signature_is_fetched_is_answered_and_stops_the_start(self):
        # The service takes its time with the signature; meanwhile the page's
        # next command is answered at once. It makes the download longer than
        # the size that was checked, so the copy that would be verified is not
        # made and nothing is started.
        name = "grown.AppImage"
        data = self.ui.installer_script("grown")
        self.signer.serve_late(name, self.signer.sign(name, data), 1500)
        self.ui.download(name, data)
        got = self.ui.run_full(("kelmo_update_install", {}, "nowait"), ("kelmo_update_chunk", {"data": "YWJj"}))
        self.assertEqual(got["settled"], [1, 0], "the install held up the next command")
        self.assertEqual(got["results"], [err("incomplete download"), ok(len(data) + 3)])
        time.sleep(1.2)
        self.assertIsNone(self.ui.record("grown"), "the installer was started")
        self.assertIsNone(self.ui.shell.process.poll(), "the shell ended")

    @unittest.skipIf(KEYS_SET, "the build trusts a key")
    def test_without_trusted_keys_every_install_is_refused_and_nothing_is_started(self):
        self.ui.stand_in("xdg-open", "#!/bin/sh\n: > %s\n" % os.path.join(self.ui.records, "xdg-open"))
        # Even a signature the service serves changes nothing.
        self.signer.serve("signed.AppImage", "untrusted comment: x\nRWQ\n")
        for tag, name in (("any", "any.deb"), ("unsigned", "unsigned.AppImage"), ("signed", "signed.AppImage")):
            with self.subTest(installer=name):
                data = self.ui.installer_script(tag)
                self.assertEqual(self.ui.download(name, data)[-1], ok(len(data)))
                self.assertEqual(self.ui.one("kelmo_update_install"), err("installer not verifiable: no trusted keys"))
        # Long enough for an installer to have run and for an exit thread to
        # have ended the shell.
        time.sleep(1.5)
        for tag in ("any", "unsigned", "signed", "xdg-open"):
            self.assertIsNone(self.ui.record(tag), "%s was started" % tag)
        self.assertIsNone(self.ui.shell.process.poll(), "the shell ended")


@unittest.skipUnless(KEYS_SET and SECRET_KEY, "the build trusts no test key")
class Install(unittest.TestCase):
    def setUp(self):
        mock.reset()
        self.work = tempfile.mkdtemp(prefix="kelmo-update-sign-")
        self.signer = Signer(self.work)
        self.ui = UpdateShell(self)

    def tearDown(self):
        self.ui.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def install(self, name, data, meanwhile=None):
        """Sends a signed installer in three chunks, installs it and waits
        for the shell to end; gives the answer and the time of the end.
        With MEANWHILE, the signature comes late and those steps are sent
        while it is awaited; they must be answered first."""
        signature = self.signer.sign(name, data)
        if meanwhile:
            self.signer.serve_late(name, signature, 1500)
        else:
            self.signer.serve(name, signature)
        answers = self.ui.download(name, data, total=len(data), chunks=3)
        self.assertEqual(answers[-1], ok(len(data)))
        got = self.ui.run_full(("kelmo_update_install", {}, "nowait"), *(meanwhile or []))
        self.assertEqual(got["settled"], list(range(1, len(got["results"]))) + [0])
        for result in got["results"][1:]:
            self.assertTrue(result["ok"], result)
        answer = got["results"][0]
        code = self.ui.shell.wait(timeout=15)
        ended = time.clock_gettime(time.CLOCK_BOOTTIME)
        self.assertEqual(code, 0)
        return answer, ended

    def started_copy(self, answer, name):
        """The path the install answered: a file of its own in a private
        directory of the download directory, never the download file."""
        self.assertTrue(answer["ok"], answer)
        path = answer["value"]
        folder = os.path.dirname(path)
        self.assertEqual(os.path.dirname(folder), self.ui.download_dir())
        self.assertEqual(os.path.basename(path), name)
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)
        self.assertFalse(os.path.samefile(path, self.ui.file(name)))
        return path

    def test_an_appimage_is_copied_started_read_only_and_the_shell_ends_about_900_ms_later(self):
        # A new download of the same name begun while the signature is
        # fetched does not change what gets started: a copy of the file that
        # was checked.
        name = "Kelmo-2.0.AppImage"
        data = self.ui.installer_script("appimage")
        answer, ended = self.install(name, data, meanwhile=[
            ("kelmo_update_begin", {"filename": name}), ("kelmo_update_chunk", {"data": "YWJj"})])
        path = self.started_copy(answer, name)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        record = self.ui.record("appimage")
        self.assertIsNotNone(record, "the installer did not run")
        self.assertEqual(record.split()[0], "500")
        started = self.ui.started_at(record)
        self.assertGreater(ended - started, 0.8)
        self.assertLess(ended - started, 3.0)

    def test_a_deb_copy_is_handed_to_xdg_open(self):
        self.ui.stand_in("xdg-open", "#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" > %s\n"
                         % os.path.join(self.ui.records, "xdg-open"))
        name = "kelmo_2.0_amd64.deb"
        data = b"!<arch>\n" + os.urandom(3000)
        answer, _ = self.install(name, data)
        path = self.started_copy(answer, name)
        e2e.wait_until(lambda: self.ui.record("xdg-open") is not None, timeout=5, what="xdg-open ran")
        self.assertEqual(self.ui.record("xdg-open").splitlines(), ["1", path])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o400)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_commands_right_after_the_answer_never_reach_what_was_started(self):
        # The started program reads its file a little later, as a package
        # installer does: here, once the test lets it, after the page has
        # sent a begin of the same name and an unsigned chunk (or the chunk
        # alone) right after the install's answer. It must read the signed
        # bytes all the same.
        unsigned = b"# unsigned\n"
        cases = [(kind, begin) for kind in ("deb", "AppImage") for begin in (True, False)]
        for n, (kind, begin) in enumerate(cases):
            with self.subTest(kind=kind, begin=begin):
                if n > 0:
                    self.ui.close()
                    mock.reset()
                    self.ui = UpdateShell(self)
                go, seen, read = (os.path.join(self.ui.records, f) for f in ("go", "seen", "read"))
                argument = '"$1"' if kind == "deb" else '"$0"'
                reader = ("#!/bin/sh\nn=0\nwhile [ ! -e %s ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                          "cat %s > %s.part && mv %s.part %s\nprintf '%%s' %s > %s\n"
                          % (go, argument, read, read, read, argument, seen))
                if kind == "deb":
                    name = "kelmo_2.0_amd64.deb"
                    data = b"!<arch>\n" + os.urandom(3000)
                    self.ui.stand_in("xdg-open", reader)
                else:
                    name = "Kelmo-2.0.AppImage"
                    data = reader.encode()
                self.signer.serve(name, self.signer.sign(name, data))
                self.assertEqual(self.ui.download(name, data, total=len(data), chunks=3)[-1], ok(len(data)))
                steps = [("kelmo_update_install", {})]
                if begin:
                    steps.append(("kelmo_update_begin", {"filename": name}))
                steps.append(("kelmo_update_chunk", {"data": b64(unsigned)}))
                answers, _ = self.ui.run(*steps)
                path = self.started_copy(answers[0], name)
                self.assertEqual(answers[1:], ([ok(self.ui.file(name))] if begin else [])
                                 + [ok(len(unsigned) + (0 if begin else len(data)))])
                self.assertEqual(self.ui.shell.wait(timeout=15), 0)
                open(go, "w").close()
                e2e.wait_until(lambda: os.path.exists(seen), timeout=30, what="the started program read its file")
                with open(seen) as f:
                    self.assertEqual(f.read(), path)
                with open(read, "rb") as f:
                    self.assertEqual(f.read(), data)


if __name__ == "__main__":
    e2e.main()

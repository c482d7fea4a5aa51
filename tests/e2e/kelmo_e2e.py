"""Helpers for end-to-end tests that run inside the harness.

A test file ends with `kelmo_e2e.main()`: run outside the harness, it starts
the harness with the same command line and runs inside it; inside, it runs
the file's unittest cases. Tests then use `mock` (the mock service's control
socket), `run`/`start` (programs inside, with their output captured), `X`
helpers (windows, focus, screenshots) and the service addresses below.
"""

import base64
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness")
SKIP_STATUS = 77


def inside():
    return "KELMO_E2E_CONTROL" in os.environ


def main():
    """Runs the calling test file's cases inside the harness."""
    if not inside():
        os.execv(HARNESS, [HARNESS, "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:])
    unittest.main(module="__main__")


def _host_of(url):
    return urllib.parse.urlsplit(url).hostname


# Service addresses, from the build's settings that ctest passes in.
SERVICE_BASE_URL = os.environ.get("KELMO_SERVICE_BASE_URL", "")
SERVICE_DOMAIN = os.environ.get("KELMO_SERVICE_DOMAIN", "")
SECOND_SERVICE_ORIGIN = os.environ.get("KELMO_SECOND_SERVICE_ORIGIN", "")
BASE_HOST = _host_of(SERVICE_BASE_URL) if SERVICE_BASE_URL else ""
SECOND_HOST = _host_of(SECOND_SERVICE_ORIGIN) if SECOND_SERVICE_ORIGIN else ""
SUB_HOST = "sub." + SERVICE_DOMAIN
FOREIGN_HOST = os.environ.get("KELMO_E2E_FOREIGN_HOST", "foreign.example")
# The mock also answers https on this port, for addresses that name one.
ALT_HTTPS_PORT = 8443
ARTIFACTS = os.environ.get("KELMO_E2E_ARTIFACTS") or os.path.join(os.environ.get("KELMO_E2E_DIR", "/tmp"), "artifacts")

# The display the harness gives (KELMO_E2E_DISPLAY): X11 (Xvfb with openbox)
# or Wayland (a headless weston, at the output scale KELMO_E2E_SCALE). The
# screen is 1920 by 1080 logical pixels on both.
WAYLAND = os.environ.get("KELMO_E2E_DISPLAY", "x11") == "wayland"
SCALE = int(os.environ.get("KELMO_E2E_SCALE", "1"))
SCREEN = (1920, 1080)


def x11_only(test):
    """Marks a test that looks at windows through X11 tools (xdotool, xprop):
    a Wayland compositor shows its windows to no other client."""
    return unittest.skipIf(WAYLAND, "looks at windows through X11 tools, which have no Wayland counterpart")(test)

# A page script that posts a value to the mock's report endpoint of its own
# origin; pages include it with <script> and call report(value).
REPORT_SCRIPT = """
function report(value) {
  return fetch('/__report', {method: 'POST', headers: {'content-type': 'application/json'},
                             body: JSON.stringify(value)});
}
"""


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout):
        super().__init__("mock", timeout=timeout)
        self._path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self._path)


class Mock:
    """The mock service's control API."""

    def __init__(self, path=None):
        self.path = path or os.environ["KELMO_E2E_CONTROL"]

    def _call(self, method, target, value=None, timeout=30):
        conn = _UnixConnection(self.path, timeout)
        try:
            body = json.dumps(value).encode("utf-8") if value is not None else None
            headers = {"content-type": "application/json"} if body is not None else {}
            conn.request(method, target, body=body, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            if reply.status != 200:
                raise RuntimeError("mock control %s %s: %d %s" % (method, target, reply.status, data[:200]))
            return json.loads(data)
        finally:
            conn.close()

    def reset(self):
        self._call("POST", "/reset", {})

    def page(self, path, body, host=None, content_type=None):
        """Serves BODY (text or bytes) at PATH, on HOST or on every host."""
        value = {"path": path, "host": host, "content_type": content_type}
        if isinstance(body, bytes):
            value["body_b64"] = base64.b64encode(body).decode("ascii")
        else:
            value["body"] = body
        self._call("POST", "/page", value)

    def route(self, path, *responses, method=None, host=None):
        """Scripts the answers to PATH: one per request, the last repeating.
        Each is a dict: status, headers, body or json, content_type, delay_ms,
        trickle_bytes, trickle_ms. No answers removes the script."""
        self._call("POST", "/route", {"path": path, "method": method, "host": host, "responses": list(responses)})

    def account(self, user_id, refresh_token):
        """Makes the service accept REFRESH_TOKEN for USER_ID."""
        self._call("POST", "/account", {"user_id": user_id, "refresh_token": refresh_token})

    def tokens(self):
        return self._call("GET", "/tokens")

    def requests(self, path=None, since=0):
        """Requests seen, oldest first; only those for PATH when given."""
        found = self._call("GET", "/requests?since=%d" % since)
        return [r for r in found if path is None or r["path"] == path]

    def reports(self, since=0):
        return self._call("GET", "/reports?since=%d" % since)

    def wait_report(self, match=None, timeout=10.0, since=0):
        """The first report after SINCE for which MATCH (a function of the
        report's parsed JSON) holds; fails the test after TIMEOUT seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            found = self._call("GET", "/reports?since=%d&wait_ms=%d" % (since, max(0, int(left * 1000))),
                               timeout=left + 5)
            for r in found:
                if match is None or match(r["json"]):
                    return r
                since = r["seq"]
            if time.monotonic() >= deadline:
                raise AssertionError("no matching report from a page within %.1f s" % timeout)


mock = Mock() if inside() else None


class Program:
    """A program started inside the harness; its output goes to files so that
    tests can read it, and grep it for secrets, after it ends."""

    def __init__(self, argv, env=None, name=None):
        self.name = name or os.path.basename(argv[0])
        os.makedirs(ARTIFACTS, exist_ok=True)
        stamp = "%s-%d" % (self.name, time.monotonic_ns())
        self.stdout_path = os.path.join(ARTIFACTS, stamp + ".out")
        self.stderr_path = os.path.join(ARTIFACTS, stamp + ".err")
        full_env = dict(os.environ)
        full_env.update(env or {})
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(argv, env=full_env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.pid = self.process.pid

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_output(self, text, timeout=10.0):
        """Waits until TEXT appears on the program's standard output."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout():
                return
            if self.process.poll() is not None and text not in self.stdout():
                raise AssertionError("%s exited with %s before printing %r; stderr: %s"
                                     % (self.name, self.process.returncode, text, self.stderr()[-2000:]))
            time.sleep(0.02)
        raise AssertionError("%s printed no %r within %.1f s" % (self.name, text, timeout))

    def wait(self, timeout=30.0):
        return self.process.wait(timeout)

    def stop(self, timeout=5.0):
        """Ends the program (TERM, then KILL) and gives its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start(argv, env=None, name=None):
    return Program(argv, env=env, name=name)


def run(argv, env=None, timeout=30.0, input=None):
    """Runs a program to its end; gives the CompletedProcess with text output."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(argv, env=full_env, input=input, capture_output=True, text=True, timeout=timeout)


# X: windows, focus and screenshots.

def _x(*argv):
    done = run(list(argv), timeout=15)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), done.stderr.strip()))
    return done.stdout


def find_windows(name=None, pid=None, timeout=10.0):
    """Ids of the visible windows whose title matches NAME (a regular
    expression) or that belong to PID, waiting until there is one."""
    argv = ["xdotool", "search", "--onlyvisible"]
    argv += ["--pid", str(pid)] if pid is not None else ["--name", name or "."]
    deadline = time.monotonic() + timeout
    while True:
        done = run(argv, timeout=15)
        ids = [int(w) for w in done.stdout.split()]
        if ids or time.monotonic() >= deadline:
            if not ids:
                raise AssertionError("no window for %s within %.1f s" % (name or pid, timeout))
            return ids
        time.sleep(0.05)


def window_property(window, prop):
    return _x("xprop", "-id", str(window), prop)


def window_state(window):
    """The window's _NET_WM_STATE atoms, such as _NET_WM_STATE_MAXIMIZED_VERT."""
    text = window_property(window, "_NET_WM_STATE")
    if "=" not in text:
        return set()
    return {a.strip() for a in text.split("=", 1)[1].split(",") if a.strip()}


def window_geometry(window):
    """(x, y, width, height) of the window as xdotool reports it."""
    values = {}
    for line in _x("xdotool", "getwindowgeometry", "--shell", str(window)).split():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def active_window():
    return int(_x("xdotool", "getactivewindow").strip())


def focus(window):
    """Gives WINDOW the focus through the window manager, as a click would."""
    _x("xdotool", "windowactivate", "--sync", str(window))


def wait_until(condition, timeout=5.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            raise AssertionError("%s not met within %.1f s" % (what, timeout))
        time.sleep(0.05)


def act_until_report(act, match, timeout=30.0, every=2.0, since=0):
    """Does ACT (a click, a key press: an input a page may miss when it comes
    too early) again every EVERY seconds until a page posts a report for
    which MATCH holds; gives that report, or fails after TIMEOUT."""
    deadline = time.monotonic() + timeout
    while True:
        act()
        left = deadline - time.monotonic()
        try:
            return mock.wait_report(match, timeout=max(0.0, min(every, left)), since=since)
        except AssertionError:
            if time.monotonic() >= deadline:
                raise AssertionError("no matching report from a page within %.1f s of repeated input" % timeout)


def screenshot(name):
    """Saves the whole screen as ARTIFACTS/NAME.png and gives its path."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    if WAYLAND:
        # weston-screenshooter writes wayland-screenshot-<time>.png into its
        # working folder; a folder of its own for each shot finds it.
        folder = tempfile.mkdtemp(dir=ARTIFACTS)
        done = subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True, text=True, timeout=30)
        shots = [f for f in os.listdir(folder) if f.endswith(".png")]
        if done.returncode != 0 or len(shots) != 1:
            raise RuntimeError("weston-screenshooter failed: %s" % done.stderr.strip())
        os.replace(os.path.join(folder, shots[0]), path)
        os.rmdir(folder)
        return path
    _x("import", "-window", "root", path)
    return path

"""What the shared sign-in's end-to-end tests share: a panel page that runs
page commands and reports their answers, a sign-in directory per test,
tokens from the mock service, and the check that no captured output holds
a secret."""

import ctypes
import json
import os
import select
import struct
import tempfile
import time
import urllib.request

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd

# Runs CALLS in order: each is [name, args], or {"all": [[name, args], ...]}
# for calls made at once. Every answer is {ok, value} or {ok: false, error}.
RUN_CALLS = """
const answers = [];
for (const entry of CALLS) {
  if (Array.isArray(entry)) {
    answers.push(await call(entry[0], entry[1]));
  } else {
    answers.push(await Promise.all(entry.all.map(([n, a]) => call(n, a))));
  }
}
await report({page: PAGE, answers: answers, cookie: document.cookie});
"""


def calls_page(page, calls, before="", after=""):
    """A page that reports PAGE-loaded with its cookies and address, runs
    BEFORE, then CALLS, reports PAGE with the answers, then runs AFTER."""
    script = ("const PAGE = %s; const CALLS = %s; await report({page: PAGE + '-loaded', href: location.href,"
              " cookie: document.cookie}); %s %s %s" % (json.dumps(page), json.dumps(calls), before, RUN_CALLS, after))
    return sd.probe_page(page + "-probe", script)


def answers_of(page, timeout=30, since=0):
    return mock.wait_report(lambda r: r.get("page") == page, timeout=timeout, since=since)["json"]["answers"]


def request_seq():
    found = mock.requests()
    return found[-1]["seq"] if found else 0


def api_requests(since=0):
    """The paths of the service API calls after SINCE, the start-up
    hand-off's refresh left out."""
    return [r["path"] for r in mock.requests(since=since)
            if r["path"].startswith("/api/") and r["path"] != "/api/auth/refresh"]


def report_seq():
    found = mock.reports()
    return found[-1]["seq"] if found else 0


def signin_dir():
    """A sign-in directory of the test's own (not yet created)."""
    return os.path.join(tempfile.mkdtemp(prefix="kelmo-e2e-signin-"), "signin")


def env(directory, shared="1", **extra):
    return sd.shell_env(KELMO_SHARED_SIGNIN=shared, KELMO_SIGNIN_DIR=directory, **extra)


def marker(directory):
    try:
        with open(os.path.join(directory, "signed-out-at")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def hold_lock(directory):
    """A live device.lock of another holder (fresh, so never stale)."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    with open(os.path.join(directory, "device.lock"), "w") as f:
        f.write("%d\n" % os.getpid())


def access_token(user_id="user-1"):
    """A live access token of the mock service for USER_ID, got the way a
    page would: an account's refresh token traded at the refresh call."""
    seed = "rt_seed_%d_%s" % (time.monotonic_ns(), user_id)
    mock.account(user_id, seed)
    request = urllib.request.Request(e2e.SERVICE_BASE_URL + "/api/auth/refresh", method="POST",
                                     data=json.dumps({"refreshToken": seed}).encode(),
                                     headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)["token"]


def ticket_for(access):
    request = urllib.request.Request(e2e.SERVICE_BASE_URL + "/api/sso/ticket", method="POST", data=b"{}",
                                     headers={"content-type": "application/json", "authorization": "Bearer " + access})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)["ticket"]


def secrets_in_use():
    """Every token and ticket the mock service knows of now."""
    found = set()
    tokens = mock.tokens()
    for table in tokens.values() if isinstance(tokens, dict) else []:
        if isinstance(table, dict):
            found.update(table.keys())
    return found


def assert_no_secret_logged(test, outputs, secrets):
    """No captured output holds any of SECRETS."""
    for text in outputs:
        for secret in secrets:
            if secret:
                test.assertNotIn(secret, text, "a log line holds a secret")


class MarkerOpens:
    """The opens of the sign-in directory and of its marker, seen through
    inotify: each check of the marker opens both."""

    IN_OPEN = 0x20

    def __init__(self, directory):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)

    def _seen(self):
        """Whether the directory or the marker was opened since the last look."""
        seen = False
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                seen = seen or name in (b"", b"signed-out-at")
                at += 16 + length

    def next_open(self, timeout):
        """Waits for the first open after this call; gives when it was seen."""
        self._seen()
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no check of the marker within %.1f s" % timeout)
            select.select([self.fd], [], [], left)
            if self._seen():
                return time.monotonic()

    def close(self):
        os.close(self.fd)

"""What the shell's end-to-end tests share: starting the real kelmo-dravik
inside the harness, probe pages that report what they see, the keyring item
of the shared record, and the sign-in log lines."""

import json
import os
import re
import subprocess
import time

import kelmo_e2e as e2e
from kelmo_e2e import mock

SHELL = os.environ["KELMO_SHELL"]
PANEL_PATH = "/app/dravik"
PANEL_ADDRESS = e2e.SERVICE_BASE_URL + "/app/dravik?standalone=1&sv=1.0.0.14"
ENGLISH_TITLE = "Dravik Industry"
PERSIAN_TITLE = "صنعتِ دراویک"
LOG_PREFIX = "[kelmo-signin] "

# Gives pages report(value) and call(name, args), which settles to
# {ok, value} or {ok: false, error} instead of throwing.
PROBE_HELPERS = e2e.REPORT_SCRIPT + """
async function call(name, args) {
  try {
    return {ok: true, value: await window.__KELMO_HOST__.invoke(name, args === undefined ? {} : args)};
  } catch (e) {
    return {ok: false, error: String(e)};
  }
}
function globals(page) {
  return {page: page, href: location.href, frame: window === window.top ? 'top' : 'inner',
          panel: window.__KL_PANEL_URL === undefined ? null : window.__KL_PANEL_URL,
          lang: window.__KL_BOOT_LANG === undefined ? null : window.__KL_BOOT_LANG,
          desktop: window.__KELMO_DESKTOP__ === true};
}
"""


def probe_page(name, body_script="", extra_html=""):
    """A page that reports its globals as NAME once loaded, then runs
    BODY_SCRIPT (inside an async function)."""
    return ("<!doctype html><html><head><meta charset='utf-8'><script>%s</script></head>"
            "<body>%s<h1>%s</h1><script>window.addEventListener('load', async () => {"
            " await report(globals(%s)); %s });</script></body></html>"
            % (PROBE_HELPERS, extra_html, name, json.dumps(name), body_script))


def shell_env(**extra):
    """The shell's environment for a case: English locale, shared sign-in
    off, and whatever the case sets; a value of None leaves the variable
    unset."""
    env = {"LANG": "en_US.UTF-8", "LC_ALL": None, "LC_MESSAGES": None, "LANGUAGE": None,
           "KELMO_SHARED_SIGNIN": "0", "ASAN_OPTIONS": "detect_leaks=0"}
    env.update(extra)
    return env


def start_shell(args=(), env=None, name="kelmo-dravik"):
    """Starts the shell through env(1), which execs it in the same process,
    so that variables can be unset as well as set."""
    argv = ["env"]
    for key, value in (env or shell_env()).items():
        if value is None:
            argv += ["-u", key]
    for key, value in (env or shell_env()).items():
        if value is not None:
            argv.append("%s=%s" % (key, value))
    return e2e.start(argv + [SHELL] + list(args), name=name)


def signin_lines(program):
    return [line[len(LOG_PREFIX):] for line in program.stderr().splitlines() if line.startswith(LOG_PREFIX)]


def wait_signin_line(program, timeout=20.0):
    """The hand-off's one log line, once written."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = signin_lines(program)
        if lines:
            return lines[0]
        if program.process.poll() is not None:
            raise AssertionError("the shell ended (%s) before its sign-in line; stderr: %s"
                                 % (program.process.returncode, program.stderr()[-2000:]))
        time.sleep(0.02)
    raise AssertionError("no sign-in line within %.1f s; stderr: %s" % (timeout, program.stderr()[-2000:]))


# The shared record's keyring item, reached as another program would.
ITEM_ATTRIBUTES = ["service", "ir.kelmo.desktop.signin", "username", "shared"]


def keyring_clear():
    subprocess.run(["secret-tool", "clear"] + ITEM_ATTRIBUTES, check=False, timeout=30)


def keyring_store(secret):
    subprocess.run(["secret-tool", "store", "--label=shared@ir.kelmo.desktop.signin:default (test)"]
                   + ITEM_ATTRIBUTES + ["target", "default", "application", "kelmo-signin-store"],
                   input=secret, text=True, check=True, timeout=30)


def keyring_secret():
    """The item's secret, or None when there is no item."""
    done = subprocess.run(["secret-tool", "lookup"] + ITEM_ATTRIBUTES, capture_output=True, text=True, timeout=30)
    return done.stdout if done.returncode == 0 and done.stdout else None


def record_json(user_id, refresh_token, updated_at=1700000000000):
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token, "updated_at": updated_at},
                      separators=(",", ":"))


def stored_refresh_token():
    secret = keyring_secret()
    return json.loads(secret)["refresh_token"] if secret else None


def shell_processes():
    """(pid, argv) of every running kelmo-dravik process, zombies left out."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if state != "Z" and os.path.realpath(exe) == os.path.realpath(SHELL):
            found.append((int(entry), argv))
    return found


def zombies_of(parent):
    """Children of PARENT that have ended and were never reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == parent:
            found.append(int(entry))
    return found


def window_title(window):
    return e2e._x("xdotool", "getwindowname", str(window)).strip()


def main_window(program, timeout=15.0):
    return e2e.find_windows(pid=program.pid, timeout=timeout)[0]


def start_sound_server(testcase):
    """A sound server with one silent capture source, so that a page's
    request for the microphone finds a device and reaches the permission
    policy. Gives the variables that point the shell at it; the server ends
    with the test."""
    import tempfile
    run_dir = tempfile.mkdtemp(prefix="pulse-")
    socket_path = os.path.join(run_dir, "native")
    with open(os.path.join(e2e.ARTIFACTS, "pulseaudio.log"), "wb") as log:
        server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % socket_path,
             "--load=module-null-source source_name=silence"],
            env=dict(os.environ, XDG_RUNTIME_DIR=run_dir, HOME=run_dir), stdout=log, stderr=subprocess.STDOUT)
    testcase.addCleanup(lambda: (server.terminate(), server.wait()))
    e2e.wait_until(lambda: os.path.exists(socket_path) or server.poll() is not None, timeout=10,
                   what="the sound server's socket")
    if server.poll() is not None:
        raise AssertionError("the sound server did not start (status %s)" % server.returncode)
    return {"PULSE_SERVER": "unix:" + socket_path}

#!/usr/bin/env python3
"""The installed shell and its desktop entry: every window tells the desktop
the entry it belongs to (the Wayland application id, the X11 WM_CLASS), the
process owns no application name on the session bus, and its GLib messages
carry the program's name from the first one on."""

import configparser
import glob
import os
import re
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import window_steps as ws

MAIN_PATH = sd.PANEL_PATH + "/main"
SECOND_PATH = sd.PANEL_PATH + "/second"
# No C library has this locale, so GTK warns while it starts, before any
# window exists: a GLib message that every run prints.
NO_SUCH_LOCALE = "xx_XX.UTF-8"


def install(prefix):
    """Installs the build into PREFIX as a package would; gives the path of
    the one desktop entry it installs."""
    done = e2e.run([os.environ["KELMO_CMAKE"], "--install", os.environ["KELMO_BUILD_DIR"], "--prefix", prefix],
                   timeout=120)
    if done.returncode != 0:
        raise AssertionError("cmake --install failed: %s" % done.stderr[-2000:])
    entries = glob.glob(os.path.join(prefix, "share", "applications", "*.desktop"))
    if len(entries) != 1:
        raise AssertionError("not one desktop entry installed: %s" % entries)
    return entries[0]


def bus_names():
    done = e2e.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"])
    if done.returncode != 0:
        raise AssertionError("cannot list the bus names: %s" % done.stderr)
    return re.findall(r'string "([^"]*)"', done.stdout)


class Identity(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_windows_name_the_installed_entry_and_nothing_is_registered(self):
        prefix = os.path.join(os.environ["KELMO_E2E_DIR"], "prefix")
        entry = install(prefix)
        entry_id = os.path.basename(entry)[:-len(".desktop")]
        keys = configparser.ConfigParser(interpolation=None)
        keys.optionxform = str
        keys.read(entry, encoding="utf-8")
        startup_class = keys["Desktop Entry"].get("StartupWMClass")
        installed_shell = os.path.join(prefix, "bin", keys["Desktop Entry"]["Exec"].split()[0])

        mock.page(MAIN_PATH, ws.steps_page("main"), host=e2e.BASE_HOST)
        mock.page(SECOND_PATH, ws.steps_page("second"), host=e2e.BASE_HOST)
        env = sd.shell_env(LANG=NO_SUCH_LOCALE)
        if e2e.WAYLAND:
            env["WAYLAND_DEBUG"] = "client"
        argv = ["env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANGUAGE"]
        argv += ["%s=%s" % kv for kv in env.items() if kv[1] is not None]
        with e2e.start(argv + [installed_shell, "https://%s%s" % (e2e.BASE_HOST, MAIN_PATH)],
                       name="installed-shell") as shell:
            mock.wait_report(lambda r: r.get("page") == "main-loaded", timeout=20)
            steps = ws.Steps("main", e2e.BASE_HOST)
            self.assertEqual(steps.call("kelmo_open_window", {"url": "https://%s%s" % (e2e.BASE_HOST, SECOND_PATH),
                                                              "label": "kelmo-battle-1", "title": "second"}),
                             {"ok": True, "value": None})
            mock.wait_report(lambda r: r.get("page") == "second-loaded", timeout=20)

            if e2e.WAYLAND:
                # Each window's toplevel is given its application id as it is
                # made.
                ids = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', shell.stderr())
                self.assertEqual(ids, [entry_id, entry_id])
            else:
                e2e.wait_until(lambda: len(ws.windows_of(shell.pid)) == 2, timeout=10, what="two windows")
                for window in ws.windows_of(shell.pid):
                    with self.subTest(window=window):
                        instance, klass = re.findall(r'"([^"]*)"', e2e.window_property(window, "WM_CLASS"))
                        # A desktop ties the window to the entry named like
                        # its class, or whose StartupWMClass is its instance.
                        self.assertEqual(instance, entry_id)
                        self.assertEqual(instance, startup_class)
                        self.assertEqual(klass.lower(), entry_id.lower())

            # Every process is a shell of its own: no application name on the
            # bus that a second start could hand its work over to.
            names = bus_names()
            self.assertNotIn(entry_id, names)
            self.assertFalse([n for n in names if n.startswith(entry_id)], names)

        stderr = shell.stderr()
        warning = "(%s:%d): Gtk-WARNING" % (entry_id, shell.pid)
        self.assertIn(warning + " **: ", stderr)
        self.assertNotIn("(process:%d)" % shell.pid, stderr)


if __name__ == "__main__":
    e2e.main()

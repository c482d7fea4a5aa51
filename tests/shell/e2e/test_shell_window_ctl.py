#!/usr/bin/env python3
"""kelmo_window_ctl in the real shell: each operation on the calling window,
and the calls it refuses. Sizes are what the page measures, on X11 and on
Wayland; states, frames, places and focus are seen through the X11 window
manager."""

import re
import time
import unittest

import kelmo_e2e as e2e
from kelmo_e2e import mock
import shell_driver as sd
import window_steps as ws

MAIN_PATH = sd.PANEL_PATH + "/main"
MAIN_ADDRESS = "https://%s%s" % (e2e.BASE_HOST, MAIN_PATH)
BATTLE_ADDRESS = "https://%s%s/battle" % (e2e.BASE_HOST, sd.PANEL_PATH)
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
NULL = {"ok": True, "value": None}
UNKNOWN = {"ok": False, "error": "kelmo_window_ctl: unknown op"}
SCREEN = e2e.SCREEN
OPS = ["size", "close", "front", "framed", "frameless", "maximize", "fullscreen"]


def start_main(env=None):
    """The shell on the main page of the steps; gives (shell, steps, window),
    the window's X11 id, or None on Wayland."""
    mock.page(MAIN_PATH, ws.steps_page("main"), host=e2e.BASE_HOST)
    mock.page(sd.PANEL_PATH + "/battle", ws.steps_page("battle"), host=e2e.BASE_HOST)
    shell = sd.start_shell([MAIN_ADDRESS], env=env)
    mock.wait_report(lambda r: r.get("page") == "main-loaded", timeout=20)
    return shell, ws.Steps("main", e2e.BASE_HOST), None if e2e.WAYLAND else sd.main_window(shell)


def wait_state(window, test, what):
    e2e.wait_until(lambda: test(e2e.window_state(window)), timeout=10, what=what)


def assert_centred(test, window):
    """The window's middle is the screen's middle, give or take its frame."""
    x, y, width, height = ws.client_geometry(window)
    test.assertLess(abs(x + width / 2 - SCREEN[0] / 2), 25, (x, y, width, height))
    test.assertLess(abs(y + height / 2 - SCREEN[1] / 2), 25, (x, y, width, height))


def min_size_and_geometry(stderr):
    """The last minimum size and the last window geometry size that the
    shell sent the Wayland compositor, from its WAYLAND_DEBUG=client log."""
    mins = re.findall(r"xdg_toplevel@\d+\.set_min_size\((\d+), (\d+)\)", stderr)
    geometries = re.findall(r"xdg_surface@\d+\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\)", stderr)
    return (tuple(map(int, mins[-1])) if mins else None, tuple(map(int, geometries[-1])) if geometries else None)


class WindowControl(unittest.TestCase):
    def setUp(self):
        mock.reset()

    def test_sizes_through_maximised_frameless_and_full_screen(self):
        # On Wayland the shell logs what it tells the compositor, to see the
        # minimum a user's drag would stop at.
        shell, steps, window = start_main(sd.shell_env(WAYLAND_DEBUG="client") if e2e.WAYLAND else None)
        with shell:
            ws.wait_inner_size(steps, ws.maximised, "maximised at start")
            if window:
                wait_state(window, lambda s: MAXIMISED <= s, "maximised at start")

            # "size" on a maximised window unmaximises first, so the size
            # takes effect; nothing given is 1280 by 800, centred.
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "size"}), NULL)
            ws.wait_inner(steps, (1280, 800))
            if window:
                wait_state(window, lambda s: not (MAXIMISED & s), "unmaximised")
                assert_centred(self, window)

            # Below the main window's minimum, the minimum.
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "size", "width": 300, "height": 200}), NULL)
            ws.wait_inner(steps, (480, 360))
            if e2e.WAYLAND:
                # The window sits at the minimum it asks of the compositor.
                minimum, geometry = min_size_and_geometry(shell.stderr())
                self.assertEqual(minimum, geometry)
            else:
                self.assertIn("minimum size: 480 by 360", e2e.window_property(window, "WM_NORMAL_HINTS"))
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "size"}), NULL)
            ws.wait_inner(steps, (1280, 800))

            # Switching the frame keeps the inner size.
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "frameless"}), NULL)
            if window:
                e2e.wait_until(lambda: ws.frame_extents(window) == (0, 0, 0, 0), timeout=10, what="no frame")
            ws.wait_inner(steps, (1280, 800))
            e2e.screenshot("window-ctl-frameless")
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "framed"}), NULL)
            if window:
                e2e.wait_until(lambda: (ws.frame_extents(window) or (0,))[2] > 0, timeout=10, what="frame back")
            ws.wait_inner(steps, (1280, 800))
            e2e.screenshot("window-ctl-framed")

            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "fullscreen"}), NULL)
            if window:
                wait_state(window, lambda s: FULLSCREEN in s, "full screen")
            ws.wait_inner(steps, SCREEN)
            e2e.screenshot("window-ctl-fullscreen")
            # Only "size" leaves full screen.
            for op in ("maximize", "framed", "front"):
                self.assertEqual(steps.call("kelmo_window_ctl", {"op": op}), NULL, op)
            time.sleep(0.5)
            self.assertEqual(ws.inner_size(steps), SCREEN)
            if window:
                self.assertIn(FULLSCREEN, e2e.window_state(window))
                self.assertEqual(ws.client_geometry(window), (0, 0) + SCREEN)

            # "size" on a full-screen (and maximised) window.
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "size", "width": 800, "height": 600}), NULL)
            ws.wait_inner(steps, (800, 600))
            if window:
                wait_state(window, lambda s: not ({FULLSCREEN} | MAXIMISED) & s, "out of full screen and maximised")
                assert_centred(self, window)

            # "size" while frameless.
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "frameless"}), NULL)
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "size", "width": 900, "height": 500}), NULL)
            ws.wait_inner(steps, (900, 500))
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "framed"}), NULL)
            ws.wait_inner(steps, (900, 500))

            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "maximize"}), NULL)
            ws.wait_inner_size(steps, ws.maximised, "maximised")
            if window:
                wait_state(window, lambda s: MAXIMISED <= s, "maximised")

    @e2e.x11_only
    def test_front_and_close(self):
        shell, steps, window = start_main()
        with shell:
            # "front" from behind another window, and from minimised.
            battle = steps.call("kelmo_open_window", {"url": BATTLE_ADDRESS, "label": "kelmo-battle-1",
                                                      "title": "Other"})
            self.assertEqual(battle, NULL)
            other = e2e.find_windows(name="^Other$")[0]
            e2e.focus(other)
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "front"}), NULL)
            e2e.wait_until(lambda: e2e.active_window() == window, timeout=10, what="main window in front")
            e2e.run(["xdotool", "windowminimize", "--sync", str(window)])
            wait_state(window, lambda s: "_NET_WM_STATE_HIDDEN" in s, "minimised")
            self.assertEqual(steps.call("kelmo_window_ctl", {"op": "front"}, timeout=30), NULL)
            wait_state(window, lambda s: "_NET_WM_STATE_HIDDEN" not in s, "shown again")
            e2e.wait_until(lambda: e2e.active_window() == window, timeout=10, what="focused again")

            # The page goes with its window, so its answer may never come.
            steps.send("kelmo_window_ctl", {"op": "close"})
            # While a window goes, a search of the windows can come back
            # empty, so the whole set is waited for.
            e2e.wait_until(lambda: ws.windows_of(shell.pid) == {other}, timeout=10,
                           what="main window closed, the other one left")
            self.assertIsNone(shell.process.poll(), "the other window keeps the shell running")

    def test_size_rule_on_a_second_window_without_a_minimum(self):
        shell, steps, _ = start_main()
        with shell:
            self.assertEqual(steps.call("kelmo_open_window", {"url": BATTLE_ADDRESS, "label": "kelmo-battle-1",
                                                              "title": "Sized"}), NULL)
            mock.wait_report(lambda r: r.get("page") == "battle-loaded", timeout=20)
            battle = ws.Steps("battle", e2e.BASE_HOST)
            window = None if e2e.WAYLAND else e2e.find_windows(name="^Sized$")[0]
            cases = [
                ({}, (1280, 800)),
                ({"width": 100, "height": 100}, (320, 240)),
                # The fraction reaches the window system, which rounds it.
                ({"width": 1000.5, "height": 700.25}, (1001, 700)),
                ({"width": 321, "height": None}, (321, 800)),
            ]
            if not e2e.WAYLAND:
                # Far larger than the screen. On Wayland its buffers alone
                # would take hundreds of megabytes (at scale 2, gigabytes) and
                # the size is carried out no differently from the rows above.
                cases.insert(2, ({"width": 10000, "height": 9000}, (7680, 4320)))
            for args, size in cases:
                with self.subTest(args=args):
                    self.assertEqual(battle.call("kelmo_window_ctl", dict(args, op="size")), NULL)
                    ws.wait_inner(battle, size)
                    if window and size[0] <= SCREEN[0] and size[1] <= SCREEN[1]:
                        assert_centred(self, window)
            if e2e.WAYLAND:
                return
            # "close" closes the calling window only.
            main = sd.main_window(shell)
            battle.send("kelmo_window_ctl", {"op": "close"})
            e2e.wait_until(lambda: ws.windows_of(shell.pid) == {main}, timeout=10,
                           what="second window closed, the main one left")
            self.assertIsNone(shell.process.poll())

    def test_refused_calls_change_nothing(self):
        shell, steps, window = start_main()
        with shell:
            inner = ws.wait_inner_size(steps, ws.maximised, "maximised at start")
            if window:
                wait_state(window, lambda s: MAXIMISED <= s, "maximised at start")
                before = (e2e.window_state(window), e2e.window_geometry(window), ws.frame_extents(window))
            for op in ["Size", "FULLSCREEN", "minimize", "", " size", "close\u0000"]:
                with self.subTest(op=op):
                    self.assertEqual(steps.call("kelmo_window_ctl", {"op": op, "width": 500}), UNKNOWN)
            # Every argument is read for every operation, so a mistyped
            # width refuses even "close" and an unknown op.
            for op in OPS + ["minimize"]:
                with self.subTest(op=op, width="string"):
                    got = steps.call("kelmo_window_ctl", {"op": op, "width": "800"})
                    self.assertFalse(got["ok"])
                    self.assertIn("`width`", got["error"])
                    self.assertIn("kelmo_window_ctl", got["error"])
            for args in [{}, {"op": None}, {"op": 5}, {"op": "size", "height": "600"}, "bytes"]:
                with self.subTest(args=args):
                    got = steps.call("kelmo_window_ctl", args)
                    self.assertFalse(got["ok"])
                    self.assertIn("height" if isinstance(args, dict) and "height" in args else "op", got["error"])
            self.assertIsNone(shell.process.poll(), "still running")
            self.assertEqual(ws.inner_size(steps), inner)
            if window:
                after = (e2e.window_state(window), e2e.window_geometry(window), ws.frame_extents(window))
                self.assertEqual(after, before)


if __name__ == "__main__":
    e2e.main()

// The sign-out watch: when another shell (or the command line) signs out
// everywhere, this shell's main window clears its website data and loads
// its start address again, where the service shows its sign-in screen.
//
// Two triggers run the same check: a watcher thread every
// SIGNOUT_WATCH_PERIOD, and the main window gaining the input focus. The
// check reads only the signed-out-at marker: no lock, no keyring, no
// network.
#pragma once

#include <chrono>
#include <string>

#include "host/window.h"

namespace shell {

inline constexpr std::chrono::milliseconds SIGNOUT_WATCH_PERIOD{1500};

// What one trigger works on: the main window, and the start address the
// setup step was given (never the hand-off's address with its ticket).
struct SignoutWatch {
    host::WindowHandle window;
    std::string start_url;
};

// When the marker's stamp is newer than last_seen_signout: takes it, logs,
// clears the window's website data and navigates to the start address,
// giving whether the navigation was accepted. Otherwise gives whether the
// window's current address can still be queried. Any thread; on the main
// thread every request is carried out at once.
bool check_signed_out_elsewhere(const SignoutWatch& watch);

// The watcher thread's body: sleeps SIGNOUT_WATCH_PERIOD on the monotonic
// clock, checks, and ends when a check gives false (the window is gone).
void run_signout_watcher(SignoutWatch watch);

// The main window's event listener: a check on every focus gain, its result
// ignored. Main thread.
void on_main_window_event(const SignoutWatch& watch, const host::WindowEvent& event);

// Installs both triggers on the main window when shared sign-in is on (read
// now); with it off, neither exists for the life of the process. A watcher
// thread that cannot be started stops the process.
void install_signout_watch(const host::WindowHandle& main_window, const std::string& start_url);

}  // namespace shell

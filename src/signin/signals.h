// SIGTERM, SIGINT and SIGHUP: never the signal's default action while this
// process holds device.lock, which would leave the lock to every other shell
// until it goes stale.
//
// The handler itself only writes the signal's number into a pipe; a thread
// of its own reads it and does the work (removing held locks, asking the
// shell to end), where locks and ordinary calls are safe. No signal is
// blocked anywhere, so the programs the shell starts (and the webview's own
// helper processes) inherit the usual signal mask.
#pragma once

#include <functional>

namespace shell {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP (a signal that the
// process was started ignoring stays ignored) and starts the thread that acts
// on them. Without a quit request (see on_end_signal), a signal removes every
// device.lock the process still holds (only files still its own) and then
// ends the process by that signal. Call once, early, before any lock is
// taken.
void watch_end_signals();

// From now on the first of those signals calls `quit` (on the watching
// thread) instead, so that the shell ends through its normal exit path; a
// signal after that ends the process at once as above.
void on_end_signal(std::function<void()> quit);

}  // namespace shell

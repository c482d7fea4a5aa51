// The sign-in command-line modes: "--kelmo-signin-state" prints whether the
// shared sign-in holds a record, "--kelmo-signout" signs out of every shell.
// Each prints one line and ends the process before anything of the window
// part is loaded. Neither looks at KELMO_SHARED_SIGNIN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "signin/context.h"

namespace shell {

enum class SigninMode { None, State, Signout };

// The mode asked for by the arguments, the program path at position 0
// included. An argument counts only when it equals an option byte for byte;
// the state mode wins when both are given.
SigninMode scan_signin_mode(const std::vector<std::string>& args);

// The line of each mode for its outcome, line feed included.
std::string signin_state_line(bool signed_in);
std::string signout_line(const tl::expected<bool, signin::SigninFailure>& outcome);

// "shared sign-in: signed in" or "… signed out" on standard output (a
// keyring error reads as signed out); exit code 0, or 2 when the line cannot
// be written (a line on standard error then says so).
[[noreturn]] void print_signin_state();

// Signs out everywhere; "shared sign-in: signed out (record removed|no
// record)" on standard output and exit code 0, or "shared sign-in: sign-out
// failed (<word>)" on standard error and exit code 2. A sign-out line that
// cannot be written gives exit code 2 as well. On SIGTERM, SIGINT or SIGHUP
// the lock is removed before the process ends by the signal.
[[noreturn]] void signout_from_cli();

}  // namespace shell

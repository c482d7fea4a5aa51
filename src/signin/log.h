// The sign-in log line, shared by the start-up hand-off, the page commands
// and the sign-out watch.
#pragma once

#include <string_view>

namespace shell {

// Writes "[kelmo-signin] " + message + "\n" to standard error with one
// write, so that lines of several threads or processes never interleave.
// Callers pass fixed words only: never a token, a ticket, an address or an
// error text of the keyring or the service.
void log_signin(std::string_view message);

}  // namespace shell

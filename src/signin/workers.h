// The blocking work of the page sign-in commands: the mint, adopt and
// forget workers, and the sign-in log line they write.
//
// Each worker builds its own sign-in context, runs on a thread of the host's
// blocking pool (never the event-loop thread), writes exactly one log line
// and gives true, false (forget: there was no record) or the failure. No
// line holds a token, a ticket or an error text of the keyring or service.
#pragma once

#include "signin/log.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "signin/context.h"

namespace shell {

using SigninOutcome = tl::expected<bool, signin::SigninFailure>;


// True when the text is empty after trimming Unicode white space.
bool is_blank(std::string_view text);

// Turns the page's access token into a new shared record: takes device.lock,
// mints a ticket with the token as given, exchanges it and stores the
// record. Logs "mint: shared record written" or "mint: <word>". A blank
// token fails bad-token before any lock or request.
[[nodiscard]] SigninOutcome mint_worker(std::filesystem::path dir, std::string access);
// The same from a ticket the page holds (no mint call): "adopt: …" lines,
// bad-ticket for a blank ticket.
[[nodiscard]] SigninOutcome adopt_worker(std::filesystem::path dir, std::string ticket);
// Signs out everywhere: "forget: record removed", "forget: no record" or
// "forget: <word>".
[[nodiscard]] SigninOutcome forget_worker(std::filesystem::path dir);

// The workers over a context the caller built (the ones above build
// SigninContext(dir) first thing and call these). The context is dropped
// before the log line is written.
[[nodiscard]] SigninOutcome mint_with(signin::SigninContext context, std::string access);
[[nodiscard]] SigninOutcome adopt_with(signin::SigninContext context, std::string ticket);
[[nodiscard]] SigninOutcome forget_with(signin::SigninContext context);

}  // namespace shell

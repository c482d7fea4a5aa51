// The start-up hand-off of the shared sign-in: when the keyring holds the
// shared record, the main window opens on the service's session address
// with a fresh one-time ticket, so it starts signed in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// Why the hand-off fell back to the start address.
enum class StartOutcome : std::uint8_t {
    NoRecord = 0,  // the keyring holds no usable shared record
    Refused = 1,   // the service refused the refresh token or the access token
    Offline = 2,   // a service call failed otherwise
    Busy = 3,      // device.lock was not obtained
    NoVault = 4,   // the keyring failed, or the rotated token makes no valid record
};

// The word of each outcome, by index.
inline constexpr std::array<std::string_view, 5> start_outcome_words = {"no-record", "refused", "offline", "busy",
                                                                         "no-vault"};

inline std::string_view start_outcome_word(StartOutcome outcome)
{
    return start_outcome_words[static_cast<std::size_t>(outcome)];
}

// The main window's opening address for the start address: the session
// address carrying a ticket when the hand-off succeeds, otherwise a copy of
// the start address. Writes exactly one line to standard error ("start:
// off", "start: own sign-in (<word>)" or the success line); no line holds a
// token, a ticket, the session address or an error text. Sets the
// last-seen sign-out stamp from the marker when shared sign-in is on.
// Blocks for up to the lock wait and two service calls; runs on the main
// thread before any window exists. Cannot fail.
std::string start_shared_session(std::string_view start_url);

}  // namespace shell

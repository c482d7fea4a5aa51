// signed-out-at: the sign-out marker in the sign-in directory. It holds the
// time of the newest sign-out everywhere and only grows, so that every
// running shell notices a sign-out made by another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace signin {

// The marker in `dir`; 0 when it is missing, unreadable, not a regular file,
// not valid UTF-8 or not a number by parse_signed_out_at, and when the
// sign-in directory fails the checks of a shared base (see
// acquire_device_lock). Never waits on the file: a named pipe, a socket or
// a directory at the marker's name reads as 0 at once.
// Takes no lock; cannot fail.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Writes a new marker, greater than the one read just before, into `dir`
// (created when missing). The caller holds device.lock. Anything but a
// regular file at the marker's name is left as it is. Every failure is
// ignored.
void write_signed_out_at(const std::filesystem::path& dir);

// The marker's number: Unicode white space trimmed at both ends, then an
// optional '+' or '-' and at least one decimal digit, in the signed 64-bit
// range; anything else, and text that is not valid UTF-8, gives 0.
std::int64_t parse_signed_out_at(std::string_view text);

// The stamp written after `previous` at clock `now`: the greater of now and
// previous + 1, where the addition wraps (INT64_MAX + 1 gives now).
std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now);

}  // namespace signin

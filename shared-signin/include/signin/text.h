// Small text helpers shared by the sign-in library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace signin {

// The text without the Unicode white-space characters (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
// Bytes that are not valid UTF-8 are never trimmed. The result views the
// argument's bytes.
std::string_view trim_unicode_space(std::string_view text);

// The value of a run of ASCII decimal digits, negated when `negative`, or
// nothing when it lies outside the signed 64-bit range or `digits` holds
// anything but '0' to '9'. An empty run gives 0.
std::optional<std::int64_t> decimal_int64(std::string_view digits, bool negative);

}  // namespace signin

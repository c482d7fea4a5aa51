// Small text helpers shared by the sign-in library.
#pragma once

#include <string_view>

namespace signin {

// The text without the Unicode white-space characters (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
// Bytes that are not valid UTF-8 are never trimmed. The result views the
// argument's bytes.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace signin

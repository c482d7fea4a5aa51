// Quoting of values placed into page initialisation scripts.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Turns UTF-8 text into a double-quoted script string literal that a
// script engine reads back as exactly the same text. Quotes, backslashes,
// tab, CR, LF and NUL get their short escapes; every other character that
// is not printable (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs except
// U+0020) or that is Grapheme_Extend becomes \u{X} in lower-case hex.
// Everything else, non-ASCII letters included, is written as it stands.
//
// Example: script_literal("a\"b\u0301") == R"("a\"b\u{301}")"
// A NUL right before a digit is written \u{0}: "\0" then a digit would
// read as a legacy octal escape.
//
// Bytes that are not valid UTF-8 are written as \u{fffd}, the character a
// script engine would read in their place.
std::string script_literal(std::string_view text);

}  // namespace shell

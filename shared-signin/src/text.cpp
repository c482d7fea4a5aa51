#include "signin/text.h"

#include <limits>

namespace signin {

namespace {

bool is_ascii_space(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

// The length of the UTF-8 encoding of a non-ASCII white-space character at
// the start of `s`, or 0.
std::size_t space_prefix(std::string_view s)
{
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() >= 2 && at(0) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0))
        return 2;
    if (s.size() < 3)
        return 0;
    const unsigned a = at(0), b = at(1), c = at(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80)  // U+1680
        return 3;
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F)  // U+205F
        return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80)  // U+3000
        return 3;
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text)
{
    while (!text.empty()) {
        if (is_ascii_space(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t n = space_prefix(text);
        if (n == 0)
            break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        if (is_ascii_space(static_cast<unsigned char>(text.back()))) {
            text.remove_suffix(1);
            continue;
        }
        if (text.size() >= 2 && space_prefix(text.substr(text.size() - 2)) == 2) {
            text.remove_suffix(2);
            continue;
        }
        if (text.size() >= 3 && space_prefix(text.substr(text.size() - 3)) == 3) {
            text.remove_suffix(3);
            continue;
        }
        break;
    }
    return text;
}

std::optional<std::int64_t> decimal_int64(std::string_view digits, bool negative)
{
    // Accumulate as a negative number so that INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == min)
        return std::nullopt;
    return -value;
}

}  // namespace signin

#include "signin/env.h"
#include "signin/marker.h"
#include "signin/text.h"

#include <limits>

namespace signin {

std::int64_t parse_signed_out_at(std::string_view text)
{
    if (!is_valid_utf8(text))
        return 0;
    text = trim_unicode_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    // Accumulate as a negative number so that INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        const int digit = c - '0';
        if (value < (min + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == min)
        return 0;
    return -value;
}

std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now)
{
    const auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1u);
    return bumped > now ? bumped : now;
}

}  // namespace signin

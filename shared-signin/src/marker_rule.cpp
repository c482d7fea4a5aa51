/*
 * Parses marker text into a sign-out time, 0 when unusable, and picks the next stamp to write.
 */
#include "signin/env.h"
#include "signin/marker.h"
#include "signin/text.h"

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
    // Also catches a lone sign.
    if (text.empty())
        return 0;
    return decimal_int64(text, negative).value_or(0);
}

std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now)
{
    // Unsigned addition avoids signed overflow: INT64_MAX wraps to the minimum, so now wins;
    // otherwise the result exceeds previous even if the clock went back.
    const auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1u);
    return bumped > now ? bumped : now;
}

}  // namespace signin

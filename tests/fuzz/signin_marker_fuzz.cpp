// The number rule of the sign-out marker on any text, against a reference
// written from the rule: valid UTF-8, Unicode white space trimmed at both
// ends, one optional sign, at least one digit, the signed 64-bit range;
// everything else reads as 0.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "signin/marker.h"
#include "utf8.h"

namespace {

std::int64_t reference(std::string_view text)
{
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = fuzz::next_code_point(text, i);
        if (!cp.has_value())
            return 0;
        cps.push_back(*cp);
    }
    std::size_t first = 0, last = cps.size();
    while (first < last && fuzz::unicode_space(cps[first]))
        ++first;
    while (last > first && fuzz::unicode_space(cps[last - 1]))
        --last;
    bool negative = false;
    if (first < last && (cps[first] == U'+' || cps[first] == U'-')) {
        negative = cps[first] == U'-';
        ++first;
    }
    if (first == last)
        return 0;
    // The magnitude in unsigned arithmetic, never past 2^63, the largest
    // magnitude a signed 64-bit value has.
    const std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (std::size_t k = first; k < last; ++k) {
        if (cps[k] < U'0' || cps[k] > U'9')
            return 0;
        const std::uint64_t digit = cps[k] - U'0';
        if (magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    if (magnitude == limit)
        return 0;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int64_t got = signin::parse_signed_out_at(text);
    const std::int64_t want = reference(text);
    const std::string got_s = std::to_string(got), want_s = std::to_string(want);
    FUZZ_CHECK(got == want, {"text", text}, {"parsed", got_s}, {"reference", want_s});
    return 0;
}

// Semantic Versioning 2.0.0 (https://semver.org/): a version core of three
// numeric identifiers, an optional pre-release and optional build metadata.
#include <charconv>
#include <string>

#include "manifest/capability.h"

namespace manifest {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives true for empty text, so both callers rule out or reject an empty string before relying on
// it.
bool all_digits(std::string_view s)
{
    for (char c : s) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
bool parse_numeric(std::string_view s, uint64_t& out)
{
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return false;
    }
    // The digits are already checked, so only overflow can fail here: 18446744073709551615 is
    // accepted, 18446744073709551616 gives an error code.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a
// purely numeric identifier may not have a leading zero.
bool valid_identifiers(std::string_view s, bool pre_release)
{
    // One identifier per pass. After a trailing dot, as in "rc.", the next pass sees empty text
    // and rejects it; empty input fails the same way.
    while (true) {
        auto dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        if (id.empty()) {
            return false;
        }
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return false;
            }
        }
        // So "rc.01" fails as a pre-release while "rc.0" and "rc.01a" pass; build metadata may
        // hold "001".
        if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

tl::expected<host::SemanticVersion, std::string> parse_semantic_version(std::string_view text)
{
    auto fail = [text](std::string_view why) {
        return tl::unexpected(std::string("version \"").append(text).append("\": ").append(why));
    };
    std::string_view rest = text;
    host::SemanticVersion version;
    // Build metadata must come off first because it may contain '-': in "1.0.0+a-b" the hyphen
    // would otherwise start a pre-release. A second '+' stays in the metadata and fails the
    // character check.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build_metadata, false)) {
            return fail("bad build metadata");
        }
        rest = rest.substr(0, plus);
    }
    // The first hyphen splits, so "1.0.0-x-y" gives the pre-release "x-y".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) {
            return fail("bad pre-release");
        }
        rest = rest.substr(0, dash);
    }
    uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos) || !parse_numeric(rest.substr(0, dot), *parts[i])) {
            return fail("expected MAJOR.MINOR.PATCH in decimal without leading zeros");
        }
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
    }
    return version;
}

}  // namespace manifest

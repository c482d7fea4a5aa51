/*
 * Builds two 256-entry byte tables and implements percent-encoding and decoding of strings.
 * make_flags() assigns the encode sets and forbidden-host classes; make_stops() derives part of
 * the scanning stops from its result, so a change to the path set also moves where path scanning
 * stops. append_encoded() tests bytes against the first table, while percent_decode() uses
 * neither.
 */
#include "chars.h"

namespace weburl::detail {

namespace {

constexpr std::array<uint8_t, 256> make_flags() {
    std::array<uint8_t, 256> t{};
    auto add = [&t](std::string_view chars, uint8_t flags) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= flags;
    };
    constexpr uint8_t from_fragment = EncodeFragment | EncodeQuery | EncodeSpecialQuery | EncodePath | EncodeUserinfo;
    constexpr uint8_t from_query = EncodeQuery | EncodeSpecialQuery | EncodePath | EncodeUserinfo;
    constexpr uint8_t from_path = EncodePath | EncodeUserinfo;
    // C0 controls and everything above '~' are in every set.
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) t[c] |= EncodeC0 | from_fragment;
    }
    add(" \"<>", from_fragment);
    // The backtick is encoded in fragments and paths but left alone in queries.
    add("`", EncodeFragment | from_path);
    add("#", from_query);
    add("'", EncodeSpecialQuery);
    add("?^{}", from_path);
    add("/:;=@[\\]|", EncodeUserinfo);

    // The explicit length 17 is needed because the list starts with NUL, which would end a plain C
    // string.
    add(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17), ForbiddenHost | ForbiddenDomain);
    for (int c = 0; c < 0x20; ++c) t[c] |= ForbiddenDomain;
    add("%\x7f", ForbiddenDomain);
    return t;
}

constexpr std::array<uint8_t, 256> make_stops(const std::array<uint8_t, 256>& flags) {
    std::array<uint8_t, 256> t{};
    auto add = [&t](std::string_view chars, uint8_t stops) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= stops;
    };
    constexpr uint8_t all = StopAuthority | StopAuthoritySpecial | StopHost | StopHostSpecial | StopPath | StopPathSpecial;
    add("/?#", all);
    add("\\", StopAuthoritySpecial | StopHostSpecial | StopPathSpecial);
    add(":[]", StopHost | StopHostSpecial);
    for (int c = 0; c < 256; ++c) {
        if ((flags[c] & EncodePath) != 0) t[c] |= StopPath | StopPathSpecial;
    }
    return t;
}

}  // namespace

const std::array<uint8_t, 256> char_flags = make_flags();
const std::array<uint8_t, 256> stop_flags = make_stops(make_flags());

// '%' is in no encode set, so an existing "%41" passes through instead of becoming "%2541".
void append_encoded(std::string& out, std::string_view input, uint8_t set) {
    const char* p = input.data();
    const char* end = p + input.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !has_flag(static_cast<unsigned char>(*p), set)) ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (p < end) append_percent_encoded(out, static_cast<unsigned char>(*p++));
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            // Skipping both digits keeps decoded output from being scanned again: "%2541" gives
            // "%41".
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace weburl::detail

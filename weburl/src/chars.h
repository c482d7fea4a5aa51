// Code point classes and percent-encode sets used by the parser and the host
// parser. Every table is indexed by one byte of UTF-8: a byte >= 0x80 is part
// of a non-ASCII code point, which every percent-encode set encodes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

enum CharFlag : uint8_t {
    // Percent-encode sets, each one a superset of the one before except the
    // special-query set, which adds only "'" to the query set.
    EncodeC0 = 1 << 0,
    EncodeFragment = 1 << 1,
    EncodeQuery = 1 << 2,
    EncodeSpecialQuery = 1 << 3,
    EncodePath = 1 << 4,
    EncodeUserinfo = 1 << 5,
    ForbiddenHost = 1 << 6,
    ForbiddenDomain = 1 << 7,
};

extern const std::array<uint8_t, 256> char_flags;

// Bytes that end a run inside the parser's scanning loops. Each class comes
// twice: special schemes also stop at '\'.
enum StopFlag : uint8_t {
    StopAuthority = 1 << 0,         // '/', '?', '#'
    StopAuthoritySpecial = 1 << 1,
    StopHost = 1 << 2,              // the above, ':', '[', ']'
    StopHostSpecial = 1 << 3,
    StopPath = 1 << 4,              // '/', '?', '#' and the path percent-encode set
    StopPathSpecial = 1 << 5,
};

extern const std::array<uint8_t, 256> stop_flags;

inline bool has_stop(unsigned char c, uint8_t flag) { return (stop_flags[c] & flag) != 0; }

inline bool has_flag(unsigned char c, uint8_t flag) { return (char_flags[c] & flag) != 0; }

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
inline int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Appends "%XX" (upper-case hex) for one byte.
inline void append_percent_encoded(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', digits[c >> 4], digits[c & 0xF]};
    out.append(encoded, 3);
}

// Appends input to out, percent-encoding every byte in the given set. Runs of
// bytes outside the set are appended in one piece.
void append_encoded(std::string& out, std::string_view input, uint8_t set);

// Byte-wise percent-decoding: "%XX" with two hex digits becomes one byte,
// anything else is copied.
std::string percent_decode(std::string_view input);

}  // namespace weburl::detail

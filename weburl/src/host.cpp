/*
 * Turns the host text of a URL into its serialised form, appended to the caller's string.
 * parse_host() chooses between IPv6, opaque host and domain; a domain is lower-cased directly or
 * converted by ICU, then finish_domain() checks the result and rewrites it as IPv4 when its last
 * label is numeric. The text already in out belongs to the caller, so the domain steps remember
 * where their part starts and cut back to it on failure. The IPv4 and IPv6 parsers produce numbers
 * first, and out is written once they have succeeded.
 */
#include "host.h"

#include <array>
#include <cstdint>

#include <unicode/uidna.h>

#include "chars.h"

namespace weburl::detail {

namespace {

Status fail(ParseError e) { return tl::make_unexpected(e); }

// https://url.spec.whatwg.org/#ipv4-number-parser
// Picks the radix from the prefix and reads the digits. Values above 2^32
// saturate: every caller only compares them against 2^32 or less.
bool parse_ipv4_number(std::string_view input, uint64_t& value) {
    // An empty part is not a number, so "1..2" fails here.
    if (input.empty()) return false;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        radix = 16;
        // A bare "0x" leaves no digits, skips the loop below and counts as 0.
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        // The digit test below then rejects 8 and 9, so "09" is not a number.
        radix = 8;
        input.remove_prefix(1);
    }
    value = 0;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return false;
        }
        value = value * radix + digit;
        // The clamp stops long inputs from wrapping round to a small value: 2^33 * 16 + 15 still
        // fits in 64 bits, and once clamped the value stays clamped.
        if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
    }
    return true;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
// The last label (ignoring one trailing dot) is all digits or a 0x number.
bool ends_in_a_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') {
        if (domain.size() == 1) return false;
        domain.remove_suffix(1);
    }
    const size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // All digits is enough even when the number is malformed: "a.09" counts as numeric here, so
    // parse_ipv4() makes it an error instead of letting it pass as a domain.
    if (all_digits) return true;
    uint64_t ignored;
    return last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x' && parse_ipv4_number(last, ignored);
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
// Splits on dots, parses up to four numbers, lets the last one fill the
// remaining bytes.
tl::expected<uint32_t, ParseError> parse_ipv4(std::string_view input) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    size_t parts = 1;
    for (char c : input) parts += c == '.';
    // Counting the parts before reading them keeps numbers[count] inside its four entries.
    if (parts > 4) return tl::make_unexpected(ParseError::Ipv4TooManyParts);
    size_t start = 0;
    for (;;) {
        const size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!parse_ipv4_number(part, numbers[count])) return tl::make_unexpected(ParseError::Ipv4NonNumericPart);
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return tl::make_unexpected(ParseError::Ipv4OutOfRangePart);
    }
    const uint64_t last = numbers[count - 1];
    // The last number covers the bytes the others leave: below 2^32 when alone, below 2^24 after
    // one part, below 256 after three.
    if (last >= (uint64_t{1} << (8 * (5 - count)))) return tl::make_unexpected(ParseError::Ipv4OutOfRangePart);
    uint64_t address = last;
    // For "127.1" this adds 127 << 24 to 1, giving 127.0.0.1. The range checks above keep the
    // parts from overlapping, so the sum fits in 32 bits.
    for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(uint32_t address, std::string& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
}

using Ipv6 = std::array<uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
// Reads up to eight hex pieces with at most one "::" and an optional dotted
// IPv4 tail, then moves the pieces after "::" to the end.
tl::expected<Ipv6, ParseError> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    size_t piece = 0;
    // Index of the piece that follows "::", or -1 while none has been seen.
    int compress = -1;
    size_t p = 0;
    const size_t n = input.size();
    // Reading past the end gives -1, which is neither a hex digit nor a separator, so lookahead
    // needs no bounds checks.
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return tl::make_unexpected(ParseError::Ipv6InvalidCompression);
        p += 2;
        // "::" takes up one zero piece itself, hence the increment before storing.
        compress = static_cast<int>(++piece);
    }
    while (at(p) != -1) {
        if (piece == 8) return tl::make_unexpected(ParseError::Ipv6TooManyPieces);
        // The separator after a piece is consumed further down, so a ':' seen here is the second
        // colon of "::".
        if (at(p) == ':') {
            if (compress != -1) return tl::make_unexpected(ParseError::Ipv6MultipleCompression);
            ++p;
            compress = static_cast<int>(++piece);
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // A fifth hex digit is left unread and rejected below, as it is not a separator.
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return tl::make_unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
            // The digits just read as hex belong to a decimal number, so step back and read them
            // again.
            p -= length;
            // The IPv4 tail fills two pieces, so at most six may come before it.
            if (piece > 6) return tl::make_unexpected(ParseError::Ipv4InIpv6TooManyPieces);
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return tl::make_unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                    }
                }
                if (!is_ascii_digit(at(p))) return tl::make_unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                while (is_ascii_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return tl::make_unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return tl::make_unexpected(ParseError::Ipv4InIpv6OutOfRangePart);
                    ++p;
                }
                // Two numbers share one piece: 192 then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8. The
                // index therefore advances after the second and fourth number.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return tl::make_unexpected(ParseError::Ipv4InIpv6TooFewParts);
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1:", is an error; in "1::" another colon still
            // follows at this point.
            if (at(p) == -1) return tl::make_unexpected(ParseError::Ipv6InvalidCodePoint);
        } else if (at(p) != -1) {
            return tl::make_unexpected(ParseError::Ipv6InvalidCodePoint);
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress != -1) {
        // Swaps from the back so that zeros end up in the gap. "1::2:3" ends with piece 4 and
        // compress 2, so two swaps move entry 3 to 7 and entry 2 to 6.
        size_t swaps = piece - static_cast<size_t>(compress);
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[static_cast<size_t>(compress) + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return tl::make_unexpected(ParseError::Ipv6TooFewPieces);
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
// Lower-case hex pieces; the first longest run of two or more zero pieces
// becomes "::".
void serialize_ipv6(const Ipv6& address, std::string& out) {
    // Starting at length 1 leaves a lone zero piece uncompressed, and the strict comparison below
    // keeps the first of equally long runs.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out += '[';
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // After an earlier piece one ':' has already been written, so a single one completes
            // the "::"; at index 0 both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int d = (v >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is always written: 0x00A0 gives "a0"
            // and 0 gives "0".
            if (d != 0 || started || shift == 0) {
                out += digits[d];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
// Rejects forbidden host code points and percent-encodes controls and
// non-ASCII.
Status parse_opaque_host(std::string_view input, std::string& out) {
    // The whole input is checked before anything is appended, so a failure leaves out untouched.
    // '%' is not a forbidden host byte, so escapes are kept as they are.
    for (char c : input) {
        if (has_flag(static_cast<unsigned char>(c), ForbiddenHost)) return fail(ParseError::HostInvalidCodePoint);
    }
    append_encoded(out, input, EncodeC0);
    return {};
}

const UIDNA* uts46() {
    // One converter for the process. ICU's UTS #46 conversion functions only
    // read it, so threads may share it.
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                            &status);
        // A failed open is remembered as nullptr for the life of the process, and each later
        // non-ASCII domain then fails in domain_to_ascii().
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii
// Unicode ToASCII with hyphen and DNS length checks off. A pure-ASCII domain
// is only lower-cased, "xn--" labels included, so it never reaches ICU.
Status domain_to_ascii(std::string_view domain, std::string& out) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Reached from parse_host() when escapes decode to plain ASCII, for example "%41.com", which
    // becomes "a.com".
    if (ascii) {
        const size_t start = out.size();
        out.resize(start + domain.size());
        for (size_t i = 0; i < domain.size(); ++i) out[start + i] = ascii_lower(domain[i]);
        return {};
    }

    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return fail(ParseError::DomainToAscii);
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                 UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    char stack_buffer[256];
    std::string heap_buffer;
    char* dest = stack_buffer;
    int32_t capacity = sizeof stack_buffer;
    for (;;) {
        // Both status and info must be fresh for each attempt, since ICU functions do nothing when
        // handed a failed status.
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest,
                                                      capacity, &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the length it needs, so the second attempt has room for the
            // text. The terminating NUL may not fit, which is why the result is appended by
            // length.
            heap_buffer.resize(static_cast<size_t>(length));
            dest = heap_buffer.data();
            capacity = length;
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail(ParseError::DomainToAscii);
        out.append(dest, static_cast<size_t>(length));
        return {};
    }
}

// The checks after domain to ASCII on out[start..]: not empty, no forbidden
// domain code point (seen holds the byte classes of the domain), and IPv4
// when it ends in a number.
Status finish_domain(std::string& out, size_t start, uint8_t seen) {
    const std::string_view ascii(out.data() + start, out.size() - start);
    Status status;
    // Empty-label errors are ignored during conversion, so a domain that maps to nothing has to be
    // caught here.
    if (ascii.empty()) {
        status = fail(ParseError::DomainToAscii);
    } else if ((seen & ForbiddenDomain) != 0) {
        status = fail(ParseError::DomainInvalidCodePoint);
    } else if (ends_in_a_number(ascii)) {
        const auto address = parse_ipv4(ascii);
        out.resize(start);
        if (!address.has_value()) return fail(address.error());
        serialize_ipv4(*address, out);
        return {};
    } else {
        return {};
    }
    out.resize(start);
    return status;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
// Brackets mean IPv6; non-special schemes get an opaque host; otherwise the
// percent-decoded domain goes through domain to ASCII, is checked for
// forbidden code points, and becomes IPv4 when it ends in a number.
Status parse_host(std::string_view input, bool is_opaque, std::string& out) {
    // Tested before is_opaque, so a bracketed address is parsed as IPv6 for both kinds of scheme.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail(ParseError::Ipv6Unclosed);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address.has_value()) return fail(address.error());
        serialize_ipv6(*address, out);
        return {};
    }
    if (is_opaque) return parse_opaque_host(input, out);

    // Most hosts are ASCII without escapes: lower-case them and gather their
    // byte classes in one pass.
    const size_t start = out.size();
    out.resize(start + input.size());
    char* lowered = out.data() + start;
    uint8_t seen = 0;
    size_t i = 0;
    for (; i < input.size(); ++i) {
        const auto ch = static_cast<unsigned char>(input[i]);
        // A non-ASCII byte or an escape needs the slower path below, which starts again from the
        // whole input.
        if (ch >= 0x80 || ch == '%') break;
        seen |= char_flags[ch];
        lowered[i] = ascii_lower(static_cast<char>(ch));
    }
    out.resize(start + i);
    if (i == input.size()) return finish_domain(out, start, seen);
    out.resize(start);

    // Declared outside the if because domain may point into it until the conversion is done.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        // Decoding comes before the forbidden check, so the '/' hidden in "a%2Fb" is found and
        // refused.
        decoded = percent_decode(input);
        domain = decoded;
    }
    if (auto converted = domain_to_ascii(domain, out); !converted.has_value()) return converted;
    seen = 0;
    // The classes are taken from the converted text, since mapping can create forbidden
    // characters: U+2100 turns into "a/c".
    for (size_t k = start; k < out.size(); ++k) seen |= char_flags[static_cast<unsigned char>(out[k])];
    return finish_domain(out, start, seen);
}

}  // namespace weburl::detail

// WHATWG URL parsing and serialisation (https://url.spec.whatwg.org/).
//
// Plain C++, no GLib. A Url is an immutable value: the serialised href plus
// offsets of its components, so the getters below are views into one string
// and cost nothing. Thread-safe: every function is pure.
//
// Example:
//   auto url = weburl::parse("HTTPS://App.Example:443/a/../b?q#f");
//   if (url.has_value()) {
//     url->href();      // "https://app.example/b?q#f"
//     url->hostname();  // "app.example"
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "weburl/forward.h"

namespace weburl {

// The validation errors of the URL Standard that end a parse (the
// "failure" cases), by their standard names. to_string() gives the name,
// for example "host-invalid-code-point".
enum class ParseError : uint8_t {
    DomainToAscii,
    DomainInvalidCodePoint,
    HostInvalidCodePoint,
    Ipv4EmptyPart,  // never returned: a trailing empty part does not end a parse
    Ipv4TooManyParts,
    Ipv4NonNumericPart,
    Ipv4OutOfRangePart,
    Ipv6Unclosed,
    Ipv6InvalidCompression,
    Ipv6TooManyPieces,
    Ipv6MultipleCompression,
    Ipv6InvalidCodePoint,
    Ipv6TooFewPieces,
    Ipv4InIpv6TooManyPieces,
    Ipv4InIpv6InvalidCodePoint,
    Ipv4InIpv6OutOfRangePart,
    Ipv4InIpv6TooFewParts,
    MissingSchemeNonRelativeUrl,
    InvalidCredentials,  // never returned: credentials do not end a parse
    HostMissing,
    PortOutOfRange,
    PortInvalid,
    InvalidInput,  // input that is not valid UTF-8
};

// The standard name of the error ("port-out-of-range", ...).
std::string_view to_string(ParseError);

enum class ExcludeFragment : bool { No, Yes };

class Url {
public:
    // The whole serialised URL (the href getter).
    std::string_view href() const { return m_href; }
    // The serialisation with or without its fragment.
    std::string_view serialize(ExcludeFragment exclude) const;

    // The origin's ASCII serialisation, for example "https://example.com:8443";
    // "null" for an opaque origin (file, data, unknown schemes...).
    std::string origin() const;

    // The scheme without ":" ("https"), always lower case.
    std::string_view scheme() const;
    // The protocol getter: the scheme followed by ":".
    std::string_view protocol() const;
    std::string_view username() const;
    std::string_view password() const;
    // The host getter: hostname and, when the URL has one, ":" and the port.
    // Compare hosts with hostname(), never with this.
    std::string_view host() const;
    // The hostname getter: the serialised host alone, without the port. This
    // is "the host as the parser writes it": domains lower-cased and in ASCII
    // form, IPv4 in dotted decimal, IPv6 in brackets. Empty when there is no
    // host.
    std::string_view hostname() const;
    // The port getter: the port in decimal, or empty when the URL has none
    // (a special scheme's default port is never kept).
    std::string_view port() const;
    std::optional<uint16_t> port_number() const;
    std::string_view pathname() const;
    // The search getter: "?" and the query, or empty when the query is null
    // or empty.
    std::string_view search() const;
    // The hash getter: "#" and the fragment, or empty when the fragment is
    // null or empty.
    std::string_view hash() const;

    // Null query or fragment versus empty query or fragment.
    bool has_query() const;
    bool has_fragment() const;
    // The query and fragment without their leading "?" / "#".
    std::string_view query() const;
    std::string_view fragment() const;

    bool has_host() const;
    bool has_opaque_path() const;
    bool is_special() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

private:
    friend class Parser;
    std::string m_href;
    // Offsets into m_href, filled by the parser. Without a host, the
    // credential and host offsets all sit just after the scheme's ':'.
    uint32_t m_scheme_end = 0;      // index of ':' after the scheme
    uint32_t m_username_start = 0;
    uint32_t m_username_end = 0;    // ':' before the password, '@', or host start
    uint32_t m_password_end = 0;    // == m_username_end when there is no password
    uint32_t m_host_start = 0;
    uint32_t m_host_end = 0;        // ':' before the port, or m_pathname_start
    uint32_t m_pathname_start = 0;
    uint32_t m_search_start = 0;    // index of '?' or m_hash_start when none
    uint32_t m_hash_start = 0;      // index of '#' or size when none
    bool m_has_host = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
    bool m_opaque_path = false;
    bool m_special = false;
    std::optional<uint16_t> m_port;
};

// Parses input as an absolute URL, or relative to base when given. input is
// UTF-8; bytes that are not valid UTF-8 give ParseError::InvalidInput, as
// does an input too long for the 32-bit offsets (about 1 GiB with the base).
[[nodiscard]] tl::expected<Url, ParseError> parse(std::string_view input);
[[nodiscard]] tl::expected<Url, ParseError> parse(std::string_view input, const Url& base);

}  // namespace weburl

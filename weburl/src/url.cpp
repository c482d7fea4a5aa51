// Getters of Url: views into the serialised href, as the URL Standard's API
// defines them (https://url.spec.whatwg.org/#api).

#include "weburl/url.h"

namespace weburl {

std::string_view to_string(ParseError error) {
    switch (error) {
    case ParseError::DomainToAscii: return "domain-to-ASCII";
    case ParseError::DomainInvalidCodePoint: return "domain-invalid-code-point";
    case ParseError::HostInvalidCodePoint: return "host-invalid-code-point";
    case ParseError::Ipv4EmptyPart: return "IPv4-empty-part";
    case ParseError::Ipv4TooManyParts: return "IPv4-too-many-parts";
    case ParseError::Ipv4NonNumericPart: return "IPv4-non-numeric-part";
    case ParseError::Ipv4OutOfRangePart: return "IPv4-out-of-range-part";
    case ParseError::Ipv6Unclosed: return "IPv6-unclosed";
    case ParseError::Ipv6InvalidCompression: return "IPv6-invalid-compression";
    case ParseError::Ipv6TooManyPieces: return "IPv6-too-many-pieces";
    case ParseError::Ipv6MultipleCompression: return "IPv6-multiple-compression";
    case ParseError::Ipv6InvalidCodePoint: return "IPv6-invalid-code-point";
    case ParseError::Ipv6TooFewPieces: return "IPv6-too-few-pieces";
    case ParseError::Ipv4InIpv6TooManyPieces: return "IPv4-in-IPv6-too-many-pieces";
    case ParseError::Ipv4InIpv6InvalidCodePoint: return "IPv4-in-IPv6-invalid-code-point";
    case ParseError::Ipv4InIpv6OutOfRangePart: return "IPv4-in-IPv6-out-of-range-part";
    case ParseError::Ipv4InIpv6TooFewParts: return "IPv4-in-IPv6-too-few-parts";
    case ParseError::MissingSchemeNonRelativeUrl: return "missing-scheme-non-relative-URL";
    case ParseError::InvalidCredentials: return "invalid-credentials";
    case ParseError::HostMissing: return "host-missing";
    case ParseError::PortOutOfRange: return "port-out-of-range";
    case ParseError::PortInvalid: return "port-invalid";
    case ParseError::InvalidInput: return "invalid-input";
    }
    return "invalid-input";
}

namespace {
std::string_view slice(const std::string& s, uint32_t from, uint32_t to) {
    return std::string_view(s).substr(from, to - from);
}
}  // namespace

std::string_view Url::serialize(ExcludeFragment exclude) const {
    return exclude == ExcludeFragment::Yes ? slice(m_href, 0, m_hash_start) : std::string_view(m_href);
}

// https://url.spec.whatwg.org/#concept-url-origin
// A tuple origin for special schemes other than file; a blob URL has the
// origin of the http(s) URL in its path; everything else is opaque.
std::string Url::origin() const {
    const std::string_view s = scheme();
    if (s == "blob") {
        const auto inner = parse(pathname());
        if (inner.has_value() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!m_special || s == "file") return "null";
    std::string result;
    result.reserve(m_scheme_end + 3 + (m_pathname_start - m_host_start));
    result.append(s);
    result.append("://");
    result.append(slice(m_href, m_host_start, m_pathname_start));
    return result;
}

std::string_view Url::scheme() const { return slice(m_href, 0, m_scheme_end); }
std::string_view Url::protocol() const { return slice(m_href, 0, m_scheme_end + 1); }
std::string_view Url::username() const { return slice(m_href, m_username_start, m_username_end); }

std::string_view Url::password() const {
    if (m_password_end == m_username_end) return {};
    return slice(m_href, m_username_end + 1, m_password_end);
}

std::string_view Url::host() const {
    return m_has_host ? slice(m_href, m_host_start, m_pathname_start) : std::string_view();
}

std::string_view Url::hostname() const { return slice(m_href, m_host_start, m_host_end); }

std::string_view Url::port() const {
    return m_port.has_value() ? slice(m_href, m_host_end + 1, m_pathname_start) : std::string_view();
}

std::optional<uint16_t> Url::port_number() const { return m_port; }
std::string_view Url::pathname() const { return slice(m_href, m_pathname_start, m_search_start); }

std::string_view Url::search() const {
    return m_hash_start - m_search_start > 1 ? slice(m_href, m_search_start, m_hash_start) : std::string_view();
}

std::string_view Url::hash() const {
    return m_href.size() - m_hash_start > 1 ? slice(m_href, m_hash_start, static_cast<uint32_t>(m_href.size()))
                                            : std::string_view();
}

bool Url::has_query() const { return m_has_query; }
bool Url::has_fragment() const { return m_has_fragment; }

std::string_view Url::query() const {
    return m_has_query ? slice(m_href, m_search_start + 1, m_hash_start) : std::string_view();
}

std::string_view Url::fragment() const {
    return m_has_fragment ? slice(m_href, m_hash_start + 1, static_cast<uint32_t>(m_href.size())) : std::string_view();
}

bool Url::has_host() const { return m_has_host; }
bool Url::has_opaque_path() const { return m_opaque_path; }
bool Url::is_special() const { return m_special; }

}  // namespace weburl

// FIXME: an interim stand-in for the URL parser, linked into the host tests
// only while the parser's target is missing. It reads the plain forms the
// tests use ("scheme://host[:port][/path]"), lower-cases scheme and host,
// drops a special scheme's default port, and gives https/http tuple origins.
// Remove it once the weburl target exists (the build then skips this file).
#include <algorithm>
#include <cctype>

#include "weburl/url.h"

namespace weburl {

class Parser {
public:
    static tl::expected<Url, ParseError> run(std::string_view in)
    {
        auto colon = in.find("://");
        if (colon == std::string_view::npos || colon == 0) {
            return tl::unexpected(ParseError::MissingSchemeNonRelativeUrl);
        }
        std::string scheme(in.substr(0, colon));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        auto rest = in.substr(colon + 3);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        auto port_colon = authority.rfind(':');
        std::string host(authority.substr(0, port_colon));
        std::string port = port_colon == std::string_view::npos ? "" : std::string(authority.substr(port_colon + 1));
        if (host.empty()) {
            return tl::unexpected(ParseError::HostMissing);
        }
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        bool special = scheme == "https" || scheme == "http";
        if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) {
            port.clear();
        }
        Url url;
        url.m_href = scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
        url.m_scheme_end = uint32_t(scheme.size());
        url.m_username_end = url.m_scheme_end + 3;
        url.m_host_start = url.m_scheme_end + 3;
        url.m_host_end = url.m_host_start + uint32_t(host.size());
        url.m_port_start = url.m_host_end;
        url.m_pathname_start = url.m_host_end + uint32_t(port.empty() ? 0 : port.size() + 1);
        url.m_search_start = uint32_t(url.m_href.size());
        url.m_hash_start = uint32_t(url.m_href.size());
        url.m_has_host = true;
        url.m_special = special;
        if (!port.empty()) {
            url.m_port = uint16_t(std::stoi(port));
        }
        return url;
    }
};

tl::expected<Url, ParseError> parse(std::string_view input)
{
    return Parser::run(input);
}

std::string_view Url::scheme() const
{
    return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::hostname() const
{
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string_view Url::port() const
{
    if (m_pathname_start == m_host_end) {
        return {};
    }
    return std::string_view(m_href).substr(m_host_end + 1, m_pathname_start - m_host_end - 1);
}

bool Url::has_host() const
{
    return m_has_host;
}

std::string Url::origin() const
{
    if (scheme() != "https" && scheme() != "http") {
        return "null";
    }
    return std::string(m_href.substr(0, m_pathname_start));
}

}  // namespace weburl

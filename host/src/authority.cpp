#include "host/authority.h"

#include "glob.h"

namespace host {

namespace {

bool is_label_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A host of lower-case ASCII labels separated by dots, as the URL parser
// writes a domain; only this form can ever equal a parsed hostname.
bool is_canonical_domain(std::string_view host)
{
    if (host.empty()) {
        return false;
    }
    std::size_t label_length = 0;
    for (char c : host) {
        if (c == '.') {
            if (label_length == 0) {
                return false;
            }
            label_length = 0;
        } else if (is_label_char(c)) {
            ++label_length;
        } else {
            return false;
        }
    }
    return label_length > 0;
}

}  // namespace

tl::expected<WindowLabelPattern, std::string> WindowLabelPattern::compile(std::string_view glob)
{
    // Every text is a valid glob: "*" is the only special character and
    // needs no escape, since labels never hold one.
    WindowLabelPattern pattern;
    pattern.m_source = std::string(glob);
    return pattern;
}

bool WindowLabelPattern::matches(std::string_view label) const
{
    return detail::glob_matches(m_source, label);
}

tl::expected<RemoteUrlPattern, std::string> RemoteUrlPattern::compile(std::string_view text)
{
    constexpr std::string_view prefix = "https://";
    auto fail = [text](std::string_view why) {
        return tl::unexpected(std::string("remote pattern \"").append(text).append("\": ").append(why));
    };
    if (!text.starts_with(prefix)) {
        return fail("must begin with \"https://\"");
    }
    std::string_view host = text.substr(prefix.size());
    // A lone "/" is the same as no path: every path matches either way.
    if (host.ends_with('/')) {
        host.remove_suffix(1);
    }
    std::string_view domain = host;
    if (domain.starts_with("*.")) {
        domain.remove_prefix(2);
    }
    if (!is_canonical_domain(domain)) {
        return fail("must be \"https://HOST\" or \"https://*.DOMAIN\" with a lower-case ASCII host, "
                    "no port, user, path, query or fragment");
    }
    RemoteUrlPattern pattern;
    pattern.m_source = std::string(text);
    pattern.m_host_glob = std::string(host);
    return pattern;
}

}  // namespace host

#include "signin/url.h"

#include <kelmo/build_config.h>

#include "signin/text.h"

namespace signin {

namespace {
bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}
}  // namespace

std::string percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

std::string next_path(std::string_view address)
{
    std::string_view kept = trim_unicode_space(address);
    if (const auto sep = kept.find("://"); sep != std::string_view::npos)
        kept.remove_prefix(sep + 3);

    std::string raw;
    const auto start = kept.find_first_of("/?#");
    if (start == std::string_view::npos) {
        raw = "/";
    } else {
        if (kept[start] != '/')
            raw = "/";
        raw.append(kept.substr(start));
    }

    // Browsers drop tab, line feed and carriage return anywhere in an address
    // and read a leading "//" or "/\" as the start of another host, so both
    // are taken out here: the service redirects to this path, and it must
    // stay on the service's own host.
    std::string path = "/";
    path.reserve(raw.size());
    bool leading = true;
    for (const char c : raw) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (leading && (c == '/' || c == '\\'))
            continue;
        leading = false;
        path.push_back(c);
    }
    return path;
}

std::string session_url(std::string_view ticket, std::string_view next)
{
    std::string url(kelmo::config::SERVICE_BASE_URL);
    url += "/api/sso/session?ticket=";
    url += percent_encode(ticket);
    url += "&next=";
    url += percent_encode(next);
    return url;
}

}  // namespace signin

// The authority's check of one call. Kept apart from the pattern compilers
// because it is the only part that reads parsed URLs.
#include <algorithm>

#include "glob.h"
#include "host/authority.h"
#include "weburl/url.h"

namespace host {

namespace {

bool any_matches(const std::vector<WindowLabelPattern>& patterns, std::string_view label)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const WindowLabelPattern& p) { return p.matches(label); });
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const CallerOrigin& origin)
{
    if (const auto* remote = std::get_if<RemoteUrlPattern>(&grant.origin)) {
        if (origin.local || origin.address == nullptr || !remote->matches(*origin.address)) {
            return false;
        }
    } else if (!origin.local) {
        return false;
    }
    return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& grants, std::string_view key,
                       std::string_view window_label, std::string_view webview_label, const CallerOrigin& origin)
{
    auto it = grants.find(std::string(key));
    if (it == grants.end()) {
        return false;
    }
    return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
        return grant_matches(grant, window_label, webview_label, origin);
    });
}

}  // namespace

bool RemoteUrlPattern::matches(const weburl::Url& address) const
{
    // The parser never keeps a special scheme's default port, so an empty
    // port is port 443 and any other port is refused.
    return address.scheme() == "https" && address.port().empty() && address.has_host() &&
           detail::glob_matches(m_host_glob, address.hostname());
}

CommandAuthority::Verdict CommandAuthority::check(std::string_view key, std::string_view window_label,
                                                  std::string_view webview_label, const CallerOrigin& origin) const
{
    // Without a manifest of its own, an application's bare commands from its
    // own pages are not subject to the table.
    if (!own_manifest_present && origin.local && key.find(':') == std::string_view::npos) {
        return Verdict::Admitted;
    }
    if (any_grant_matches(denied, key, window_label, webview_label, origin)) {
        return Verdict::NotAllowed;
    }
    if (any_grant_matches(allowed, key, window_label, webview_label, origin)) {
        return Verdict::Admitted;
    }
    return Verdict::NotAllowed;
}

}  // namespace host

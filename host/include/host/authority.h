// The command authority: which page commands exist as permissions, which are
// granted, and from which windows and page origins a call is admitted.
//
// Plain C++ (no GTK), built once before the application and only read
// afterwards, on the main thread. Patterns are compiled when the authority is
// built; a pattern that does not compile fails the build of the context.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "weburl/forward.h"

namespace host {

// A glob over a window or webview label: "*" matches any run of characters
// (none included); every other character matches itself, case-sensitively.
class WindowLabelPattern {
public:
    [[nodiscard]] static tl::expected<WindowLabelPattern, std::string> compile(std::string_view glob);
    bool matches(std::string_view label) const;
    std::string_view source() const { return m_source; }

private:
    std::string m_source;
};

// A remote origin pattern of the two forms the capability table uses:
// "https://HOST" and "https://*.DOMAIN". The protocol must be exactly https;
// "*" in the host matches any run of characters; no port in the pattern means
// the scheme's default port only; user, path, query and fragment match
// anything. Any other form fails to compile.
class RemoteUrlPattern {
public:
    [[nodiscard]] static tl::expected<RemoteUrlPattern, std::string> compile(std::string_view text);
    bool matches(const weburl::Url& address) const;
    std::string_view source() const { return m_source; }

private:
    std::string m_source;
    std::string m_host_glob;  // lower-case ASCII host, may hold "*"
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

struct LocalOrigin {
    friend bool operator==(LocalOrigin, LocalOrigin) { return true; }
};
using GrantOrigin = std::variant<LocalOrigin, RemoteUrlPattern>;

struct CommandGrant {
    GrantOrigin origin;
    std::vector<WindowLabelPattern> windows;
    std::vector<WindowLabelPattern> webviews;
};

// Who made a call: one of the application's own pages (its asset origin or
// one of its custom schemes), or a remote page at an address.
struct CallerOrigin {
    bool local = false;
    const weburl::Url* address = nullptr;  // set when !local; not owned
};

struct CommandAuthority {
    // Manifest key -> manifest ("__app-acl__" and the host's own manifests).
    std::map<std::string, PermissionManifest> acl;
    // Command key -> grants, in order. Group commands are keyed by their
    // group and command name; the application's own commands are bare keys.
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    bool own_manifest_present = true;

    enum class Verdict { Admitted, NotAllowed };
    // Checks one call: denied first, then the allowed grants in order. A
    // grant matches when its origin kind and pattern match the caller and
    // one of its webview patterns matches the webview label or one of its
    // window patterns matches the window label.
    Verdict check(std::string_view key, std::string_view window_label, std::string_view webview_label,
                  const CallerOrigin& origin) const;
};

}  // namespace host

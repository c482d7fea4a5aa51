#include "manifest/capability.h"

#include <algorithm>
#include <array>
#include <set>

#include <kelmo/build_config.h>

#include "host/group_manifests.h"

namespace manifest {

namespace {

constexpr std::array<std::string_view, 20> APP_COMMAND_KEYS{
    "kelmo_app_ready",
    "kelmo_gate_open",
    "kelmo_gate_show",
    "kelmo_open_app_window",
    "kelmo_open_window",
    "kelmo_signin_forget",
    "kelmo_signin_forget_here",
    "kelmo_signin_mint",
    "kelmo_signin_share",
    "kelmo_signin_state",
    "kelmo_update_begin",
    "kelmo_update_chunk",
    "kelmo_update_install",
    "kelmo_window_ctl",
    "tts_available",
    "tts_speak",
    "tts_stop",
    // Permissions without a handler: admitted, then answered command-not-found.
    "zuvo_devtools",
    "zuvo_private_window",
    "zuvo_set_options",
};

struct Resolved {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class Resolver {
public:
    explicit Resolver(const std::map<std::string, host::PermissionManifest>& acl) : m_acl(acl) {}

    // Resolves one reference made from within the manifest `context` (the
    // application's own manifest for references of the capability itself).
    // Set members may name sets of other manifests (the core default set
    // names the groups' default sets); `open_sets` holds the sets being
    // resolved, so that a set reaching itself is an error, not a loop.
    tl::expected<void, std::string> resolve(std::string_view reference, std::string_view context,
                                            std::vector<std::string>& open_sets, Resolved& out) const
    {
        std::string_view manifest_key = context;
        std::string_view id = reference;
        if (auto colon = reference.find(':'); colon != std::string_view::npos) {
            manifest_key = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        auto manifest = m_acl.find(std::string(manifest_key));
        if (manifest == m_acl.end()) {
            return tl::unexpected(std::string("unknown manifest \"").append(manifest_key) + "\" in \"" +
                                  std::string(reference) + "\"");
        }
        const host::PermissionManifest& m = manifest->second;
        const host::PermissionSet* set = nullptr;
        if (m.default_set.has_value() && m.default_set->identifier == id) {
            set = &*m.default_set;
        } else if (auto it = m.permission_sets.find(std::string(id)); it != m.permission_sets.end()) {
            set = &it->second;
        }
        if (set != nullptr) {
            std::string qualified = host::group_command_key(manifest_key, id);
            if (std::find(open_sets.begin(), open_sets.end(), qualified) != open_sets.end()) {
                return tl::unexpected("permission set \"" + qualified + "\" contains itself");
            }
            open_sets.push_back(std::move(qualified));
            for (const std::string& member : set->permissions) {
                auto r = resolve(member, manifest_key, open_sets, out);
                if (!r.has_value()) {
                    return r;
                }
            }
            open_sets.pop_back();
            return {};
        }
        auto permission = m.permissions.find(std::string(id));
        if (permission == m.permissions.end()) {
            return tl::unexpected(std::string("unknown permission \"").append(id) + "\" in manifest \"" +
                                  std::string(manifest_key) + "\"");
        }
        for (const std::string& command : permission->second.commands_allow) {
            out.allow.push_back(command_key(manifest_key, command));
        }
        for (const std::string& command : permission->second.commands_deny) {
            out.deny.push_back(command_key(manifest_key, command));
        }
        return {};
    }

private:
    // The application's own commands are invoked by bare name; every other
    // manifest's commands by "<manifest>:<command>".
    static std::string command_key(std::string_view manifest_key, std::string_view command)
    {
        if (manifest_key == APP_MANIFEST_KEY) {
            return std::string(command);
        }
        return host::group_command_key(manifest_key, command);
    }

    const std::map<std::string, host::PermissionManifest>& m_acl;
};

tl::expected<std::vector<host::WindowLabelPattern>, std::string> compile_globs(const std::vector<std::string>& globs)
{
    std::vector<host::WindowLabelPattern> patterns;
    patterns.reserve(globs.size());
    for (const std::string& glob : globs) {
        auto pattern = host::WindowLabelPattern::compile(glob);
        if (!pattern.has_value()) {
            return tl::unexpected(pattern.error());
        }
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

// Adds one grant per origin to each key, once per key however many
// permissions name it.
tl::expected<void, std::string> add_grants(const std::vector<std::string>& keys, const Capability& capability,
                                           std::map<std::string, std::vector<host::CommandGrant>>& table)
{
    std::set<std::string> seen;
    for (const std::string& key : keys) {
        if (!seen.insert(key).second) {
            continue;
        }
        auto windows = compile_globs(capability.windows);
        if (!windows.has_value()) {
            return tl::unexpected(windows.error());
        }
        auto webviews = compile_globs(capability.webviews);
        if (!webviews.has_value()) {
            return tl::unexpected(webviews.error());
        }
        std::vector<host::CommandGrant>& grants = table[key];
        if (capability.local) {
            grants.push_back(host::CommandGrant{host::LocalOrigin{}, *windows, *webviews});
        }
        for (const std::string& text : capability.remote) {
            auto pattern = host::RemoteUrlPattern::compile(text);
            if (!pattern.has_value()) {
                return tl::unexpected(pattern.error());
            }
            grants.push_back(host::CommandGrant{std::move(*pattern), *windows, *webviews});
        }
    }
    return {};
}

}  // namespace

std::span<const std::string_view> app_command_keys()
{
    return APP_COMMAND_KEYS;
}

host::PermissionManifest app_manifest()
{
    host::PermissionManifest manifest;
    for (std::string_view key : APP_COMMAND_KEYS) {
        std::string allow = host::permission_identifier(host::PermissionKind::Allow, key);
        std::string deny = host::permission_identifier(host::PermissionKind::Deny, key);
        manifest.permissions.emplace(allow, host::Permission{allow, {std::string(key)}, {}});
        manifest.permissions.emplace(deny, host::Permission{deny, {}, {std::string(key)}});
    }
    return manifest;
}

std::map<std::string, host::PermissionManifest> all_manifests()
{
    std::map<std::string, host::PermissionManifest> acl;
    acl.emplace(std::string(APP_MANIFEST_KEY), app_manifest());
    acl.emplace(std::string(host::CORE_MANIFEST_KEY), host::core_manifest());
    for (const host::CommandGroup& group : host::command_groups()) {
        acl.emplace(std::string(group.name), host::group_manifest(group));
    }
    return acl;
}

Capability shell_capability()
{
    Capability capability;
    capability.windows = {"main", "kelmo-battle-*", "private-*"};
    capability.local = true;
    capability.remote = {kelmo::config::SERVICE_BASE_URL, kelmo::config::SECOND_SERVICE_ORIGIN,
                         std::string("https://*.") + kelmo::config::SERVICE_DOMAIN};
    capability.permissions.push_back(host::default_set_reference(host::CORE_MANIFEST_KEY));
    for (std::string_view key : APP_COMMAND_KEYS) {
        capability.permissions.push_back(host::permission_identifier(host::PermissionKind::Allow, key));
    }
    return capability;
}

tl::expected<host::CommandAuthority, std::string>
build_authority(const Capability& capability, std::map<std::string, host::PermissionManifest> acl)
{
    Resolved resolved;
    const Resolver resolver(acl);
    for (const std::string& reference : capability.permissions) {
        std::vector<std::string> open_sets;
        auto r = resolver.resolve(reference, APP_MANIFEST_KEY, open_sets, resolved);
        if (!r.has_value()) {
            return tl::unexpected(r.error());
        }
    }
    host::CommandAuthority authority;
    if (auto r = add_grants(resolved.allow, capability, authority.allowed); !r.has_value()) {
        return tl::unexpected(r.error());
    }
    if (auto r = add_grants(resolved.deny, capability, authority.denied); !r.has_value()) {
        return tl::unexpected(r.error());
    }
    authority.own_manifest_present = acl.contains(std::string(APP_MANIFEST_KEY));
    authority.acl = std::move(acl);
    return authority;
}

}  // namespace manifest

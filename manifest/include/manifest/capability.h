// The capability table's source: one description of who may call what, and
// the resolution of that description into a host::CommandAuthority, so that
// every granted key gets exactly the same grants.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "host/authority.h"
#include "host/app_context.h"

namespace manifest {

// The manifest key of the application's own commands.
inline constexpr std::string_view APP_MANIFEST_KEY = "__app-acl__";

// The application's own command keys (bare, lower snake case), in byte-wise
// order. Static storage.
std::span<const std::string_view> app_command_keys();

// The application's own manifest: an allow and a deny permission for each
// of app_command_keys(), no default set.
host::PermissionManifest app_manifest();

// Every manifest the table knows: the application's own, the core manifest
// and the nine command groups' manifests.
std::map<std::string, host::PermissionManifest> all_manifests();

// One grant of permissions to windows, webviews and page origins.
struct Capability {
    std::vector<std::string> windows;   // label globs
    std::vector<std::string> webviews;  // label globs
    bool local = false;                 // the application's own pages
    std::vector<std::string> remote;    // remote origin patterns, in order
    // Permission references: "allow-x" names a permission of the
    // application's own manifest; "<manifest>:<id>" a permission or a
    // permission set (such as "default") of another manifest.
    std::vector<std::string> permissions;
};

// The shell's one capability: windows "main", "kelmo-battle-*" and
// "private-*"; local pages, the service's origin, the second service origin
// and every https subdomain of the service's domain, in that order; the core
// default set and the allow permissions of all of the application's keys.
Capability shell_capability();

// Resolves the capability against the manifests: every command key its
// permissions allow gets one grant per origin (local first, then the remote
// patterns in order), each with the capability's window and webview
// patterns. Fails on a reference to an unknown manifest, permission or set,
// and on a pattern that does not compile.
[[nodiscard]] tl::expected<host::CommandAuthority, std::string>
build_authority(const Capability& capability, std::map<std::string, host::PermissionManifest> acl);

// Parses a semantic version: MAJOR.MINOR.PATCH in decimal without leading
// zeros, then optionally "-" and dot-separated pre-release identifiers and
// "+" and dot-separated build identifiers.
[[nodiscard]] tl::expected<host::SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace manifest

// The host's command groups as permission data: the nine groups, every
// command each group's manifest names, which of them its default set grants,
// and the permission manifests built from that.
//
// Plain C++ (no GTK), constant data. The group implementations check against
// command_groups() that they register exactly these names; the application
// manifest builds its capability table from group_manifest() and
// core_manifest().
//
// Example:
//   const host::CommandGroup* windows = host::find_command_group("windows");
//   host::group_command_key(windows->name, "list");  // "windows:list"
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/authority.h"

namespace host {

struct GroupCommand {
    std::string_view name;  // lower snake case, unique within its group
    bool in_default_set = false;
};

struct CommandGroup {
    std::string_view name;  // "windows"; also the group's manifest key
    // Every command the group's manifest has permissions for. Commands that
    // no default set holds are granted to no one and need no handler.
    std::span<const GroupCommand> commands;
};

// The key of the core manifest, whose default set holds the nine groups'
// default sets.
inline constexpr std::string_view CORE_MANIFEST_KEY = "core";
// The identifier of every default set.
inline constexpr std::string_view DEFAULT_SET_ID = "default";

// The nine groups in the order the core default set lists them: paths,
// events, windows, webviews, app, images, resources, menus, tray. Static
// storage.
std::span<const CommandGroup> command_groups();
// The group named so, or nullptr.
const CommandGroup* find_command_group(std::string_view name);

// The names of a group's commands, all of them or only those of its default
// set, in the group's order.
std::vector<std::string_view> command_names(const CommandGroup& group);
std::vector<std::string_view> default_command_names(const CommandGroup& group);

// "<group>:<command>", the key a page invokes and the authority grants.
std::string group_command_key(std::string_view group, std::string_view command);

enum class PermissionKind { Allow, Deny };
// "allow-" or "deny-" followed by the command with every "_" made "-":
// permission_identifier(PermissionKind::Allow, "emit_to") == "allow-emit-to".
std::string permission_identifier(PermissionKind kind, std::string_view command);

// A reference to a group's default set from another manifest: "<group>:default".
std::string default_set_reference(std::string_view manifest_key);

// The group's manifest: an allow and a deny permission per command (their
// command lists hold the command name within the group) and the default set
// "default" of the allow permissions of its default commands.
PermissionManifest group_manifest(const CommandGroup& group);
// The core manifest: no permissions, one default set "default" whose members
// are the nine groups' default sets in command_groups() order.
PermissionManifest core_manifest();

}  // namespace host

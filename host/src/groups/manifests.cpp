/*
 * Holds the fixed tables of command names for nine groups and turns them into permission
 * manifests. A command is a name and a flag that says whether it belongs to its group's default
 * set; the arrays are gathered in GROUPS, which the lookups and manifest builders read.
 * group_manifest() makes an allow and a deny permission for each command of one group, while
 * core_manifest() ties the groups together by referring to their default sets. The tables are
 * constants checked during compilation, so there is no shared mutable state and the functions may
 * be called in any order.
 */
#include "host/group_manifests.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace host {

namespace {

constexpr bool D = true;   // in the group's default set
// The flag decides only membership of the default set. A command marked N still gets its allow and
// deny permissions from group_manifest(), so it can be granted by naming its allow permission
// explicitly.
constexpr bool N = false;  // named in the manifest, granted to no one

// Application information. Only the read-only facts and listener
// bookkeeping are granted; showing, hiding and data-store changes are not.
constexpr std::array APP_COMMANDS{
    GroupCommand{"version_text", D},
    GroupCommand{"product_name", D},
    GroupCommand{"host_version", D},
    GroupCommand{"app_identifier", D},
    GroupCommand{"bundle_kind", D},
    GroupCommand{"listener_add", D},
    GroupCommand{"listener_drop", D},
    GroupCommand{"multi_window_support", D},
    GroupCommand{"show_all", N},
    GroupCommand{"hide_all", N},
    GroupCommand{"change_theme", N},
    GroupCommand{"data_store_list", N},
    GroupCommand{"data_store_remove", N},
    GroupCommand{"window_icon_default", N},
    GroupCommand{"dock_visibility", N},
};

// The page API's event functions rest on these four names.
constexpr std::array EVENTS_COMMANDS{
    GroupCommand{"emit", D},
    GroupCommand{"emit_to", D},
    GroupCommand{"listen", D},
    GroupCommand{"unlisten", D},
};

// These names must stay equal, letter for letter, to those in the COMMANDS table of images.cpp.
// The two lists are separate strings, and the size checks below do not compare them.
constexpr std::array IMAGES_COMMANDS{
    GroupCommand{"from_rgba", D},
    GroupCommand{"from_encoded", D},
    GroupCommand{"from_file", D},
    GroupCommand{"pixel_bytes", D},
    GroupCommand{"dimensions", D},
};

// The whole group is in the default set, so a command added here with D is granted wherever that
// set is.
constexpr std::array MENUS_COMMANDS{
    GroupCommand{"create", D},
    GroupCommand{"add_last", D},
    GroupCommand{"add_first", D},
    GroupCommand{"add_at", D},
    GroupCommand{"take_out", D},
    GroupCommand{"take_out_at", D},
    GroupCommand{"children", D},
    GroupCommand{"child_at", D},
    GroupCommand{"find_by_id", D},
    GroupCommand{"pop_up", D},
    GroupCommand{"show_in_window", D},
    GroupCommand{"hide_from_window", D},
    GroupCommand{"label_read", D},
    GroupCommand{"label_change", D},
    GroupCommand{"enabled_read", D},
    GroupCommand{"enabled_change", D},
    GroupCommand{"checked_read", D},
    GroupCommand{"checked_change", D},
    GroupCommand{"accelerator_change", D},
    GroupCommand{"icon_change", D},
    GroupCommand{"item_kind", D},
    GroupCommand{"window_menu_read", D},
};

constexpr std::array PATHS_COMMANDS{
    GroupCommand{"base_dir", D},
    GroupCommand{"resolve_path", D},
    GroupCommand{"normalise", D},
    GroupCommand{"join_parts", D},
    GroupCommand{"dir_part", D},
    GroupCommand{"ext_part", D},
    GroupCommand{"name_part", D},
    GroupCommand{"absolute_test", D},
};

// Even a single entry is kept as an array, so that the group is counted and listed like the
// others.
constexpr std::array RESOURCES_COMMANDS{
    GroupCommand{"release", D},
};

// Command names are unique only within a group: "create" is also in the menus list. The group
// prefix tells them apart, as in "tray:create" and "menus:create".
constexpr std::array TRAY_COMMANDS{
    GroupCommand{"create", D},
    GroupCommand{"find", D},
    GroupCommand{"remove", D},
    GroupCommand{"change_icon", D},
    GroupCommand{"change_menu", D},
    GroupCommand{"change_title", D},
    GroupCommand{"change_tooltip", D},
    GroupCommand{"change_visible", D},
    GroupCommand{"change_icon_directory", D},
    GroupCommand{"change_icon_monochrome", D},
    GroupCommand{"change_primary_click_menu", D},
    GroupCommand{"change_scroll_events", D},
};

// Of the webviews only the read-only queries and the developer-tools toggle
// are granted: nothing that creates, moves, resizes, closes or navigates one.
constexpr std::array WEBVIEWS_COMMANDS{
    GroupCommand{"list", D},
    GroupCommand{"view_origin", D},
    GroupCommand{"view_extent", D},
    GroupCommand{"devtools_toggle", D},
    GroupCommand{"open_new", N},
    GroupCommand{"tear_down", N},
    GroupCommand{"go_to", N},
    GroupCommand{"load_again", N},
    GroupCommand{"change_origin", N},
    GroupCommand{"change_extent", N},
    GroupCommand{"take_focus", N},
    GroupCommand{"move_to_window", N},
    GroupCommand{"change_zoom", N},
    GroupCommand{"change_background", N},
    GroupCommand{"clear_browsing_data", N},
    GroupCommand{"conceal", N},
    GroupCommand{"reveal", N},
    GroupCommand{"print_page", N},
};

// Of the windows the queries and the maximise toggle are granted; every
// command that creates, closes, moves, resizes or changes a window is not.
constexpr std::array WINDOWS_COMMANDS{
    GroupCommand{"list", D},
    GroupCommand{"scale", D},
    GroupCommand{"inner_origin", D},
    GroupCommand{"outer_origin", D},
    GroupCommand{"inner_extent", D},
    GroupCommand{"outer_extent", D},
    GroupCommand{"fullscreen_state", D},
    GroupCommand{"minimised_state", D},
    GroupCommand{"maximised_state", D},
    GroupCommand{"focused_state", D},
    GroupCommand{"decoration_state", D},
    GroupCommand{"resizable_state", D},
    GroupCommand{"maximisable_state", D},
    GroupCommand{"minimisable_state", D},
    GroupCommand{"closable_state", D},
    GroupCommand{"visible_state", D},
    GroupCommand{"enabled_state", D},
    GroupCommand{"on_top_state", D},
    GroupCommand{"title_text", D},
    GroupCommand{"monitor_current", D},
    GroupCommand{"monitor_primary", D},
    GroupCommand{"monitor_at_point", D},
    GroupCommand{"monitor_list", D},
    GroupCommand{"pointer_position", D},
    GroupCommand{"theme_variant", D},
    GroupCommand{"activity_label", D},
    GroupCommand{"scene_token", D},
    GroupCommand{"maximise_toggle", D},
    GroupCommand{"open_new", N},
    GroupCommand{"request_close", N},
    GroupCommand{"tear_down", N},
    GroupCommand{"reveal", N},
    GroupCommand{"conceal", N},
    GroupCommand{"take_focus", N},
    GroupCommand{"centre", N},
    GroupCommand{"request_attention", N},
    GroupCommand{"change_title", N},
    GroupCommand{"change_fullscreen", N},
    GroupCommand{"minimise", N},
    GroupCommand{"unminimise", N},
    GroupCommand{"maximise", N},
    GroupCommand{"unmaximise", N},
    GroupCommand{"change_decorated", N},
    GroupCommand{"change_resizable", N},
    GroupCommand{"change_maximisable", N},
    GroupCommand{"change_minimisable", N},
    GroupCommand{"change_closable", N},
    GroupCommand{"change_enabled", N},
    GroupCommand{"change_on_top", N},
    GroupCommand{"change_on_bottom", N},
    GroupCommand{"change_inner_extent", N},
    GroupCommand{"change_min_extent", N},
    GroupCommand{"change_max_extent", N},
    GroupCommand{"change_extent_limits", N},
    GroupCommand{"change_outer_origin", N},
    GroupCommand{"change_shadow", N},
    GroupCommand{"change_icon", N},
    GroupCommand{"change_skip_taskbar", N},
    GroupCommand{"change_pointer_grab", N},
    GroupCommand{"change_pointer_visible", N},
    GroupCommand{"change_pointer_icon", N},
    GroupCommand{"change_pointer_position", N},
    GroupCommand{"change_pointer_passthrough", N},
    GroupCommand{"begin_move_drag", N},
    GroupCommand{"begin_resize_drag", N},
    GroupCommand{"change_progress", N},
    GroupCommand{"change_badge_count", N},
    GroupCommand{"change_badge_label", N},
    GroupCommand{"change_overlay_icon", N},
    GroupCommand{"change_all_workspaces", N},
    GroupCommand{"change_title_bar_style", N},
    GroupCommand{"change_theme", N},
    GroupCommand{"change_background", N},
    GroupCommand{"change_content_protected", N},
    GroupCommand{"change_focusable", N},
    GroupCommand{"change_effects", N},
    GroupCommand{"change_simple_fullscreen", N},
    GroupCommand{"change_title_visible", N},
};

// A template because the length is part of each array's type. It is constexpr so that the
// static_asserts below can call it while compiling.
template <std::size_t Size>
constexpr std::size_t default_count(const std::array<GroupCommand, Size>& commands)
{
    // count_if returns a signed difference, and the cast lets the result be compared with the
    // unsigned sizes without a sign mismatch.
    return static_cast<std::size_t>(
        std::count_if(commands.begin(), commands.end(), [](const GroupCommand& c) { return c.in_default_set; }));
}

// The sizes of the groups are part of what the capability table grants;
// a slip in the lists above must not build.
static_assert(APP_COMMANDS.size() == 15 && default_count(APP_COMMANDS) == 8);
static_assert(EVENTS_COMMANDS.size() == 4 && default_count(EVENTS_COMMANDS) == 4);
static_assert(IMAGES_COMMANDS.size() == 5 && default_count(IMAGES_COMMANDS) == 5);
static_assert(MENUS_COMMANDS.size() == 22 && default_count(MENUS_COMMANDS) == 22);
static_assert(PATHS_COMMANDS.size() == 8 && default_count(PATHS_COMMANDS) == 8);
static_assert(RESOURCES_COMMANDS.size() == 1 && default_count(RESOURCES_COMMANDS) == 1);
static_assert(TRAY_COMMANDS.size() == 12 && default_count(TRAY_COMMANDS) == 12);
static_assert(WEBVIEWS_COMMANDS.size() == 18 && default_count(WEBVIEWS_COMMANDS) == 4);
// Both numbers are stated because neither follows from the other. Changing one D to N in the
// windows list would leave 78 entries but lower the second count to 27, and the build would stop.
// An intended change to a list must update its line here too.
static_assert(WINDOWS_COMMANDS.size() == 78 && default_count(WINDOWS_COMMANDS) == 28);

// A group is visible to the functions below only through its entry here; an array left out would
// still compile and pass its size check. The order is the one command_groups() exposes and the one
// in which core_manifest() lists its references.
constexpr std::array GROUPS{
    CommandGroup{"paths", PATHS_COMMANDS},
    CommandGroup{"events", EVENTS_COMMANDS},
    CommandGroup{"windows", WINDOWS_COMMANDS},
    CommandGroup{"webviews", WEBVIEWS_COMMANDS},
    CommandGroup{"app", APP_COMMANDS},
    CommandGroup{"images", IMAGES_COMMANDS},
    CommandGroup{"resources", RESOURCES_COMMANDS},
    CommandGroup{"menus", MENUS_COMMANDS},
    CommandGroup{"tray", TRAY_COMMANDS},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the life of the program and
// the caller owns nothing.
std::span<const CommandGroup> command_groups()
{
    return GROUPS;
}

// The match is exact and case-sensitive. An unknown or empty name gives null, which callers must
// check for; otherwise the pointer leads into GROUPS and must not be freed.
const CommandGroup* find_command_group(std::string_view name)
{
    for (const CommandGroup& group : GROUPS) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

// Gives the names in table order, whether or not they are in the default set. For the built-in
// groups the views point at string literals, so they outlive the returned vector.
std::vector<std::string_view> command_names(const CommandGroup& group)
{
    std::vector<std::string_view> names;
    names.reserve(group.commands.size());
    for (const GroupCommand& command : group.commands) {
        names.push_back(command.name);
    }
    return names;
}

// The same order as command_names() but only the flagged commands: for "webviews" that is 4 names
// out of 18.
std::vector<std::string_view> default_command_names(const CommandGroup& group)
{
    std::vector<std::string_view> names;
    for (const GroupCommand& command : group.commands) {
        if (command.in_default_set) {
            names.push_back(command.name);
        }
    }
    return names;
}

// Joins the two parts with a colon, so "images" and "from_rgba" give "images:from_rgba". Neither
// part is checked or escaped.
std::string group_command_key(std::string_view group, std::string_view command)
{
    std::string key;
    // The 1 is for the colon; reserving the exact length lets the three appends run without
    // growing the string again.
    key.reserve(group.size() + 1 + command.size());
    key.append(group).append(":").append(command);
    return key;
}

// Builds the identifier from a prefix and the command name with underscores turned into hyphens:
// Allow with "from_rgba" gives "allow-from-rgba". Names that differ only in "_" and "-" would
// yield the same identifier, so a group must not hold both.
std::string permission_identifier(PermissionKind kind, std::string_view command)
{
    std::string id = kind == PermissionKind::Allow ? "allow-" : "deny-";
    for (char c : command) {
        id.push_back(c == '_' ? '-' : c);
    }
    return id;
}

// A reference to a default set has the same shape as a command key, with the set's identifier in
// the place of the command.
std::string default_set_reference(std::string_view manifest_key)
{
    return group_command_key(manifest_key, DEFAULT_SET_ID);
}

// For "webviews" this gives 36 permissions, two for each of 18 commands, and a default set naming
// 4 of them.
PermissionManifest group_manifest(const CommandGroup& group)
{
    PermissionManifest manifest;
    PermissionSet default_set{std::string(DEFAULT_SET_ID), "", {}};
    for (const GroupCommand& command : group.commands) {
        std::string allow = permission_identifier(PermissionKind::Allow, command.name);
        std::string deny = permission_identifier(PermissionKind::Deny, command.name);
        if (command.in_default_set) {
            // Copied rather than moved, because the identifier is needed again below as the map
            // key and inside the permission.
            default_set.permissions.push_back(allow);
        }
        // The permission carries the command's original name, underscores included; only the
        // identifier is hyphenated. Allow puts the name in the first list and deny in the second,
        // so swapping the braces would reverse their meaning.
        manifest.permissions.emplace(allow, Permission{allow, {std::string(command.name)}, {}});
        manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(command.name)}});
    }
    manifest.default_set = std::move(default_set);
    return manifest;
}

// Defines no permissions of its own. Its default set holds one reference for each group, so a
// change to a D flag takes effect through that group's own manifest and needs no edit here.
PermissionManifest core_manifest()
{
    PermissionManifest manifest;
    PermissionSet default_set{std::string(DEFAULT_SET_ID), "", {}};
    for (const CommandGroup& group : GROUPS) {
        default_set.permissions.push_back(default_set_reference(group.name));
    }
    manifest.default_set = std::move(default_set);
    return manifest;
}

}  // namespace host

/*
 * Checks the permission manifests that the host library builds from its built-in command groups.
 * The tests read the groups through command_groups or find_command_group, build a manifest from a
 * group, and compare it with a fixed table or with the group's own commands. Further tests pin the
 * spelling of identifiers, the commands granted by default for events, windows and webviews, and
 * the order of the core default set. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/group_manifests.h"

namespace {

using host::PermissionKind;

// Pins the shape of each group by hand-written counts, so adding, removing or newly granting a
// command fails here until the table is changed too. That makes a wider default grant a visible
// decision.
TEST(CommandGroups, OrderAndSizes)
{
    struct Case {
        const char* group;
        // Counts allow and deny permissions together, two for each command: 156 for windows means
        // 78 commands.
        std::size_t permissions;
        // Counts the commands whose allow permission is in the default set, so it is at most half
        // of permissions. For paths, 8 of 16 means that all 8 commands are granted.
        std::size_t granted;
    };
    // In the order the core default set lists the groups.
    const Case cases[] = {
        {"paths", 16, 8},  {"events", 8, 4},     {"windows", 156, 28}, {"webviews", 36, 4}, {"app", 30, 8},
        {"images", 10, 5}, {"resources", 2, 1}, {"menus", 44, 22},    {"tray", 24, 12},
    };
    auto groups = host::command_groups();
    // Must stop the test on a mismatch, because the loop uses the index of a group to read cases.
    ASSERT_EQ(groups.size(), std::size(cases));
    std::size_t permissions = 0;
    std::size_t granted = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.group);
        EXPECT_EQ(groups[i].name, c.group);
        // Compares addresses, not contents: the lookup has to return the very element that
        // command_groups exposes, not an equal copy.
        EXPECT_EQ(host::find_command_group(c.group), &groups[i]);
        host::PermissionManifest manifest = host::group_manifest(groups[i]);
        EXPECT_EQ(manifest.permissions.size(), c.permissions);
        // An assertion rather than an expectation, since the lines below dereference default_set.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->permissions.size(), c.granted);
        // The granted names are also counted from the group itself, which ties
        // default_command_names to the same number as the manifest's default set.
        EXPECT_EQ(host::default_command_names(groups[i]).size(), c.granted);
        EXPECT_TRUE(manifest.permission_sets.empty());
        permissions += manifest.permissions.size();
        granted += manifest.default_set->permissions.size();
    }
    // Sums of the table's columns: 16+8+156+36+30+10+2+44+24 is 326, and 8+4+28+4+8+5+1+22+12 is
    // 92.
    EXPECT_EQ(permissions, 326u);
    EXPECT_EQ(granted, 92u);
    // The name extends a real one, so a lookup that matched by prefix would wrongly find tray. An
    // empty name must find nothing either.
    EXPECT_EQ(host::find_command_group("tray2"), nullptr);
    EXPECT_EQ(host::find_command_group(""), nullptr);
}

// Accepts words of lower-case letters and digits joined by single underscores, so "emit_to" passes
// while "_emit", "emit__to" and "emitTo" fail. The empty check has to come first, because front
// and back are undefined on an empty view.
bool is_lower_snake_case(std::string_view name)
{
    if (name.empty() || name.front() == '_' || name.back() == '_' || name.find("__") != std::string_view::npos) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Every command has exactly one allow and one deny permission naming it, and
// the default set holds the allow permissions of the granted commands only.
TEST(CommandGroups, PermissionsFollowTheCommands)
{
    for (const host::CommandGroup& group : host::command_groups()) {
        SCOPED_TRACE(std::string(group.name));
        host::PermissionManifest manifest = host::group_manifest(group);
        std::set<std::string_view> names;
        std::set<std::string> expected_default;
        for (const host::GroupCommand& command : group.commands) {
            SCOPED_TRACE(std::string(command.name));
            EXPECT_TRUE(is_lower_snake_case(command.name));
            // The second member of insert's result is false when the name is already in the set,
            // which exposes a command listed twice in one group.
            EXPECT_TRUE(names.insert(command.name).second) << "named twice";
            const std::string allow = host::permission_identifier(PermissionKind::Allow, command.name);
            const std::string deny = host::permission_identifier(PermissionKind::Deny, command.name);
            // Both lookups are asserted first because at throws on a missing key, which would end
            // the test with a less helpful message.
            ASSERT_TRUE(manifest.permissions.contains(allow));
            ASSERT_TRUE(manifest.permissions.contains(deny));
            const host::Permission& a = manifest.permissions.at(allow);
            const host::Permission& d = manifest.permissions.at(deny);
            EXPECT_EQ(a.identifier, allow);
            EXPECT_EQ(a.commands_allow, std::vector<std::string>{std::string(command.name)});
            EXPECT_TRUE(a.commands_deny.empty());
            EXPECT_EQ(d.identifier, deny);
            EXPECT_TRUE(d.commands_allow.empty());
            EXPECT_EQ(d.commands_deny, std::vector<std::string>{std::string(command.name)});
            if (command.in_default_set) {
                expected_default.insert(allow);
            }
        }
        // Copied into a set so that the comparison ignores the order in which the manifest lists
        // its grants.
        std::set<std::string> actual_default(manifest.default_set->permissions.begin(),
                                             manifest.default_set->permissions.end());
        EXPECT_EQ(actual_default, expected_default);
    }
}

// Identifiers put allow- or deny- before the command name and turn every underscore into a hyphen.
// Command keys and default set references instead join group and name with a colon.
TEST(CommandGroups, PermissionIdentifiers)
{
    EXPECT_EQ(host::permission_identifier(PermissionKind::Allow, "emit_to"), "allow-emit-to");
    EXPECT_EQ(host::permission_identifier(PermissionKind::Deny, "kelmo_signin_forget_here"),
              "deny-kelmo-signin-forget-here");
    EXPECT_EQ(host::permission_identifier(PermissionKind::Allow, "list"), "allow-list");
    EXPECT_EQ(host::group_command_key("windows", "list"), "windows:list");
    EXPECT_EQ(host::default_set_reference("menus"), "menus:default");
}

// The page API's event functions call these four names.
TEST(CommandGroups, EventsGroupHasTheFourChannelCommands)
{
    const host::CommandGroup* events = host::find_command_group("events");
    ASSERT_NE(events, nullptr);
    // Vectors compare element by element, so this fixes the order of the commands as well as their
    // names.
    EXPECT_EQ(host::command_names(*events), (std::vector<std::string_view>{"emit", "emit_to", "listen", "unlisten"}));
    EXPECT_EQ(host::default_command_names(*events), host::command_names(*events));
}

// Nothing granted of the windows and webviews may move, resize, close,
// create or navigate anything, the two toggles aside: no granted command
// begins with a verb that changes a window or webview.
TEST(CommandGroups, WindowAndWebviewGrantsChangeNothing)
{
    // Matched against the whole first word of a command name, up to the first underscore, so a
    // command starting with "opener_" would not count as "open".
    const std::set<std::string_view> changing = {
        "change", "open",  "request", "tear",     "go",    "load",     "reveal", "conceal",   "take",
        "centre", "minimise", "maximise", "unminimise", "unmaximise", "begin", "move", "print", "clear"};
    for (const char* name : {"windows", "webviews"}) {
        const host::CommandGroup* group = host::find_command_group(name);
        ASSERT_NE(group, nullptr);
        for (std::string_view command : host::default_command_names(*group)) {
            SCOPED_TRACE(std::string(name) + ":" + std::string(command));
            // The first word of maximise_toggle is "maximise", which is in the set, so without
            // this exemption a granted toggle would fail the check.
            if (command != "maximise_toggle" && command != "devtools_toggle") {
                // For a name without an underscore, find returns npos and substr yields the whole
                // name, so a bare "print" is still caught.
                EXPECT_FALSE(changing.contains(command.substr(0, command.find('_'))));
            }
        }
        // The verbs do name commands of the group, granted to no one.
        std::size_t changing_commands = 0;
        // Guards against an empty check: if the commands were renamed and no verb matched any
        // longer, the loop above would pass without testing anything.
        for (std::string_view command : host::command_names(*group)) {
            changing_commands += changing.contains(command.substr(0, command.find('_'))) ? 1 : 0;
        }
        EXPECT_GT(changing_commands, 0u);
    }
}

// The core manifest defines no permissions or sets of its own; its default set only refers to the
// default set of each group. The vector comparison makes the order count, and it is the order used
// in the table of OrderAndSizes.
TEST(CoreManifest, DefaultSetListsTheGroupsInOrder)
{
    host::PermissionManifest core = host::core_manifest();
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.permission_sets.empty());
    ASSERT_TRUE(core.default_set.has_value());
    EXPECT_EQ(core.default_set->identifier, "default");
    EXPECT_EQ(core.default_set->permissions,
              (std::vector<std::string>{"paths:default", "events:default", "windows:default", "webviews:default",
                                        "app:default", "images:default", "resources:default", "menus:default",
                                        "tray:default"}));
}

}  // namespace

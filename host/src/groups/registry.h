// The command groups the application registers: each group is its name and
// a table of its commands. A page's "<group>:<command>" call, once admitted,
// is looked up here and run on the main thread.
#pragma once

#include <span>
#include <string_view>

#include "internal.h"

namespace host::detail {

// Runs one command of a group and answers the call (now or later).
using GroupCommandFn = void (*)(AppCore& app, Call& call);

struct GroupCommandEntry {
    std::string_view name;
    GroupCommandFn run;
};

struct RegisteredGroup {
    std::string_view name;
    std::span<const GroupCommandEntry> commands;

    // Runs the named command, or answers command-not-found naming it.
    void dispatch(AppCore& app, Call& call, std::string_view command) const;
};

// Every registered group; the tray is granted but not among them.
std::span<const RegisteredGroup> registered_groups();
// The group named so, or nullptr.
const RegisteredGroup* find_registered_group(std::string_view name);

// Each group's table, defined in its own groups/<name>.cpp.
extern const RegisteredGroup APP_GROUP;
extern const RegisteredGroup EVENTS_GROUP;
extern const RegisteredGroup IMAGES_GROUP;
extern const RegisteredGroup MENUS_GROUP;
extern const RegisteredGroup PATHS_GROUP;
extern const RegisteredGroup RESOURCES_GROUP;
extern const RegisteredGroup WEBVIEWS_GROUP;
extern const RegisteredGroup WINDOWS_GROUP;

// Helpers shared by the groups.
// The calling window's core, or an answered failure (nullptr).
std::shared_ptr<WindowCore> calling_window(AppCore& app, Call& call);
// A required boolean argument.
[[nodiscard]] Result<bool> required_bool(const Call& call, std::string_view key);
// A required non-negative integer argument.
[[nodiscard]] Result<uint64_t> required_u64(const Call& call, std::string_view key);

}  // namespace host::detail

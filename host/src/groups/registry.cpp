// The group registry and the argument helpers the groups share.
#include "groups/registry.h"

#include <array>

namespace host::detail {

namespace {

// The core default set's order, without the tray: its commands are granted
// but this application offers no tray, so they end in group-not-found.
const std::array<const RegisteredGroup*, 8> GROUPS{&PATHS_GROUP,  &EVENTS_GROUP, &WINDOWS_GROUP,
                                                   &WEBVIEWS_GROUP, &APP_GROUP,  &IMAGES_GROUP,
                                                   &RESOURCES_GROUP, &MENUS_GROUP};

}  // namespace

void RegisteredGroup::dispatch(AppCore& app, Call& call, std::string_view command) const
{
    for (const auto& entry : commands) {
        if (entry.name == command) {
            entry.run(app, call);
            return;
        }
    }
    call.fail("command " + std::string(command) + " not found");
}

std::span<const RegisteredGroup> registered_groups()
{
    // Copies of the groups, which live in their own files, in the order
    // above; made on first use, when every file's tables are in place.
    static const std::array<RegisteredGroup, 8> copies{*GROUPS[0], *GROUPS[1], *GROUPS[2], *GROUPS[3],
                                                       *GROUPS[4], *GROUPS[5], *GROUPS[6], *GROUPS[7]};
    return copies;
}

const RegisteredGroup* find_registered_group(std::string_view name)
{
    for (const auto& group : registered_groups()) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

std::shared_ptr<WindowCore> calling_window(AppCore& app, Call& call)
{
    auto handle = call.window();
    if (!handle.has_value()) {
        call.fail(handle.error());
        return nullptr;
    }
    auto core = app.find_window(handle->label());
    if (!core || !core->alive.load() || core->window == nullptr) {
        call.fail("command " + call.name() + ": the calling window no longer exists");
        return nullptr;
    }
    return core;
}

Result<bool> required_bool(const Call& call, std::string_view key)
{
    auto value = call.optional_json(key);
    if (!value.has_value()) {
        return fail(value.error());
    }
    if (!value->has_value()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + call.name() + "`: command " +
                    call.name() + " missing required key " + std::string(key));
    }
    if (!(*value)->is_boolean()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + call.name() +
                    "`: expected a boolean, found " + (*value)->type_name());
    }
    return (*value)->get<bool>();
}

Result<uint64_t> required_u64(const Call& call, std::string_view key)
{
    auto value = call.optional_u64(key);
    if (!value.has_value()) {
        return fail(value.error());
    }
    if (!value->has_value()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + call.name() + "`: command " +
                    call.name() + " missing required key " + std::string(key));
    }
    return **value;
}

}  // namespace host::detail

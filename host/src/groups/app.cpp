// The application-information group: the application's name, version and
// identifier as its context states them, the host's own version, how the
// application is packaged, and page listeners of the application's events.
#include "groups/registry.h"
#include "host/version.h"
#include "signin/env.h"

namespace host::detail {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text)
{
    return text.has_value() ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void version_text(AppCore& app, Call& call)
{
    call.answer(optional_text(app.context.config.version));
}

void product_name(AppCore& app, Call& call)
{
    call.answer(optional_text(app.context.config.product_name));
}

void host_version(AppCore&, Call& call)
{
    call.answer(std::string(HOST_VERSION));
}

void app_identifier(AppCore& app, Call& call)
{
    call.answer(app.context.config.identifier);
}

void bundle_kind(AppCore&, Call& call)
{
    // The self-contained formats announce themselves in the environment of
    // the programs they start; a plain installation has no such mark, and
    // the answer is then null rather than a guess.
    struct Mark {
        const char* variable;
        const char* kind;
    };
    static constexpr Mark MARKS[] = {{"APPIMAGE", "appimage"}, {"FLATPAK_ID", "flatpak"}, {"SNAP", "snap"}};
    for (const auto& mark : MARKS) {
        // Read under the one lock of every environment read and write.
        const auto value = signin::read_env(mark.variable);
        if (value.has_value() && !value->empty()) {
            call.answer(mark.kind);
            return;
        }
    }
    call.answer(nullptr);
}

// Listeners of the application's events are page listeners of the calling
// webview, kept with those of the events group, so that the application's
// emit() reaches them.
void listener_add(AppCore& app, Call& call)
{
    route_events_command(app, call, "listen");
}

void listener_drop(AppCore& app, Call& call)
{
    route_events_command(app, call, "unlisten");
}

void multi_window_support(AppCore&, Call& call)
{
    // Every window is a top-level GTK window of its own.
    call.answer(true);
}

constexpr GroupCommandEntry COMMANDS[] = {
    {"version_text", version_text},   {"product_name", product_name},
    {"host_version", host_version},   {"app_identifier", app_identifier},
    {"bundle_kind", bundle_kind},     {"listener_add", listener_add},
    {"listener_drop", listener_drop}, {"multi_window_support", multi_window_support},
};

}  // namespace

const RegisteredGroup APP_GROUP{"app", COMMANDS};

}  // namespace host::detail

/*
 * Looks up each page command by name in one table and passes the call to the function for its
 * route. Speech, update, window and sign-in calls go on to their own modules, while the gate,
 * readiness and second-copy commands are carried out here, where every path ends in exactly one
 * answer or failure. The gate and readiness commands first ask is_own_page about the caller; the
 * second-copy command judges the address it is given. No state is kept between calls.
 */
#include "commands.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "own_page.h"
#include "process.h"
#include "signin/commands.h"
#include "speech/commands.h"
#include "start_address.h"
#include "update/commands.h"
#include "weburl/url.h"
#include "windows/commands.h"

namespace shell {

namespace {

// Where each command of the table goes. A name outside the table is not
// taken, so the page gets the framework's command-not-found error for it.
enum class Route {
    SpeechAvailable,
    SpeechSpeak,
    SpeechStop,
    Gate,
    AppReady,
    OpenAppWindow,
    WindowCtl,
    OpenWindow,
    UpdateBegin,
    UpdateChunk,
    UpdateInstall,
    Signin,
};

struct CommandRow {
    std::string_view name;
    Route route;
};

// Names match exactly, and several may share a route: both gate names do the same thing. The
// length is written out, so a new row needs a higher number. One set too high would leave a row
// with an empty name and the first route.
constexpr std::array<CommandRow, 17> COMMANDS = {{
    {"tts_stop", Route::SpeechStop},
    {"tts_speak", Route::SpeechSpeak},
    {"tts_available", Route::SpeechAvailable},
    {"kelmo_gate_open", Route::Gate},
    {"kelmo_gate_show", Route::Gate},
    {"kelmo_app_ready", Route::AppReady},
    {"kelmo_open_app_window", Route::OpenAppWindow},
    {"kelmo_update_begin", Route::UpdateBegin},
    {"kelmo_update_chunk", Route::UpdateChunk},
    {"kelmo_update_install", Route::UpdateInstall},
    {"kelmo_signin_state", Route::Signin},
    {"kelmo_window_ctl", Route::WindowCtl},
    {"kelmo_open_window", Route::OpenWindow},
    {"kelmo_signin_mint", Route::Signin},
    {"kelmo_signin_share", Route::Signin},
    {"kelmo_signin_forget", Route::Signin},
    {"kelmo_signin_forget_here", Route::Signin},
}};

std::optional<Route> route_of(std::string_view name)
{
    for (const auto& row : COMMANDS) {
        if (row.name == name) {
            return row.route;
        }
    }
    return std::nullopt;
}

void gate(host::Call& call)
{
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        return;
    }
    // Checked before show(), so a refused caller leaves the window as it was.
    if (!is_own_page(*window, call.origin())) {
        call.fail("gate: not the application's own page");
        return;
    }
    auto shown = window->show();
    if (!shown.has_value()) {
        call.fail(shown.error());
        return;
    }
    call.answer(nullptr);
}

// Changes nothing in the shell: the page learns only whether it passed the check.
void app_ready(host::Call& call)
{
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        return;
    }
    if (!is_own_page(*window, call.origin())) {
        call.fail("ready: not the application's own page");
        return;
    }
    call.answer(nullptr);
}

// Starts a second copy of the shell on a page of the panel host. The new
// process is not waited for; a thread of process.h reaps it by its pid.
void open_app_window(host::Call& call)
{
    auto url = call.required_text("url");
    if (!url.has_value()) {
        call.fail(url.error());
        return;
    }
    auto panel = weburl::parse(PANEL_ADDRESS);
    if (!panel.has_value()) {
        call.fail("kelmo_open_app_window: no panel address");
        return;
    }
    auto parsed = weburl::parse(*url);
    if (!parsed.has_value()) {
        call.fail("bad address");
        return;
    }
    // Both host names come from the same parser, so they compare in normal form. The match is on
    // the whole name: a subdomain of the panel host is refused, as is a plain http address on the
    // host itself.
    if (parsed->scheme() != "https" || !parsed->has_host() || parsed->hostname() != panel->hostname()) {
        call.fail("foreign host refused");
        return;
    }
    std::error_code error;
    // The link names the running executable, whatever the program was called at start. The path
    // holds a slash, so start_detached runs it without a PATH search.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        call.fail(error.message());
        return;
    }
    // The address goes on in the parser's normal form, as one argument of
    // an argument vector; no shell ever reads it.
    Command command;
    command.program = self.string();
    command.args = {std::string(parsed->href())};
    auto started = start_detached(command);
    if (!started.has_value()) {
        call.fail(started.error());
        return;
    }
    // Success means that the process was started, not that its window has opened.
    call.answer(nullptr);
}

}  // namespace

bool command_handler(host::Call& call)
{
    auto route = route_of(call.name());
    if (!route.has_value()) {
        // The call is left unanswered here, since the framework replies to it.
        return false;
    }
    // With no default case, the compiler can warn when a new route is not handled. A command that
    // fails still returns true, because the failure is its answer.
    switch (*route) {
    case Route::SpeechAvailable:
        tts_available_command(call);
        return true;
    case Route::SpeechSpeak:
        tts_speak_command(call);
        return true;
    case Route::SpeechStop:
        tts_stop_command(call);
        return true;
    case Route::Gate:
        gate(call);
        return true;
    case Route::AppReady:
        app_ready(call);
        return true;
    case Route::OpenAppWindow:
        open_app_window(call);
        return true;
    case Route::WindowCtl:
        spawn_window_ctl(call);
        return true;
    case Route::OpenWindow:
        spawn_open_window(call);
        return true;
    case Route::UpdateBegin:
        update_begin_command(call);
        return true;
    case Route::UpdateChunk:
        update_chunk_command(call);
        return true;
    case Route::UpdateInstall:
        update_install_command(call);
        return true;
    case Route::Signin:
        run_signin_command(call);
        return true;
    }
    return false;
}

}  // namespace shell

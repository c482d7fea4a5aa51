// The application: build, run, exit, managed state, window registry, events.
#include "host/app.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/relay_js.h"
#include "internal.h"
#include "main_loop_internal.h"

namespace host {

namespace detail {

std::string random_token()
{
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            // Without the kernel's generator there is no secret to guard
            // the channel with; going on would leave it open.
            perror("getrandom");
            abort();
        }
        got += static_cast<size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label)
{
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowCore> AppCore::find_window(WebKitWebView* view)
{
    std::lock_guard lock(windows_mutex);
    for (auto& [label, core] : windows) {
        if (core->view == view) {
            return core;
        }
    }
    return nullptr;
}

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Exit without the loop: flush what is buffered, then end at once.
[[noreturn]] void exit_now(int code)
{
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

}  // namespace
}  // namespace detail

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const
{
    std::lock_guard lock(m_core->state_mutex);
    return m_core->state.emplace(type, std::move(value)).second;
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const
{
    auto core = m_core->find_window(label);
    if (!core) {
        return std::nullopt;
    }
    return WindowHandle(core);
}

std::vector<WindowHandle> AppHandle::windows() const
{
    std::vector<WindowHandle> out;
    std::lock_guard lock(m_core->windows_mutex);
    for (auto& [label, core] : m_core->windows) {
        out.push_back(WindowHandle(core));
    }
    return out;
}

TaskPool& AppHandle::tasks() const
{
    return *m_core->tasks;
}

BlockingPool& AppHandle::blocking() const
{
    return *m_core->blocking;
}

const AppContext& AppHandle::context() const
{
    return m_core->context;
}

void AppHandle::exit(int code) const
{
    auto core = m_core;
    core->exit_code.store(code);
    if (!post_to_main([core, code] {
            core->exit_code.store(code);
            if (core->loop != nullptr && g_main_loop_is_running(core->loop)) {
                g_main_loop_quit(core->loop);
            } else {
                detail::exit_now(code);
            }
        })) {
        detail::exit_now(code);
    }
}

void AppHandle::listen(std::string event, std::function<void(const nlohmann::json&)> listener) const
{
    auto core = m_core;
    auto add = [core, event = std::move(event), listener = std::move(listener)]() mutable {
        core->app_listeners[event].push_back(std::move(listener));
    };
    if (is_main_thread()) {
        add();
    } else {
        (void)post_to_main(std::move(add));
    }
}

namespace {
std::string payload_text(const nlohmann::basic_json<>& payload)
{
    return payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
std::string payload_text(const nlohmann::ordered_json& payload)
{
    return payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

Result<void> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const
{
    return emit_text(event, payload_text(payload), payload);
}

Result<void> AppHandle::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const
{
    std::string text = payload_text(payload);
    return emit_text(event, text, nlohmann::json::parse(text));
}

Result<void> AppHandle::emit_text(std::string_view event, std::string text, nlohmann::json payload) const
{
    auto core = m_core;
    auto send = [core, event = std::string(event), text = std::move(text), payload = std::move(payload)] {
        std::vector<std::string> labels;
        {
            std::lock_guard lock(core->windows_mutex);
            for (auto& [label, window] : core->windows) {
                labels.push_back(label);
            }
        }
        for (auto& label : labels) {
            core->deliver_event(label, event, text);
        }
        auto it = core->app_listeners.find(event);
        if (it != core->app_listeners.end()) {
            auto listeners = it->second;  // a listener may add listeners
            for (auto& l : listeners) {
                l(payload);
            }
        }
    };
    if (is_main_thread()) {
        send();
        return {};
    }
    if (!post_to_main(std::move(send))) {
        return fail("the main loop has ended");
    }
    return {};
}

Result<void> AppHandle::emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload) const
{
    auto core = m_core;
    auto send = [core, target = std::string(target), event = std::string(event), text = payload_text(payload)] {
        core->deliver_event(target, event, text);
    };
    if (is_main_thread()) {
        send();
        return {};
    }
    if (!post_to_main(std::move(send))) {
        return fail("the main loop has ended");
    }
    return {};
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler)
{
    m_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step)
{
    m_setup = std::move(step);
    return *this;
}

Result<App> AppBuilder::build(AppContext context)
{
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open a display: GTK could not be initialised");
    }
    detail::open_main_queue();
    {
        // GTK's default theme fades a window's shadow in over a fifth of a
        // second when the window leaves the maximised or full-screen state
        // unfocused. Where GTK draws the frame itself (on Wayland) the shadow
        // is part of the window's size, and a size given during the fade
        // comes out a few pixels off; without the fade the shadow changes
        // in one step with the state.
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "decoration { transition: none; }", -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->handler = std::move(m_handler);
    core->setup = std::move(m_setup);
    auto threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    core->tasks = std::make_unique<TaskPool>(threads);
    core->blocking = std::make_unique<BlockingPool>(*core->tasks, 512);

    // One web context for the application, its data under the XDG data and
    // cache directories in a folder named by the identifier.
    const std::string& id = core->context.config.identifier;
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
        return fail("the application identifier cannot name a data directory");
    }
    detail::GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
    detail::GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
    auto manager = detail::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    core->web_context =
        detail::GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!core->web_context) {
        return fail("the web context could not be created");
    }

    core->channel_secret = detail::random_token();
    core->relay_script = detail::replace_all(std::string(embedded::relay_js), "@CHANNEL_SECRET@", core->channel_secret);
    detail::install_assets(*core);
    detail::install_channel(*core);
    return App(std::move(core));
}

namespace {

// Destroys every window still alive; main thread only. The list is copied
// first, so that no lock is held while GTK runs the windows' destroy handlers.
void destroy_open_windows(detail::AppCore& core)
{
    std::vector<std::shared_ptr<detail::WindowCore>> windows;
    {
        std::lock_guard lock(core.windows_mutex);
        for (auto& [label, window] : core.windows) {
            windows.push_back(window);
        }
    }
    for (auto& w : windows) {
        if (w->alive.load() && w->window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(w->window));
        }
    }
}

}  // namespace

App::~App()
{
    if (!m_core) {
        return;
    }
    // Windows left open (an application that never ran) go first: their
    // webviews call back into the core for scheme requests.
    if (is_main_thread()) {
        destroy_open_windows(*m_core);
    }
    // A blocking job that still runs may touch its pools when it ends;
    // they then stay alive for the rest of the process.
    if (!m_core->blocking->shutdown()) {
        (void)m_core->blocking.release();
        (void)m_core->tasks.release();
        return;
    }
    m_core->tasks->shutdown();
}

int App::run()
{
    auto core = m_core;
    if (core->ran) {
        return core->exit_code.load();
    }
    core->ran = true;
    core->loop = g_main_loop_new(nullptr, FALSE);
    if (core->setup) {
        (void)post_to_main([core] {
            AppHandle handle = core->handle();
            auto done = core->setup(handle);
            if (!done.has_value()) {
                fprintf(stderr, "%s: %s\n", SETUP_FAILURE_MESSAGE.data(), done.error().c_str());
                fflush(stderr);
                abort();
            }
        });
    }
    g_main_loop_run(core->loop);

    // The loop has ended: no closure runs on the main thread any more, so
    // waiters are told at once; pending jobs are reported lost to their
    // tasks, which answer into a closed queue.
    detail::close_main_queue();
    destroy_open_windows(*core);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(core->loop);
    core->loop = nullptr;
    return core->exit_code.load();
}

}  // namespace host

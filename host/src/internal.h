// The shared state behind the application and window handles. Private to
// the host's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gref.h"
#include "host/app.h"
#include "host/app_context.h"
#include "host/main_loop.h"
#include "host/call.h"
#include "host/runtime.h"
#include "host/window.h"

namespace host::detail {

// The scheme of the application's own pages, and the scheme commands travel
// on. Pages on the asset scheme are the application's local pages.
inline constexpr const char* ASSET_SCHEME = "kelmo-app";
inline constexpr const char* ASSET_ORIGIN = "kelmo-app://localhost";
inline constexpr const char* CHANNEL_SCHEME = "kelmo-ipc";
// The script world of the relay that carries calls from a frame to the
// channel; page scripts cannot reach into it.
inline constexpr const char* RELAY_WORLD = "kelmo-relay";

struct WindowCore : std::enable_shared_from_this<WindowCore> {
    std::string label;
    std::weak_ptr<AppCore> app;
    // Cleared on the main thread when the window is destroyed; read anywhere.
    std::atomic<bool> alive{true};

    // Main thread only.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    bool focused = false;
    int last_width = 0;
    int last_height = 0;
    int last_x = INT32_MIN;
    int last_y = INT32_MIN;
    int min_width = 0;
    int min_height = 0;
    // The inner size last asked for, until the window system reports it.
    // Centring right after a resize must use it: until then the window
    // still reports its old size.
    std::optional<std::pair<int, int>> requested_size;
    // A size asked for while the window is maximised or full screen, held
    // until the window system has let it go, and whether a centring waits
    // for it.
    std::optional<std::pair<int, int>> held_size;
    bool held_center = false;
    // A held size that waits for the window's next layout instead.
    bool held_until_layout = false;
    bool drag_drop_handler = true;
    gulong theme_handler = 0;
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    // The page's listeners of named events: handler ids by event name, under
    // the identity of the top-frame document that registered them. They go
    // when the top frame commits a new document, when its web process ends
    // and when the window is destroyed.
    std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>> page_listeners;

    void notify(const WindowEvent& event);
};

// The reply channel of one call: finishes its scheme request exactly once,
// on the main thread.
struct Responder {
    virtual ~Responder() = default;
    std::atomic<bool> done{false};
    // Claims the right to answer; true for the first caller only.
    bool claim() { return !done.exchange(true); }
    // Delivers a claimed answer. Any thread.
    virtual void deliver(bool ok, std::string json_text) = 0;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppContext context;
    AppBuilder::CommandHandler handler;
    AppBuilder::SetupStep setup;

    GRef<WebKitWebContext> web_context;
    std::string relay_script;  // holds the channel secret; never logged
    std::string channel_secret;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> state;

    // The application's own listeners of named events. Main thread only.
    std::map<std::string, std::vector<std::function<void(const nlohmann::json&)>>> app_listeners;

    std::unique_ptr<TaskPool> tasks;
    std::unique_ptr<BlockingPool> blocking;

    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
    bool ran = false;

    std::shared_ptr<WindowCore> find_window(std::string_view label);
    std::shared_ptr<WindowCore> find_window(WebKitWebView* view);
    static const std::shared_ptr<WindowCore>& core_of(const WindowHandle& window) { return window.m_core; }
    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Main thread: creates a window from settings.
    Result<std::shared_ptr<WindowCore>> create_window(const WindowBuilder::Settings& settings);
    // Main thread: routes an admitted call to its group or the handler.
    void route(Call call);
    // Hands an event to the page listeners of one window's top document. The
    // payload is its JSON text, so that the member order the sender chose
    // reaches the page.
    void deliver_event(const std::string& label, const std::string& event, const std::string& payload_text);
};

// Runs fn on the main thread and waits for its value; at once on the main
// thread. Fails when the loop is gone.
template <class T>
Result<T> run_on_main(std::function<Result<T>()> fn)
{
    if (is_main_thread()) {
        return fn();
    }
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    struct Job {
        std::function<Result<T>()> fn;
        std::shared_ptr<std::promise<Result<T>>> promise;
        bool ran = false;
        ~Job()
        {
            if (!ran) {
                promise->set_value(fail("the main loop has ended"));
            }
        }
    };
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->promise = promise;
    if (!post_to_main([job] {
            job->ran = true;
            job->promise->set_value(job->fn());
        })) {
        return fail("the main loop has ended");
    }
    job.reset();
    return future.get();
}

// The channel: registers the command scheme on the web context.
void install_channel(AppCore& app);
// The asset scheme.
void install_assets(AppCore& app);
// The events group.
bool route_events_command(AppCore& app, Call& call, std::string_view command);
// A random hex token from the kernel's generator.
std::string random_token();

}  // namespace host::detail

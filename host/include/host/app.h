// The application: built from the application context with one command
// handler and one setup step, then run on the main thread.
//
// Example:
//   auto app = host::AppBuilder()
//                  .command_handler([](host::Call& call) { ... return taken; })
//                  .setup([](host::AppHandle& app) -> host::Result<void> { ... })
//                  .build(std::move(context));
//   if (!app.has_value()) { report(app.error()); }
//   return app->run();
//
// No application id is registered with GTK or the session bus: every
// process is an independent application with its own windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app_context.h"
#include "host/call.h"
#include "host/result.h"
#include "host/runtime.h"
#include "host/window.h"

namespace host {

// A cloneable reference to the running application, usable from any thread.
class AppHandle {
public:
    // Managed state: the first value registered for a type stays; a later
    // one is dropped (false). Any thread.
    template <class T>
    bool manage(T value) const
    {
        return manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    // The same for a value made by the caller, for types that cannot be
    // moved (a value holding a mutex, for instance).
    template <class T>
    bool manage_shared(std::shared_ptr<T> value) const
    {
        return manage_any(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const
    {
        return std::static_pointer_cast<T>(detail::managed_state(*m_core, std::type_index(typeid(T))));
    }

    // Window lookup and list; any thread.
    std::optional<WindowHandle> window(std::string_view label) const;
    std::vector<WindowHandle> windows() const;

    // Sends an event to every webview's page listeners of that event and to
    // the application's own listeners. Any thread. Pages listen through the
    // page API's listen(); the event reaches the listeners of each window's
    // top frame (a listener registered in a subframe is not called).
    [[nodiscard]] Result<void> emit(std::string_view event, const nlohmann::json& payload) const;
    // The same, to the window labelled target only (the application's own
    // listeners are not called).
    [[nodiscard]] Result<void> emit_to(std::string_view target, std::string_view event,
                                       const nlohmann::json& payload) const;
    // An application listener of a named event; runs on the main thread.
    void listen(std::string event, std::function<void(const nlohmann::json&)> listener) const;

    // Ends the loop with this exit code; any thread. When the loop cannot be
    // reached any more (it has ended, or never ran), standard streams are
    // flushed and the process ends at once with the code.
    void exit(int code) const;

    TaskPool& tasks() const;
    BlockingPool& blocking() const;
    void spawn(Task task) const { tasks().spawn(std::move(task)); }

    const AppContext& context() const;

private:
    friend class App;
    friend class Call;
    friend class WindowBuilder;
    friend class WindowHandle;
    friend struct detail::AppCore;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<detail::AppCore> m_core;
};

// The built application. Owned by the main thread; run() once.
class App {
public:
    App(App&&) noexcept = default;
    ~App();

    AppHandle handle() const { return AppHandle(m_core); }

    // Runs the main loop on the calling (main) thread until an exit request
    // or until the last window is closed, and gives the exit code. The setup
    // step runs once, on this thread, when the loop has started; when it
    // fails the process stops with the setup-failure message and the error.
    int run();

private:
    friend class AppBuilder;
    explicit App(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::AppCore> m_core;
};

class AppBuilder {
public:
    using CommandHandler = std::function<bool(Call&)>;
    using SetupStep = std::function<Result<void>(AppHandle&)>;

    // The application's handler of its own (bare) command keys: true when
    // it took the call (and answers it now or later), false to give it back.
    // Runs on the main thread.
    AppBuilder& command_handler(CommandHandler handler);
    AppBuilder& setup(SetupStep step);

    // Initialises GTK (no display is an error) and creates the application's
    // web context. Call on the thread that will run the loop. Never aborts.
    [[nodiscard]] Result<App> build(AppContext context);

private:
    CommandHandler m_handler;
    SetupStep m_setup;
};

// The message printed before the error of a failing setup step.
inline constexpr std::string_view SETUP_FAILURE_MESSAGE = "the application's setup step failed";

}  // namespace host

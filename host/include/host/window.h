// Windows with their webview: the builder, the cloneable handle, and the
// events a window reports.
//
// Threads: a WindowHandle is cheap to copy and usable from any thread. A
// request made on the main thread is carried out at once; made on another
// thread it is posted to the main loop and the call returns when it is
// queued (queries and build() wait for the loop's answer). A request on a
// window that has been destroyed is an error. Event listeners run on the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace host {

class AppHandle;
namespace detail {
struct AppCore;
struct WindowCore;
}  // namespace detail

// The first page of a window: an outside web address, or a page of the
// application's own asset scheme ("index.html").
struct ExternalUrl {
    std::string url;
};
struct AppPage {
    std::string path;
};
using WindowUrl = std::variant<ExternalUrl, AppPage>;

namespace window_event {
struct Focused {
    bool gained = false;
};
// Inner size in logical pixels.
struct Resized {
    int width = 0;
    int height = 0;
};
struct Moved {
    int x = 0;
    int y = 0;
};
struct CloseRequested {};
struct Destroyed {};
struct ScaleFactorChanged {
    int scale = 1;
};
// Files dropped on a webview whose drag-and-drop handler is on.
struct DragDrop {
    std::vector<std::string> uris;
};
struct ThemeChanged {
    bool dark = false;
};
}  // namespace window_event

using WindowEvent = std::variant<window_event::Focused, window_event::Resized, window_event::Moved,
                                 window_event::CloseRequested, window_event::Destroyed,
                                 window_event::ScaleFactorChanged, window_event::DragDrop,
                                 window_event::ThemeChanged>;

enum class FramesScope { TopFrameOnly, AllFrames };

class WindowHandle;
// For the host's own sources: a handle on a window's shared state.
WindowHandle make_window_handle(std::shared_ptr<detail::WindowCore> core);

class WindowHandle {
public:
    const std::string& label() const;
    AppHandle app() const;

    // Window operations.
    [[nodiscard]] Result<void> set_fullscreen(bool on) const;
    [[nodiscard]] Result<void> maximize() const;
    [[nodiscard]] Result<void> unmaximize() const;
    // Logical pixels; the window system takes whole pixels, so fractions are
    // rounded when the request is carried out.
    [[nodiscard]] Result<void> set_inner_size(double width, double height) const;
    [[nodiscard]] Result<void> center() const;
    [[nodiscard]] Result<void> close() const;
    [[nodiscard]] Result<void> show() const;
    [[nodiscard]] Result<void> set_focus() const;
    [[nodiscard]] Result<void> set_decorations(bool on) const;

    // State, as the window system last reported it. Off the main thread
    // these wait for the loop.
    struct State {
        bool visible = false;
        bool maximized = false;
        bool fullscreen = false;
        bool focused = false;
        bool decorated = false;
        int inner_width = 0;
        int inner_height = 0;
        int min_width = 0;
        int min_height = 0;
        std::string title;
    };
    [[nodiscard]] Result<State> state() const;

    // Webview requests. url() waits for the loop off the main thread and
    // answers at once on it.
    [[nodiscard]] Result<std::string> url() const;
    [[nodiscard]] Result<void> navigate(std::string url) const;
    // Clears every kind of website data of the application's web context
    // (all time). The request is accepted when queued; the clearing itself
    // finishes later.
    [[nodiscard]] Result<void> clear_all_browsing_data() const;

    // Runs fn with the window's webview on the main thread: at once when
    // called there, otherwise posted (the call then returns when queued).
    // The webview belongs to the window; fn must not keep it.
    [[nodiscard]] Result<void> with_webview(std::function<void(WebKitWebView*)> fn) const;

    // Adds a listener of this window's events; it runs on the main thread
    // until the window is destroyed (the Destroyed event is its last).
    // Registered at once on the main thread, else when the loop gets to it.
    [[nodiscard]] Result<void> on_event(std::function<void(const WindowEvent&)> listener) const;

private:
    friend class WindowBuilder;
    friend class AppHandle;
    friend struct detail::AppCore;
    friend class Call;
    friend WindowHandle make_window_handle(std::shared_ptr<detail::WindowCore>);
    explicit WindowHandle(std::shared_ptr<detail::WindowCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> m_core;
};

// Builds one window and its webview. Settings not given keep these
// defaults: visible, focused, resizable, decorated, not maximised, 800 by
// 600, no minimum size, the drag-and-drop handler on, the application's
// product name as title.
class WindowBuilder {
public:
    WindowBuilder(const AppHandle& app, std::string label, WindowUrl url);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    // The window takes its inner size first and is maximised once the main
    // loop is idle, so the inner size is what it restores to.
    WindowBuilder& maximized(bool on);
    // When on, files dropped on the webview are reported as DragDrop events
    // instead of reaching the page; when off, the page gets the drop as
    // HTML drag-and-drop events and the window reports none.
    WindowBuilder& drag_drop_handler(bool on);
    // Run at the start of every document, before the page's own scripts,
    // in the page's world.
    WindowBuilder& init_script(std::string source, FramesScope frames);
    WindowBuilder& focused(bool on);

    // Creates the window on the main thread (waiting for the loop when
    // called elsewhere). Fails when the label is taken or the loop is gone.
    [[nodiscard]] Result<WindowHandle> build();

    struct Settings {
        std::string label;
        WindowUrl url;
        std::optional<std::string> title;
        double width = 800;
        double height = 600;
        std::optional<std::pair<double, double>> min_size;
        bool maximized = false;
        bool drag_drop_handler = true;
        bool focused = true;
        std::vector<std::pair<std::string, FramesScope>> init_scripts;
    };

private:
    std::shared_ptr<detail::AppCore> m_app;
    Settings m_settings;
};

}  // namespace host

// Windows and their webviews, created and changed on the main thread.
#include "host/window.h"

#include <cmath>
#include <tuple>

#include "host/app.h"
#include "internal.h"

namespace host {

using detail::WindowCore;

namespace detail {

void WindowCore::notify(const WindowEvent& event)
{
    // A listener may add listeners; walk a copy.
    auto current = listeners;
    for (auto& l : current) {
        l(event);
    }
}

namespace {

WindowCore* core_of(gpointer data)
{
    return static_cast<WindowCore*>(data);
}

gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data)
{
    core_of(data)->focused = true;
    core_of(data)->notify(window_event::Focused{true});
    return FALSE;
}

gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data)
{
    core_of(data)->focused = false;
    core_of(data)->notify(window_event::Focused{false});
    return FALSE;
}

gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto* core = core_of(data);
    int width = 0;
    int height = 0;
    gtk_window_get_size(core->window, &width, &height);
    if (core->requested_size == std::make_pair(width, height)) {
        core->requested_size.reset();
    }
    if (width != core->last_width || height != core->last_height) {
        core->last_width = width;
        core->last_height = height;
        core->notify(window_event::Resized{width, height});
    }
    if (event->x != core->last_x || event->y != core->last_y) {
        core->last_x = event->x;
        core->last_y = event->y;
        core->notify(window_event::Moved{event->x, event->y});
    }
    return FALSE;
}

constexpr GdkWindowState FIXED_SIZE_STATES = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

// Whether the window system fixes the window's size now: maximised or full
// screen, as it last reported.
bool size_is_fixed(const WindowCore& w)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & FIXED_SIZE_STATES) != 0;
}

// Runs fn on the window when the main loop is next idle, after the events
// and the layout at hand, unless the window is gone by then.
void at_idle(WindowCore& w, void (*fn)(WindowCore&))
{
    struct Job {
        std::weak_ptr<WindowCore> window;
        void (*fn)(WindowCore&);
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (auto core = job->window.lock(); core && core->alive.load()) {
                job->fn(*core);
            }
            return G_SOURCE_REMOVE;
        },
        new Job{w.weak_from_this(), fn}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// The window's size as last asked for (the window may still report its old
// one until the window system has applied it), or as it reports it.
std::pair<int, int> intended_size(const WindowCore& w)
{
    if (w.requested_size.has_value()) {
        return *w.requested_size;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return {width, height};
}

void move_to_center(WindowCore& w)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const auto [width, height] = intended_size(w);
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void resize_now(WindowCore& w, int width, int height)
{
    w.requested_size = std::make_pair(width, height);
    gtk_window_resize(w.window, width, height);
}

// Gives the window the size it holds, and the centring that waits for it,
// once nothing holds them back any more.
void apply_held_size(WindowCore& w)
{
    if (!w.held_size.has_value() || w.held_until_layout || size_is_fixed(w)) {
        return;
    }
    auto [width, height] = *w.held_size;
    w.held_size.reset();
    resize_now(w, width, height);
    if (w.held_center) {
        w.held_center = false;
        move_to_center(w);
    }
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* core = core_of(data);
    core->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (core->held_size.has_value() && (event->new_window_state & FIXED_SIZE_STATES) == 0) {
        at_idle(*core, apply_held_size);
    }
    return FALSE;
}

void size_allocate_cb(GtkWidget*, GdkRectangle*, gpointer data)
{
    auto* core = core_of(data);
    if (core->held_until_layout) {
        core->held_until_layout = false;
        at_idle(*core, apply_held_size);
    }
}

gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data)
{
    core_of(data)->notify(window_event::CloseRequested{});
    return FALSE;
}

void scale_cb(GObject*, GParamSpec*, gpointer data)
{
    auto* core = core_of(data);
    core->notify(window_event::ScaleFactorChanged{gtk_widget_get_scale_factor(GTK_WIDGET(core->window))});
}

void theme_cb(GObject* settings, GParamSpec*, gpointer data)
{
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    core_of(data)->notify(window_event::ThemeChanged{dark != FALSE});
}

gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer user)
{
    // Runs before the webview's own handler; stopping the signal keeps the
    // drop from reaching the page (or navigating to a dropped file).
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    window_event::DragDrop drop;
    if (char** uris = gtk_selection_data_get_uris(data)) {
        for (char** u = uris; *u != nullptr; ++u) {
            drop.uris.emplace_back(*u);
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    core_of(user)->notify(drop);
}

GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    // A page's own request for a new window (window.open, target=_blank)
    // opens nothing.
    return nullptr;
}

// A new document in the top frame: the listeners of the one it replaces
// end with it. (A navigation within the same document commits nothing.)
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED) {
        core_of(data)->page_listeners.clear();
    }
}

// The web process is gone, and every document it showed with it.
void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    core_of(data)->page_listeners.clear();
}

void destroy_cb(GtkWidget*, gpointer data)
{
    auto* raw = core_of(data);
    auto app = raw->app.lock();
    std::shared_ptr<WindowCore> keep;
    if (app) {
        std::lock_guard lock(app->windows_mutex);
        auto it = app->windows.find(raw->label);
        if (it != app->windows.end() && it->second.get() == raw) {
            keep = it->second;
            app->windows.erase(it);
        }
    }
    raw->alive.store(false);
    raw->page_listeners.clear();
    g_signal_handler_disconnect(gtk_settings_get_default(), raw->theme_handler);
    raw->notify(window_event::Destroyed{});
    raw->listeners.clear();
    // The webview may outlive the window's state for a while; none of its
    // handlers may reach the state after this.
    g_signal_handlers_disconnect_by_data(raw->view, raw);
    raw->window = nullptr;
    raw->view = nullptr;
    if (app && app->loop != nullptr && g_main_loop_is_running(app->loop)) {
        std::lock_guard lock(app->windows_mutex);
        if (app->windows.empty()) {
            g_main_loop_quit(app->loop);
        }
    }
}

std::string page_address(const WindowUrl& url)
{
    if (auto* ext = std::get_if<ExternalUrl>(&url)) {
        return ext->url;
    }
    std::string path = std::get<AppPage>(url).path;
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    return std::string(ASSET_ORIGIN) + path;
}

int whole(double v)
{
    return static_cast<int>(std::lround(v));
}

}  // namespace

Result<std::shared_ptr<WindowCore>> AppCore::create_window(const WindowBuilder::Settings& s)
{
    if (s.label.empty()) {
        return fail("a window label must not be empty");
    }
    if (find_window(s.label)) {
        return fail("a window with the label `" + s.label + "` already exists");
    }

    auto core = std::make_shared<WindowCore>();
    core->label = s.label;
    core->app = weak_from_this();
    core->drag_drop_handler = s.drag_drop_handler;
    // The webview holds the only lasting reference to its user content
    // manager, so the scripts go with the webview even while a handle to
    // the closed window is still kept somewhere.
    auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());

    // The page API and the relay run in every frame; the relay in a world of
    // its own, out of the page's reach and free of the page's policy.
    for (auto script : context.global_api_scripts) {
        std::string text(script);
        WebKitUserScript* us = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), us);
        webkit_user_script_unref(us);
    }
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        RELAY_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), relay);
    webkit_user_script_unref(relay);
    for (auto& [source, frames] : s.init_scripts) {
        WebKitUserScript* us = webkit_user_script_new(
            source.c_str(),
            frames == FramesScope::TopFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), us);
        webkit_user_script_unref(us);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                              "user-content-manager", content.get(), nullptr));
    if (view == nullptr) {
        return fail("the webview could not be created");
    }
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    core->window = window;
    core->view = view;
    // The webview sits in a vertical box, so that a menu bar can go above
    // it without moving the webview to a new parent.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    const auto& title = s.title.has_value() ? *s.title : context.config.product_name.value_or("");
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, whole(s.width), whole(s.height));
    if (s.min_size.has_value()) {
        // The minimum belongs to the webview, not to the window: GTK then
        // adds whatever it draws around it (a menu bar, a client-side title
        // bar and shadow) before it tells the window system.
        core->min_width = whole(s.min_size->first);
        core->min_height = whole(s.min_size->second);
        gtk_widget_set_size_request(GTK_WIDGET(view), core->min_width, core->min_height);
    }
    const auto& icon = context.default_window_icon;
    if (!icon.rgba.empty() && icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() >= size_t(icon.width) * icon.height * 4) {
        GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                      int(icon.height), int(icon.width) * 4);
        g_bytes_unref(bytes);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }
    gtk_window_set_focus_on_map(window, s.focused);

    auto* raw = core.get();
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_in_cb), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out_cb), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(configure_cb), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_cb), raw);
    g_signal_connect_after(window, "size-allocate", G_CALLBACK(size_allocate_cb), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(delete_cb), raw);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(scale_cb), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(destroy_cb), raw);
    core->theme_handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                           G_CALLBACK(theme_cb), raw);
    g_signal_connect(view, "create", G_CALLBACK(create_cb), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), raw);
    if (s.drag_drop_handler) {
        g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop_cb), raw);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(drag_data_received_cb), raw);
    }

    {
        std::lock_guard lock(windows_mutex);
        windows.emplace(core->label, core);
    }

    webkit_web_view_load_uri(view, page_address(s.url).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    if (s.focused) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
    if (s.maximized) {
        at_idle(*core, [](WindowCore& w) { gtk_window_maximize(w.window); });
    }
    return core;
}

}  // namespace detail

namespace {

std::string gone(const WindowCore& core)
{
    return "the window `" + core.label + "` no longer exists";
}

// Carries out fn on the window on the main thread: at once there, else
// posted. A window that is gone by the time the loop gets to it is skipped.
Result<void> request(const std::shared_ptr<WindowCore>& core, std::function<void(WindowCore&)> fn)
{
    if (!core->alive.load()) {
        return fail(gone(*core));
    }
    if (is_main_thread()) {
        fn(*core);
        return {};
    }
    if (!post_to_main([core, fn = std::move(fn)] {
            if (core->alive.load()) {
                fn(*core);
            }
        })) {
        return fail("the main loop has ended");
    }
    return {};
}

template <class T>
Result<T> query(const std::shared_ptr<WindowCore>& core, std::function<T(WindowCore&)> fn)
{
    if (!core->alive.load()) {
        return fail(gone(*core));
    }
    return detail::run_on_main<T>([core, fn = std::move(fn)]() -> Result<T> {
        if (!core->alive.load()) {
            return fail(gone(*core));
        }
        return fn(*core);
    });
}

}  // namespace

WindowHandle make_window_handle(std::shared_ptr<WindowCore> core)
{
    return WindowHandle(std::move(core));
}

const std::string& WindowHandle::label() const
{
    return m_core->label;
}

AppHandle WindowHandle::app() const
{
    return AppHandle(m_core->app.lock());
}

Result<void> WindowHandle::set_fullscreen(bool on) const
{
    return request(m_core, [on](WindowCore& w) {
        on ? gtk_window_fullscreen(w.window) : gtk_window_unfullscreen(w.window);
    });
}

Result<void> WindowHandle::maximize() const
{
    return request(m_core, [](WindowCore& w) { gtk_window_maximize(w.window); });
}

Result<void> WindowHandle::unmaximize() const
{
    return request(m_core, [](WindowCore& w) { gtk_window_unmaximize(w.window); });
}

Result<void> WindowHandle::set_inner_size(double width, double height) const
{
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
        return fail("a window size must be a positive finite number of pixels");
    }
    return request(m_core, [width, height](WindowCore& w) {
        // A maximised or full-screen window keeps the size until the window
        // system has let it go: GTK would otherwise size it for the frame of
        // the state it is leaving.
        w.held_center = false;
        w.held_until_layout = false;
        if (detail::size_is_fixed(w)) {
            w.held_size = std::make_pair(detail::whole(width), detail::whole(height));
            return;
        }
        w.held_size.reset();
        detail::resize_now(w, detail::whole(width), detail::whole(height));
    });
}

Result<void> WindowHandle::center() const
{
    return request(m_core, [](WindowCore& w) {
        if (w.held_size.has_value()) {
            w.held_center = true;
            return;
        }
        detail::move_to_center(w);
    });
}

Result<void> WindowHandle::close() const
{
    return request(m_core, [](WindowCore& w) {
        // An open menu (a pop-up, or one of the menu bar's) holds a grab
        // that swallows the close request, and without a pointer event it
        // may never go: dismiss every open menu in the window's group first.
        GtkWindowGroup* group = gtk_window_get_group(w.window);
        GtkWidget* dismissed = nullptr;
        while (GtkWidget* grab = gtk_window_group_get_current_grab(group)) {
            if (grab == dismissed || !GTK_IS_MENU_SHELL(grab)) {
                break;
            }
            gtk_menu_shell_cancel(GTK_MENU_SHELL(grab));
            dismissed = grab;
        }
        gtk_window_close(w.window);
    });
}

Result<void> WindowHandle::show() const
{
    return request(m_core, [](WindowCore& w) {
        gtk_widget_show_all(GTK_WIDGET(w.window));
        gtk_window_deiconify(w.window);
    });
}

Result<void> WindowHandle::set_focus() const
{
    return request(m_core, [](WindowCore& w) {
        gtk_window_present(w.window);
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}

Result<void> WindowHandle::set_decorations(bool on) const
{
    return request(m_core, [on](WindowCore& w) {
        if (gtk_window_get_decorated(w.window) == on) {
            return;
        }
        // A frame that GTK draws itself (on Wayland) is part of the window's
        // size there, so switching it would grow or shrink the webview; the
        // inner size is kept as it is where the window system draws frames.
        bool keep = gtk_widget_get_mapped(GTK_WIDGET(w.window)) && !detail::size_is_fixed(w) &&
                    !w.held_size.has_value();
        const auto size = keep ? detail::intended_size(w) : std::make_pair(0, 0);
        gtk_window_set_decorated(w.window, on);
        if (keep) {
            // GTK works out the window's size from the inner size with the
            // frame of its last layout, so the size waits for the layout
            // without the frame (or with it).
            w.held_size = size;
            w.held_until_layout = true;
            gtk_widget_queue_resize(GTK_WIDGET(w.window));
        }
    });
}

Result<WindowHandle::State> WindowHandle::state() const
{
    return query<State>(m_core, [](WindowCore& w) {
        State s;
        s.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
        s.maximized = gtk_window_is_maximized(w.window);
        s.fullscreen = w.fullscreen;
        s.focused = gtk_window_is_active(w.window);
        s.decorated = gtk_window_get_decorated(w.window);
        gtk_window_get_size(w.window, &s.inner_width, &s.inner_height);
        s.min_width = w.min_width;
        s.min_height = w.min_height;
        s.title = gtk_window_get_title(w.window) ? gtk_window_get_title(w.window) : "";
        return s;
    });
}

Result<std::string> WindowHandle::url() const
{
    return query<std::string>(m_core, [](WindowCore& w) {
        const char* uri = webkit_web_view_get_uri(w.view);
        return std::string(uri ? uri : "");
    });
}

Result<void> WindowHandle::navigate(std::string url) const
{
    return request(m_core, [url = std::move(url)](WindowCore& w) { webkit_web_view_load_uri(w.view, url.c_str()); });
}

Result<void> WindowHandle::clear_all_browsing_data() const
{
    return request(m_core, [](WindowCore& w) {
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(w.view);
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    });
}

Result<void> WindowHandle::with_webview(std::function<void(WebKitWebView*)> fn) const
{
    return request(m_core, [fn = std::move(fn)](WindowCore& w) { fn(w.view); });
}

Result<void> WindowHandle::on_event(std::function<void(const WindowEvent&)> listener) const
{
    return request(m_core, [listener = std::move(listener)](WindowCore& w) { w.listeners.push_back(listener); });
}

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, WindowUrl url) : m_app(app.m_core)
{
    m_settings.label = std::move(label);
    m_settings.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title)
{
    m_settings.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height)
{
    m_settings.width = width;
    m_settings.height = height;
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height)
{
    m_settings.min_size = std::make_pair(width, height);
    return *this;
}

WindowBuilder& WindowBuilder::maximized(bool on)
{
    m_settings.maximized = on;
    return *this;
}

WindowBuilder& WindowBuilder::drag_drop_handler(bool on)
{
    m_settings.drag_drop_handler = on;
    return *this;
}

WindowBuilder& WindowBuilder::init_script(std::string source, FramesScope frames)
{
    m_settings.init_scripts.emplace_back(std::move(source), frames);
    return *this;
}

WindowBuilder& WindowBuilder::focused(bool on)
{
    m_settings.focused = on;
    return *this;
}

Result<WindowHandle> WindowBuilder::build()
{
    auto app = m_app;
    auto settings = m_settings;
    return detail::run_on_main<WindowHandle>([app, settings]() -> Result<WindowHandle> {
        auto core = app->create_window(settings);
        if (!core.has_value()) {
            return fail(core.error());
        }
        return WindowHandle(*core);
    });
}

}  // namespace host

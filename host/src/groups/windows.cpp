// The windows group: what the calling window's window system reports about
// it (position, size, states, title, monitors, theme), the list of the
// application's windows, the pointer's position and the maximise toggle.
// Positions and sizes are in logical (application) pixels, as GDK gives
// them; the scale factor turns them into device pixels.
#include <cctype>

#include "groups/registry.h"

namespace host::detail {
namespace {

using nlohmann::json;

// Each inner pair starts with a string, so nlohmann builds an object rather than an array:
// point(3, 4) becomes {"x": 3, "y": 4}.
json point(int x, int y)
{
    return {{"x", x}, {"y", y}};
}

json extent(int width, int height)
{
    return {{"width", width}, {"height", height}};
}

// A null monitor becomes JSON null, so callers can pass on a GDK lookup's result unchecked. The
// monitor stays GDK's own and is not released here.
json monitor_json(GdkMonitor* monitor)
{
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    // The work area leaves out panels and docks: on a 1920x1080 monitor with a 30-pixel bar at the
    // top it starts at (0, 30) and measures 1920x1050.
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model, and a JSON string cannot be built from a null pointer. Both arms are
    // json so that the conditional has a single type.
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", point(geometry.x, geometry.y)},
            {"size", extent(geometry.width, geometry.height)},
            {"workArea", {{"position", point(work.x, work.y)}, {"size", extent(work.width, work.height)}}},
            {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

// Runs a query on the calling window; unmapped windows have no GdkWindow,
// and queries that need one fail for them.
template <class F>
void on_window(AppCore& app, Call& call, F query)
{
    auto core = calling_window(app, call);
    if (core) {
        call.answer(query(*core));
    }
}

// Like on_window, but the query also gets a GdkWindow that is never null. Geometry queries use it;
// state queries that can treat a missing GdkWindow as "no" stay with on_window.
template <class F>
void on_gdk_window(AppCore& app, Call& call, F query)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(core->window));
    // Failing here keeps a made-up position or size, such as (0, 0), from passing for a real one.
    if (gdk == nullptr) {
        call.fail("command " + call.name() + ": the window is not shown");
        return;
    }
    call.answer(query(*core, gdk));
}

// GDK reports the states as a set of bits, so one is tested by masking; comparing for equality
// would miss a window that is, say, both maximised and focused.
bool has_state(GdkWindow* gdk, GdkWindowState state)
{
    return (gdk_window_get_state(gdk) & state) != 0;
}

// Answers for the whole application, not for the calling window. The mutex is held for the walk
// because destroy_cb erases entries under it; the map's order makes the labels come out sorted.
void list(AppCore& app, Call& call)
{
    json labels = json::array();
    std::lock_guard lock(app.windows_mutex);
    for (const auto& [label, core] : app.windows) {
        if (core->alive.load()) {
            labels.push_back(label);
        }
    }
    call.answer(labels);
}

// GTK 3 knows whole scale factors only: at 2, a logical width of 800 covers 1600 device pixels.
void scale(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); });
}

void inner_origin(AppCore& app, Call& call)
{
    on_gdk_window(app, call, [](WindowCore&, GdkWindow* gdk) {
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return point(x, y);
    });
}

// The frame extents include the title bar and borders the window manager draws. With a 30-pixel
// title bar and no side borders, an inner origin of (100, 130) goes with an outer one of (100,
// 100).
void outer_origin(AppCore& app, Call& call)
{
    on_gdk_window(app, call, [](WindowCore&, GdkWindow* gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return point(frame.x, frame.y);
    });
}

// This is the size the window has now; one just asked for, still kept in requested_size, may not
// show here yet.
void inner_extent(AppCore& app, Call& call)
{
    on_gdk_window(app, call, [](WindowCore&, GdkWindow* gdk) {
        return extent(gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    });
}

// With the same 30-pixel title bar, an inner size of 800x600 gives 800x630 here.
void outer_extent(AppCore& app, Call& call)
{
    on_gdk_window(app, call, [](WindowCore&, GdkWindow* gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return extent(frame.width, frame.height);
    });
}

// Read from the flag that window_state_cb keeps, so it changes when the window system reports the
// new state, not when full screen is asked for.
void fullscreen_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return w.fullscreen; });
}

void minimised_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // A window without a GdkWindow counts as not minimised; the null test must come first,
        // since has_state needs a real one.
        return gdk != nullptr && has_state(gdk, GDK_WINDOW_STATE_ICONIFIED);
    });
}

void maximised_state(AppCore& app, Call& call)
{
    // gboolean is an int; the comparison makes the lambda return a bool, which JSON writes as true
    // or false instead of 1 or 0. The queries below do the same.
    on_window(app, call, [](WindowCore& w) { return gtk_window_is_maximized(w.window) != FALSE; });
}

void focused_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return gtk_window_is_active(w.window) != FALSE; });
}

void decoration_state(AppCore& app, Call& call)
{
    // Tells what was set on the GTK window, not whether a window manager really draws a frame.
    on_window(app, call, [](WindowCore& w) { return gtk_window_get_decorated(w.window) != FALSE; });
}

void resizable_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return gtk_window_get_resizable(w.window) != FALSE; });
}

void maximisable_state(AppCore& app, Call& call)
{
    // GTK 3 offers maximising for every resizable window and for no other.
    resizable_state(app, call);
}

void minimisable_state(AppCore& app, Call& call)
{
    // Window managers minimise normal top-level windows; dialogs, utility
    // windows and the like they may not.
    on_window(app, call,
              [](WindowCore& w) { return gtk_window_get_type_hint(w.window) == GDK_WINDOW_TYPE_HINT_NORMAL; });
}

void closable_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return gtk_window_get_deletable(w.window) != FALSE; });
}

void visible_state(AppCore& app, Call& call)
{
    // This is the widget's own visible flag: a window that is minimised or covered by others still
    // counts as visible.
    on_window(app, call, [](WindowCore& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE; });
}

void enabled_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) { return gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE; });
}

void on_top_state(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        return gdk != nullptr && has_state(gdk, GDK_WINDOW_STATE_ABOVE);
    });
}

void title_text(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        // GTK returns null for a window that never had a title, and otherwise a string it owns,
        // hence the copy.
        const char* title = gtk_window_get_title(w.window);
        return std::string(title ? title : "");
    });
}

// For a window that straddles monitors, GDK picks the one that holds the largest part of it.
void monitor_current(AppCore& app, Call& call)
{
    on_gdk_window(app, call, [](WindowCore& w, GdkWindow* gdk) {
        return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w.window)), gdk));
    });
}

void monitor_primary(AppCore& app, Call& call)
{
    // No primary monitor is a fact of the display ("null"), not an error.
    on_window(app, call, [](WindowCore& w) {
        return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w.window))));
    });
}

void monitor_at_point(AppCore& app, Call& call)
{
    // Each result has two layers: the outer one carries the error of a failed read, the inner one
    // is empty when there is no value. Both are checked before a number is read.
    auto x = call.optional_f64("x");
    auto y = call.optional_f64("y");
    if (!x.has_value() || !y.has_value()) {
        call.fail(x.has_value() ? y.error() : x.error());
        return;
    }
    // The order matters: ** is reached only once the value is known to exist. The bound of 1e9
    // keeps the casts below within int, where converting a larger double would be undefined.
    if (!x->has_value() || !y->has_value() || !std::isfinite(**x) || !std::isfinite(**y) ||
        std::abs(**x) > 1e9 || std::abs(**y) > 1e9) {
        call.fail("command " + call.name() + ": x and y must be finite numbers of pixels");
        return;
    }
    // Rounds down rather than towards zero, so that -0.5 becomes pixel -1, left of the origin, and
    // not pixel 0.
    int px = static_cast<int>(std::floor(**x));
    int py = static_cast<int>(std::floor(**y));
    on_window(app, call, [px, py](WindowCore& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        // GDK answers the nearest monitor for a point outside all of them;
        // only a monitor that holds the point counts.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
        GdkRectangle geometry{};
        if (monitor != nullptr) {
            gdk_monitor_get_geometry(monitor, &geometry);
        }
        // The far edges are exclusive: a monitor at x = 0 with width 1920 holds 0 to 1919, and
        // 1920 belongs to its right-hand neighbour.
        bool inside = monitor != nullptr && px >= geometry.x && py >= geometry.y &&
                      px < geometry.x + geometry.width && py < geometry.y + geometry.height;
        return inside ? monitor_json(monitor) : json(nullptr);
    });
}

// Keeps GDK's index order and gives an empty array when the display has no monitors.
void monitor_list(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        json all = json::array();
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return all;
    });
}

// Does not use on_window, because a missing pointer must fail the call and a query there can only
// answer.
void pointer_position(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(core->window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        call.fail("command " + call.name() + ": the display has no pointer");
        return;
    }
    int x = 0;
    int y = 0;
    // The null argument skips the screen. The position is relative to the desktop, not to the
    // window, so it can be compared with monitor positions.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    call.answer(point(x, y));
}

void theme_variant(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
        gboolean prefer_dark = FALSE;
        char* name = nullptr;
        // g_object_get hands over a copy of the theme name, which must be freed; the closing
        // nullptr ends its argument list.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        std::string theme = name ? name : "";
        g_free(name);
        for (auto& c : theme) {
            // tolower is undefined for negative values, which a plain char may hold for non-ASCII
            // bytes, hence the cast. Lower case lets a name like "Foo-Dark" match below.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Dark variants of GTK themes carry it in their name ("Adwaita-dark",
        // "Adwaita:dark").
        bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
        return std::string(dark ? "dark" : "light");
    });
}

// Activities and scenes are notions of other desktops; here there are none.
void activity_label(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore&) { return json(nullptr); });
}

void scene_token(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore&) { return json(nullptr); });
}

// Chooses by the state GTK knows now and only asks for the change; the null answer does not mean
// that the window system has carried it out.
void maximise_toggle(AppCore& app, Call& call)
{
    on_window(app, call, [](WindowCore& w) {
        gtk_window_is_maximized(w.window) ? gtk_window_unmaximize(w.window) : gtk_window_maximize(w.window);
        return json(nullptr);
    });
}

// Pairs each command name with its function; a new command needs an entry here as well as its
// function.
constexpr GroupCommandEntry COMMANDS[] = {
    {"list", list},
    {"scale", scale},
    {"inner_origin", inner_origin},
    {"outer_origin", outer_origin},
    {"inner_extent", inner_extent},
    {"outer_extent", outer_extent},
    {"fullscreen_state", fullscreen_state},
    {"minimised_state", minimised_state},
    {"maximised_state", maximised_state},
    {"focused_state", focused_state},
    {"decoration_state", decoration_state},
    {"resizable_state", resizable_state},
    {"maximisable_state", maximisable_state},
    {"minimisable_state", minimisable_state},
    {"closable_state", closable_state},
    {"visible_state", visible_state},
    {"enabled_state", enabled_state},
    {"on_top_state", on_top_state},
    {"title_text", title_text},
    {"monitor_current", monitor_current},
    {"monitor_primary", monitor_primary},
    {"monitor_at_point", monitor_at_point},
    {"monitor_list", monitor_list},
    {"pointer_position", pointer_position},
    {"theme_variant", theme_variant},
    {"activity_label", activity_label},
    {"scene_token", scene_token},
    {"maximise_toggle", maximise_toggle},
};

}  // namespace

const RegisteredGroup WINDOWS_GROUP{"windows", COMMANDS};

}  // namespace host::detail

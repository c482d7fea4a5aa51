// The webviews group: every window's webview, where the calling webview
// sits in its window and how large it is, and its developer tools.
#include "groups/registry.h"

namespace host::detail {
namespace {

using nlohmann::json;

constexpr const char* DEVTOOLS_OPEN_KEY = "kelmo-devtools-open";

void list(AppCore& app, Call& call)
{
    json views = json::array();
    std::lock_guard lock(app.windows_mutex);
    for (const auto& [label, core] : app.windows) {
        if (core->alive.load()) {
            // Each window holds exactly one webview, labelled like it.
            views.push_back({{"label", label}, {"windowLabel", label}});
        }
    }
    call.answer(views);
}

void view_origin(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    // The webview's place within its window's content area: below a menu
    // bar when the window shows one.
    int x = 0;
    int y = 0;
    GtkWidget* top = gtk_bin_get_child(GTK_BIN(core->window));
    if (top != nullptr && !gtk_widget_translate_coordinates(GTK_WIDGET(core->view), top, 0, 0, &x, &y)) {
        x = 0;
        y = 0;
    }
    call.answer({{"x", x}, {"y", y}});
}

void view_extent(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(core->view), &allocation);
    call.answer({{"width", allocation.width}, {"height", allocation.height}});
}

void inspector_closed_cb(WebKitWebInspector*, gpointer view)
{
    g_object_set_data(G_OBJECT(view), DEVTOOLS_OPEN_KEY, nullptr);
}

// Opens the developer tools of the calling webview, or closes them when
// they are open; answers whether they are open now.
void devtools_toggle(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    WebKitWebView* view = core->view;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (g_object_get_data(G_OBJECT(view), DEVTOOLS_OPEN_KEY) != nullptr) {
        webkit_web_inspector_close(inspector);
        g_object_set_data(G_OBJECT(view), DEVTOOLS_OPEN_KEY, nullptr);
        call.answer(false);
        return;
    }
    // The tools exist only with the developer extras on; they are switched
    // on for this webview when its page first asks for them.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (g_object_get_data(G_OBJECT(inspector), DEVTOOLS_OPEN_KEY) == nullptr) {
        g_signal_connect_object(inspector, "closed", G_CALLBACK(inspector_closed_cb), view, G_CONNECT_DEFAULT);
        g_object_set_data(G_OBJECT(inspector), DEVTOOLS_OPEN_KEY, GINT_TO_POINTER(1));
    }
    webkit_web_inspector_show(inspector);
    g_object_set_data(G_OBJECT(view), DEVTOOLS_OPEN_KEY, GINT_TO_POINTER(1));
    call.answer(true);
}

constexpr GroupCommandEntry COMMANDS[] = {
    {"list", list},
    {"view_origin", view_origin},
    {"view_extent", view_extent},
    {"devtools_toggle", devtools_toggle},
};

}  // namespace

const RegisteredGroup WEBVIEWS_GROUP{"webviews", COMMANDS};

}  // namespace host::detail

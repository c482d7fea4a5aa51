// The menus group: menus and menu items that a page builds, fills, reads and
// changes, shown as the calling window's menu bar or popped up over it.
//
// The page's menus are a model (MenuNode, resources.h); GTK menus are made
// from it where the menu is shown and made again when the model changes, so
// a GTK widget never needs two parents. Activating an item sends the event
// "kelmo://menu" with the item's id to the window it was shown in.
#include <algorithm>

#include "resources.h"

namespace host::detail {
namespace {

using nlohmann::json;

// These keys differ in ownership. MENU_KEY owns a heap-allocated shared_ptr and ACCELS_KEY owns a
// reference, both released by their destroy functions when the value is replaced or the window
// goes. BAR_KEY merely points at a widget that its box owns.
constexpr const char* MENU_KEY = "kelmo-menu";          // the shown model, on the GtkWindow
constexpr const char* BAR_KEY = "kelmo-menu-bar";       // its GtkMenuBar
constexpr const char* ACCELS_KEY = "kelmo-menu-accels"; // its GtkAccelGroup
// Lies under the prefix that route_events_command refuses to pages, so a page cannot emit it
// through the events commands.
constexpr const char* MENU_EVENT = "kelmo://menu";

// One row ties a kind to its name in both directions: create looks up the kind by name, kind_name
// the name by kind. A kind without a row could not be created and would be reported as "normal".
struct KindName {
    MenuKind kind;
    std::string_view name;
};
constexpr KindName KINDS[] = {
    {MenuKind::Menu, "menu"},   {MenuKind::Submenu, "submenu"},     {MenuKind::Normal, "normal"},
    {MenuKind::Check, "check"}, {MenuKind::Separator, "separator"}, {MenuKind::Icon, "icon"},
};

std::string_view kind_name(MenuKind kind)
{
    for (const auto& k : KINDS) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return "normal";
}

// Containers get a submenu when built. They are given no accelerator and no activation handler, so
// they send no menu event.
bool is_container(const MenuNode& node)
{
    return node.kind == MenuKind::Menu || node.kind == MenuKind::Submenu;
}

// Searches all levels below menu and compares nodes by address, not by id. The menu itself does
// not count, so callers that care test for it separately. The recursion ends because item_list
// keeps cycles out of the model.
bool contains(const MenuNode& menu, const MenuNode& item)
{
    for (const auto& child : menu.children) {
        if (child.get() == &item || contains(*child, item)) {
            return true;
        }
    }
    return false;
}

// The page's view of a node. A node whose handle the page has released (it
// lives on inside a menu) gets a fresh handle.
json describe(AppCore& app, const std::shared_ptr<MenuNode>& node)
{
    auto& table = resources_of(app);
    // The stored id may by now be free or belong to another resource, even one of another type.
    // The handle is reused only if the table still maps it to this very node; otherwise the node
    // gets a new id, which replaces the old one in node->rid.
    const Resource* held = table.find(node->rid);
    const auto* same = held ? std::get_if<std::shared_ptr<MenuNode>>(held) : nullptr;
    if (same == nullptr || same->get() != node.get()) {
        node->rid = table.add(node);
    }
    return {{"rid", node->rid}, {"id", node->id}, {"kind", kind_name(node->kind)}, {"text", node->text}};
}

Result<std::shared_ptr<MenuNode>> node_argument(AppCore& app, const Call& call, std::string_view key = "rid")
{
    return resource_argument<MenuNode>(app, call, key, "a menu or a menu item");
}

// Like node_argument, but refuses items that cannot hold children, so the commands that work on a
// child list need no kind check of their own.
Result<std::shared_ptr<MenuNode>> container_argument(AppCore& app, const Call& call)
{
    auto node = node_argument(app, call);
    if (node.has_value() && !is_container(**node)) {
        return fail("menus: resource id " + std::to_string((*node)->rid) + " is a " +
                    std::string(kind_name((*node)->kind)) + " item, not a menu");
    }
    return node;
}

// ---- GTK widgets from the model ----

struct Activation {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<MenuNode> node;
    std::string window;
};

void activate_cb(GtkMenuItem* item, gpointer data)
{
    auto* activation = static_cast<Activation*>(data);
    auto app = activation->app.lock();
    auto node = activation->node.lock();
    if (!app || !node) {
        return;
    }
    // GTK has toggled the widget before this handler runs, so the widget holds the new state and
    // the model copies it. Without this, the next rebuild would bring back the old mark.
    if (node->kind == MenuKind::Check) {
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    (void)app->handle().emit_to(activation->window, MENU_EVENT, {{"id", node->id}, {"checked", node->checked}});
}

// Declared ahead because build_item and build_menu call each other, one level of the model at a
// time.
GtkWidget* build_menu(AppCore& app, const MenuNode& menu, const std::string& window, GtkAccelGroup* accels);

// Makes one widget, and for a container the whole subtree below it. The node is only read, so the
// same node can be built into several windows or popups. The caller takes the floating widget by
// adding it to a menu shell.
GtkWidget* build_item(AppCore& app, const std::shared_ptr<MenuNode>& node, const std::string& window,
                      GtkAccelGroup* accels)
{
    GtkWidget* item = nullptr;
    switch (node->kind) {
    case MenuKind::Separator:
        // Returns early: a separator gets no accelerator, no handler and no enabled state.
        return gtk_separator_menu_item_new();
    case MenuKind::Check:
        item = gtk_check_menu_item_new_with_label(node->text.c_str());
        // Set before the handler is connected: setting the state activates
        // the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        break;
    case MenuKind::Icon: {
        item = gtk_menu_item_new();
        // An icon item has a box as its child in place of the label GTK would make, so picture,
        // text and accelerator display are put together by hand.
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node->icon) {
            GdkPixbuf* full = image_pixbuf(*node->icon);
            // Scaled to 16 by 16 whatever the proportions of the source. If there is no image, or
            // the conversion or scaling fails, the item is shown with its text alone.
            GdkPixbuf* small = full ? gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR) : nullptr;
            if (small != nullptr) {
                gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
                // The image widget holds its own reference to the pixbuf, so both local ones can
                // be dropped here.
                g_object_unref(small);
            }
            if (full != nullptr) {
                g_object_unref(full);
            }
        }
        GtkWidget* label = gtk_accel_label_new(node->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        // A label made by hand does not know its menu item. Without this link the key combination
        // would work but not be shown beside the text.
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        break;
    }
    default:
        item = gtk_menu_item_new_with_label(node->text.c_str());
        break;
    }
    // Covers submenus too: a disabled container can be seen but not opened.
    gtk_widget_set_sensitive(item, node->enabled);
    // The recursion passes the same window label and accelerator group down, so an item at any
    // depth reports to the window it is shown in.
    if (is_container(*node)) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(app, *node, window, accels));
        return item;
    }
    guint key = 0;
    GdkModifierType mods{};
    // pop_up passes no group, so accelerators are neither shown nor active in a popup. The stored
    // text is parsed again on each build, and a key of 0 means that it did not parse.
    if (!node->accelerator.empty() && accels != nullptr) {
        gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
        if (key != 0) {
            // The key combination raises the item's "activate" signal, the same one a click
            // raises, so both end in activate_cb.
            gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    // The signal connection owns the Activation. Its notify function deletes the record when the
    // handler goes away with the widget, so a rebuilt bar leaves no old records behind.
    g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb),
                          new Activation{app.weak_from_this(), node, window},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return item;
}

// Builds the children in model order, each with its own subtree. The menu's own text and enabled
// state are not used here; build_item applies them when the menu sits inside another one.
GtkWidget* build_menu(AppCore& app, const MenuNode& menu, const std::string& window, GtkAccelGroup* accels)
{
    GtkWidget* shell = gtk_menu_new();
    if (accels != nullptr) {
        gtk_menu_set_accel_group(GTK_MENU(shell), accels);
    }
    for (const auto& child : menu.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(app, child, window, accels));
    }
    return shell;
}

// Returns a copy of the pointer kept on the window, so the caller's model stays alive even if the
// window's menu is replaced meanwhile. Null means that the window shows none.
std::shared_ptr<MenuNode> shown_menu(GtkWindow* window)
{
    auto* held = static_cast<std::shared_ptr<MenuNode>*>(g_object_get_data(G_OBJECT(window), MENU_KEY));
    return held ? *held : nullptr;
}

// Replaces the window's menu bar with one made from its shown model, or
// removes it when the window shows none.
void refresh_bar(AppCore& app, WindowCore& core)
{
    GtkWindow* window = core.window;
    // The key is cleared before the widget is destroyed, so it never names a dead bar.
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), BAR_KEY))) {
        g_object_set_data(G_OBJECT(window), BAR_KEY, nullptr);
        gtk_widget_destroy(old);
    }
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), ACCELS_KEY))) {
        // The window drops the group first, while the reference held under ACCELS_KEY still keeps
        // it alive; clearing the key then releases that reference. If the group stayed, old key
        // combinations would still be tied to the window.
        gtk_window_remove_accel_group(window, old);
        g_object_set_data(G_OBJECT(window), ACCELS_KEY, nullptr);
    }
    auto menu = shown_menu(window);
    // The bar needs a box as the window's direct child. Without one, or without a model, the
    // function stops here with the old bar already gone, which is how hide_from_window removes it.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (!menu || !GTK_IS_BOX(box)) {
        return;
    }
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accels);
    // The window takes its own reference to the group; the one from gtk_accel_group_new passes to
    // this key.
    g_object_set_data_full(G_OBJECT(window), ACCELS_KEY, accels, g_object_unref);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& child : menu->children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(app, child, core.label, accels));
    }
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // Packing adds at the end of the box, below the existing content, so the bar is then moved to
    // the top.
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(window), BAR_KEY, bar);
}

// After a change of the model: every window whose shown menu holds the
// changed node gets a new bar.
void refresh_showing(AppCore& app, const MenuNode& changed)
{
    // The list is copied under the lock and used after it is released, so no GTK work runs while
    // windows_mutex is held. The shared pointers keep each WindowCore alive meanwhile.
    std::vector<std::shared_ptr<WindowCore>> windows;
    {
        std::lock_guard lock(app.windows_mutex);
        for (const auto& [label, core] : app.windows) {
            windows.push_back(core);
        }
    }
    for (const auto& core : windows) {
        if (!core->alive.load() || core->window == nullptr) {
            continue;
        }
        auto menu = shown_menu(core->window);
        // One node may sit in several menus, and one menu may be shown in several windows, so all
        // of them are checked. The equality test is needed because contains leaves out the menu
        // itself.
        if (menu && (menu.get() == &changed || contains(*menu, changed))) {
            refresh_bar(app, *core);
        }
    }
}

// ---- commands ----

Result<std::vector<std::shared_ptr<MenuNode>>> item_list(AppCore& app, const Call& call,
                                                         const std::shared_ptr<MenuNode>& into)
{
    // Absent items mean an empty list, so a menu can be created empty. One bad id fails the whole
    // list, and callers change the model only after success, so a menu is never half filled.
    auto value = call.optional_json("items");
    if (!value.has_value()) {
        return fail(value.error());
    }
    std::vector<std::shared_ptr<MenuNode>> items;
    if (!value->has_value()) {
        return items;
    }
    if (!(*value)->is_array()) {
        return fail("invalid args `items` for command `" + call.name() + "`: expected an array of resource ids");
    }
    for (const auto& id : **value) {
        // Tested before get, so a negative number or a string is refused as a wrong argument
        // rather than read as some other id.
        if (!id.is_number_unsigned()) {
            return fail("invalid args `items` for command `" + call.name() + "`: expected an array of resource ids");
        }
        const Resource* found = resources_of(app).find(id.get<uint64_t>());
        const auto* node = found ? std::get_if<std::shared_ptr<MenuNode>>(found) : nullptr;
        if (node == nullptr) {
            return fail("resource id " + std::to_string(id.get<uint64_t>()) + " is not a menu item");
        }
        // A menu inside itself would have no end when it is shown.
        if (node->get() == into.get() || contains(**node, *into)) {
            return fail("menus: a menu cannot hold itself");
        }
        items.push_back(*node);
    }
    return items;
}

// Builds a node of any kind and gives it a handle only once all checks have passed, so a refused
// call leaves nothing in the resource table. No bar is refreshed, because a new node is not yet
// part of any shown menu.
void create(AppCore& app, Call& call)
{
    auto kind_text = call.optional_text("kind");
    auto id = call.optional_text("id");
    auto text = call.optional_text("text");
    auto accelerator = call.optional_text("accelerator");
    auto enabled = call.optional_json("enabled");
    auto checked = call.optional_json("checked");
    for (const auto* r : {&kind_text, &id, &text, &accelerator}) {
        if (!r->has_value()) {
            call.fail(r->error());
            return;
        }
    }
    for (const auto* r : {&enabled, &checked}) {
        if (!r->has_value()) {
            call.fail(r->error());
            return;
        }
        if (r->value().has_value() && !r->value()->is_boolean()) {
            call.fail("invalid args for command `" + call.name() + "`: enabled and checked are booleans");
            return;
        }
    }
    auto node = std::make_shared<MenuNode>();
    std::string kind = kind_text->value_or("normal");
    auto known = std::find_if(std::begin(KINDS), std::end(KINDS), [&](const KindName& k) { return k.name == kind; });
    if (known == std::end(KINDS)) {
        call.fail("menus: unknown item kind `" + kind + "`");
        return;
    }
    node->kind = known->kind;
    node->text = text->value_or("");
    // Absent flags give an enabled, unchecked item. The checked flag is stored for any kind but
    // affects only the widget of a check item.
    node->enabled = enabled->has_value() ? (*enabled)->get<bool>() : true;
    node->checked = checked->has_value() ? (*checked)->get<bool>() : false;
    if (accelerator->has_value()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse((*accelerator)->c_str(), &key, &mods);
        // The parser reports failure by leaving the key at 0. Refusing here tells the page at
        // once, where build_item would just leave the accelerator out.
        if (key == 0) {
            call.fail("menus: `" + **accelerator + "` is not an accelerator");
            return;
        }
        node->accelerator = **accelerator;
    }
    if (node->kind == MenuKind::Icon) {
        if (auto icon = call.optional_u64("icon"); icon.has_value() && icon->has_value()) {
            auto image = resource_argument<Image>(app, call, "icon", "an image");
            if (!image.has_value()) {
                call.fail(image.error());
                return;
            }
            // The node shares the image, so it keeps its icon even after the page has released the
            // image's own handle.
            node->icon = *image;
        }
    }
    if (is_container(*node)) {
        auto items = item_list(app, call, node);
        if (!items.has_value()) {
            call.fail(items.error());
            return;
        }
        // The children are shared, not copied: a later change to an item shows in each menu that
        // holds it.
        node->children = std::move(*items);
    }
    // The handle comes first because the default id is made from it: handle 7 gives "menu-7".
    // describe then finds this handle in the table and does not add a second one.
    node->rid = resources_of(app).add(node);
    node->id = id->value_or("menu-" + std::to_string(node->rid));
    call.answer(describe(app, node));
}

// Adds items to a menu at a position (npos: the end).
void add_items(AppCore& app, Call& call, std::optional<size_t> fixed_position)
{
    auto menu = container_argument(app, call);
    if (!menu.has_value()) {
        call.fail(menu.error());
        return;
    }
    // With no fixed position, the page's own is read and may equal the size: in a menu of 3 items,
    // 3 appends and 4 is refused.
    size_t position = (*menu)->children.size();
    if (fixed_position.has_value()) {
        position = *fixed_position;
    } else {
        auto at = required_u64(call, "position");
        if (!at.has_value()) {
            call.fail(at.error());
            return;
        }
        if (*at > (*menu)->children.size()) {
            call.fail("menus: position " + std::to_string(*at) + " is past the end of the menu");
            return;
        }
        position = *at;
    }
    auto items = item_list(app, call, *menu);
    if (!items.has_value()) {
        call.fail(items.error());
        return;
    }
    auto& children = (*menu)->children;
    // The clamp turns add_last's SIZE_MAX into the end of the list. The new items go in as one
    // block, so they keep the order of the page's list.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(position, children.size())),
                    items->begin(), items->end());
    refresh_showing(app, **menu);
    call.answer(nullptr);
}

void add_last(AppCore& app, Call& call)
{
    add_items(app, call, SIZE_MAX);
}

void add_first(AppCore& app, Call& call)
{
    add_items(app, call, 0);
}

void add_at(AppCore& app, Call& call)
{
    add_items(app, call, std::nullopt);
}

// Removes the first direct child that is this very node. An item deeper in a submenu is not found
// and gives false, and a node added twice keeps its second place. The handles stay valid.
void take_out(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    // Without a valid menu, its error is carried over into item, so one check below covers both
    // arguments.
    auto item = menu.has_value() ? node_argument(app, call, "item") : menu;
    if (!item.has_value()) {
        call.fail(item.error());
        return;
    }
    auto& children = (*menu)->children;
    auto it = std::find(children.begin(), children.end(), *item);
    if (it == children.end()) {
        call.answer(false);
        return;
    }
    children.erase(it);
    refresh_showing(app, **menu);
    call.answer(true);
}

void take_out_at(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    auto at = menu.has_value() ? required_u64(call, "position") : Result<uint64_t>(fail(menu.error()));
    if (!at.has_value()) {
        call.fail(at.error());
        return;
    }
    auto& children = (*menu)->children;
    // A position past the end is not an error here, unlike in add_at: in a menu of 3 items,
    // position 3 answers null and nothing changes.
    if (*at >= children.size()) {
        call.answer(nullptr);
        return;
    }
    // Copied before the erase, which may drop the last other reference. describe still needs the
    // node afterwards and may give it a new handle.
    auto removed = children[*at];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(*at));
    refresh_showing(app, **menu);
    call.answer(describe(app, removed));
}

void children(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    if (!menu.has_value()) {
        call.fail(menu.error());
        return;
    }
    json all = json::array();
    for (const auto& child : (*menu)->children) {
        // Listing may issue new handles: a child whose own was released gets a fresh one, so the
        // page can work with each entry it receives.
        all.push_back(describe(app, child));
    }
    call.answer(all);
}

void child_at(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    auto at = menu.has_value() ? required_u64(call, "position") : Result<uint64_t>(fail(menu.error()));
    if (!at.has_value()) {
        call.fail(at.error());
        return;
    }
    const auto& all = (*menu)->children;
    call.answer(*at < all.size() ? describe(app, all[*at]) : json(nullptr));
}

// Searches depth first and returns the first match, going through a submenu's items before its
// next sibling. Ids are not checked for uniqueness, so a later duplicate stays hidden. The
// starting menu itself is not compared.
std::shared_ptr<MenuNode> find_id(const MenuNode& menu, const std::string& id)
{
    for (const auto& child : menu.children) {
        if (child->id == id) {
            return child;
        }
        if (auto inner = find_id(*child, id)) {
            return inner;
        }
    }
    return nullptr;
}

void find_by_id(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    auto id = call.required_text("id");
    if (!menu.has_value() || !id.has_value()) {
        call.fail(menu.has_value() ? id.error() : menu.error());
        return;
    }
    auto found = find_id(**menu, *id);
    call.answer(found ? describe(app, found) : json(nullptr));
}

// Set up for each popup by pop_up, which builds new widgets each time. The extra reference keeps
// the pointer valid until the idle call has run, and its destroy function drops it afterwards.
void popup_deactivate_cb(GtkMenuShell* shell, gpointer)
{
    // The chosen item is activated after the menu is deactivated; the menu
    // goes once the loop is idle again.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer widget) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(widget));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(shell), g_object_unref);
}

void pop_up(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
    auto x = call.optional_f64("x");
    auto y = call.optional_f64("y");
    if (!menu.has_value() || !x.has_value() || !y.has_value()) {
        call.fail(!menu.has_value() ? menu.error() : !x.has_value() ? x.error() : y.error());
        return;
    }
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    // The view has no GdkWindow until it is realized, and the popup is placed relative to that
    // window.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(core->view));
    if (gdk == nullptr) {
        call.fail("command " + call.name() + ": the window is not shown");
        return;
    }
    // At the given point of the webview, or where the pointer is.
    int px = 0;
    int py = 0;
    // Both coordinates must be given and finite, otherwise the pointer's position is used. The
    // clamp keeps the cast to int defined: an x of 3e9 becomes 1000000.
    if (x->has_value() && y->has_value() && std::isfinite(**x) && std::isfinite(**y)) {
        px = static_cast<int>(std::clamp(**x, -1e6, 1e6));
        py = static_cast<int>(std::clamp(**y, -1e6, 1e6));
    } else {
        // If the display has no seat or pointer, px and py stay 0 and the menu opens at the view's
        // top left corner.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            gdk_window_get_device_position(gdk, pointer, &px, &py, nullptr);
        }
    }
    GtkWidget* shell = build_menu(app, **menu, core->label, nullptr);
    // Ties the menu to the webview it opens over, so GTK knows which widget and window it belongs
    // to.
    gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(core->view), nullptr);
    g_signal_connect(shell, "deactivate", G_CALLBACK(popup_deactivate_cb), nullptr);
    gtk_widget_show_all(shell);
    // The popup is aligned to a rectangle of one pixel; with both gravities north-west, the menu's
    // top left corner meets the point.
    GdkRectangle at{px, py, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    call.answer(nullptr);
}

void show_in_window(AppCore& app, Call& call)
{
    auto menu = node_argument(app, call);
    if (!menu.has_value()) {
        call.fail(menu.error());
        return;
    }
    if ((*menu)->kind != MenuKind::Menu) {
        call.fail("menus: only a menu can be a window's menu bar");
        return;
    }
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    // The window keeps its own share of the model, so the menu stays shown after the page releases
    // its handle. Setting the key again deletes the pointer stored before.
    g_object_set_data_full(G_OBJECT(core->window), MENU_KEY, new std::shared_ptr<MenuNode>(*menu),
                           [](gpointer held) { delete static_cast<std::shared_ptr<MenuNode>*>(held); });
    refresh_bar(app, *core);
    call.answer(nullptr);
}

void hide_from_window(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    // Read before the key is cleared, so the answer tells whether there was a menu to hide.
    // refresh_bar must run after the clearing, since it builds from whatever the key holds.
    bool had = shown_menu(core->window) != nullptr;
    g_object_set_data(G_OBJECT(core->window), MENU_KEY, nullptr);
    refresh_bar(app, *core);
    call.answer(had);
}

void window_menu_read(AppCore& app, Call& call)
{
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    auto menu = shown_menu(core->window);
    call.answer(menu ? describe(app, menu) : json(nullptr));
}

// Reads or changes one property of an item, then shows the change.
template <class Read>
void read_item(AppCore& app, Call& call, Read read)
{
    auto node = node_argument(app, call);
    if (!node.has_value()) {
        call.fail(node.error());
        return;
    }
    auto value = read(**node);
    value.has_value() ? call.answer(*value) : call.fail(value.error());
}

// Here change does the work and returns a Result. A failure ends the call without a refresh, so
// change must test the node before it alters anything. It runs before this function returns, so
// lambdas may capture the caller's locals by reference.
template <class Change>
void change_item(AppCore& app, Call& call, Change change)
{
    auto node = node_argument(app, call);
    if (!node.has_value()) {
        call.fail(node.error());
        return;
    }
    auto done = change(**node);
    if (!done.has_value()) {
        call.fail(done.error());
        return;
    }
    refresh_showing(app, **node);
    call.answer(nullptr);
}

Result<void> needs_label(const MenuNode& node)
{
    if (node.kind == MenuKind::Separator) {
        return fail("menus: a separator has no label");
    }
    return {};
}

void label_read(AppCore& app, Call& call)
{
    // transform runs its function only if the check succeeded and otherwise passes the error on,
    // so a separator yields the refusal and not an empty text. The change commands use it the same
    // way to guard their assignment.
    read_item(app, call, [](MenuNode& n) { return needs_label(n).transform([&] { return json(n.text); }); });
}

void label_change(AppCore& app, Call& call)
{
    auto text = call.required_text("text");
    if (!text.has_value()) {
        call.fail(text.error());
        return;
    }
    change_item(app, call, [&](MenuNode& n) { return needs_label(n).transform([&] { n.text = *text; }); });
}

void enabled_read(AppCore& app, Call& call)
{
    read_item(app, call, [](MenuNode& n) { return Result<json>(n.enabled); });
}

void enabled_change(AppCore& app, Call& call)
{
    auto on = required_bool(call, "enabled");
    if (!on.has_value()) {
        call.fail(on.error());
        return;
    }
    // Applies to all kinds, so there is no check. A separator keeps the value, though build_item
    // does not use it.
    change_item(app, call, [&](MenuNode& n) {
        n.enabled = *on;
        return Result<void>();
    });
}

Result<void> needs_check(const MenuNode& node)
{
    if (node.kind != MenuKind::Check) {
        return fail("menus: only a check item is checked or not");
    }
    return {};
}

void checked_read(AppCore& app, Call& call)
{
    read_item(app, call, [](MenuNode& n) { return needs_check(n).transform([&] { return json(n.checked); }); });
}

void checked_change(AppCore& app, Call& call)
{
    auto on = required_bool(call, "checked");
    if (!on.has_value()) {
        call.fail(on.error());
        return;
    }
    // The refresh builds a new check item and sets its state before its handler is connected, so a
    // change made by the page does not come back as a menu event.
    change_item(app, call, [&](MenuNode& n) { return needs_check(n).transform([&] { n.checked = *on; }); });
}

void accelerator_change(AppCore& app, Call& call)
{
    auto accelerator = call.optional_text("accelerator");
    if (!accelerator.has_value()) {
        call.fail(accelerator.error());
        return;
    }
    change_item(app, call, [&](MenuNode& n) -> Result<void> {
        if (is_container(n) || n.kind == MenuKind::Separator) {
            return fail("menus: only an item that can be activated takes an accelerator");
        }
        // An absent accelerator removes the current one, and the rebuilt bar then has no key for
        // the item.
        if (!accelerator->has_value()) {
            n.accelerator.clear();
            return {};
        }
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse((*accelerator)->c_str(), &key, &mods);
        if (key == 0) {
            return fail("menus: `" + **accelerator + "` is not an accelerator");
        }
        // Stored as the text that was given, not as the parsed key; build_item parses it again for
        // each widget.
        n.accelerator = **accelerator;
        return {};
    });
}

void icon_change(AppCore& app, Call& call)
{
    auto icon_id = call.optional_u64("icon");
    if (!icon_id.has_value()) {
        call.fail(icon_id.error());
        return;
    }
    // Stays null if the page names no icon, which removes the current one. The image is looked up
    // before change_item runs, so a bad id leaves the item as it was.
    std::shared_ptr<Image> icon;
    if (icon_id->has_value()) {
        auto image = resource_argument<Image>(app, call, "icon", "an image");
        if (!image.has_value()) {
            call.fail(image.error());
            return;
        }
        icon = *image;
    }
    change_item(app, call, [&](MenuNode& n) -> Result<void> {
        if (n.kind != MenuKind::Icon) {
            return fail("menus: only an icon item has an icon");
        }
        n.icon = icon;
        return {};
    });
}

void item_kind(AppCore& app, Call& call)
{
    read_item(app, call, [](MenuNode& n) { return Result<json>(std::string(kind_name(n.kind))); });
}

// Maps the names that pages use to the functions above. A new command needs a row here, and it
// must finish its call with one answer or failure on each path.
constexpr GroupCommandEntry COMMANDS[] = {
    {"create", create},
    {"add_last", add_last},
    {"add_first", add_first},
    {"add_at", add_at},
    {"take_out", take_out},
    {"take_out_at", take_out_at},
    {"children", children},
    {"child_at", child_at},
    {"find_by_id", find_by_id},
    {"pop_up", pop_up},
    {"show_in_window", show_in_window},
    {"hide_from_window", hide_from_window},
    {"label_read", label_read},
    {"label_change", label_change},
    {"enabled_read", enabled_read},
    {"enabled_change", enabled_change},
    {"checked_read", checked_read},
    {"checked_change", checked_change},
    {"accelerator_change", accelerator_change},
    {"icon_change", icon_change},
    {"item_kind", item_kind},
    {"window_menu_read", window_menu_read},
};

}  // namespace

const RegisteredGroup MENUS_GROUP{"menus", COMMANDS};

}  // namespace host::detail

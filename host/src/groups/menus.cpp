// The menus group: menus and menu items that a page builds, fills, reads and
// changes, shown as the calling window's menu bar or popped up over it.
//
// The page's menus are a model (MenuNode, resources.h); GTK menus are made
// from it where the menu is shown. A change of an item's property changes
// that item's widgets only; items added to or taken out of a menu make that
// menu's items again, not the whole menu bar. Activating an item sends the
// event "kelmo://menu" with the item's id to the window it was shown in.
//
// Every item lies in one menu at most, so the menus form trees and every
// walk is linear in the items it visits; trees are at most MAX_DEPTH levels
// deep, which bounds the recursion of making widgets and of releasing a
// menu; and a shown menu holds at most MAX_SHOWN_ITEMS items.
#include <algorithm>
#include <set>

#include "groups/resource_table.h"

namespace host::detail {
namespace {

using nlohmann::json;

constexpr const char* MENU_KEY = "kelmo-menu";          // the shown model, on the GtkWindow
constexpr const char* BAR_KEY = "kelmo-menu-bar";       // its GtkMenuBar
constexpr const char* ACCELS_KEY = "kelmo-menu-accels"; // its GtkAccelGroup
constexpr const char* SHOWN_KEY = "kelmo-menu-shown";   // where a widget of the model is shown
constexpr const char* LABEL_KEY = "kelmo-menu-label";   // an icon item's label
constexpr const char* MENU_EVENT = "kelmo://menu";

// Levels of one menu tree, the menu itself counted as the first: far more
// than any real menu has.
constexpr size_t MAX_DEPTH = 32;
// Items of one shown menu, those of all its submenus counted.
constexpr size_t MAX_SHOWN_ITEMS = 5000;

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

bool is_container(const MenuNode& node)
{
    return node.kind == MenuKind::Menu || node.kind == MenuKind::Submenu;
}

// Visits every node below `top` in menu order, depth first, with its level
// below top (1 for top's own items), until visit returns false. Iterative,
// so that no tree can exhaust the stack.
template <class Visit>
void walk_below(const MenuNode& top, Visit&& visit)
{
    std::vector<std::pair<const MenuNode*, size_t>> stack{{&top, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children.size()) {
            stack.pop_back();
            continue;
        }
        const std::shared_ptr<MenuNode>& child = node->children[next++];
        if (!visit(child, stack.size())) {
            return;
        }
        if (!child->children.empty()) {
            stack.emplace_back(child.get(), 0);
        }
    }
}

// A node with everything below it: how many nodes, and how many levels.
struct Extent {
    size_t nodes = 1;
    size_t levels = 1;
};

Extent extent_of(const MenuNode& node)
{
    Extent extent;
    walk_below(node, [&](const std::shared_ptr<MenuNode>&, size_t level) {
        ++extent.nodes;
        extent.levels = std::max(extent.levels, level + 1);
        return true;
    });
    return extent;
}

// The number of nodes below `top`, counted up to one past `limit`.
size_t count_below(const MenuNode& top, size_t limit)
{
    size_t count = 0;
    walk_below(top, [&](const std::shared_ptr<MenuNode>&, size_t) { return ++count <= limit; });
    return count;
}

// Whether the node is shown as a menu of its own: a menu bar or a pop-up.
bool shown_as_menu(const MenuNode& node)
{
    return std::any_of(node.widgets.begin(), node.widgets.end(),
                       [](GtkWidget* w) { return !GTK_IS_MENU_ITEM(w); });
}

// The page's view of a node. A node whose handle the page has released (it
// lives on inside a menu) gets a fresh handle.
json describe(AppCore& app, const std::shared_ptr<MenuNode>& node)
{
    auto& table = resources_of(app);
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

Result<std::shared_ptr<MenuNode>> container_argument(AppCore& app, const Call& call)
{
    auto node = node_argument(app, call);
    if (node.has_value() && !is_container(**node)) {
        return fail("menus: resource id " + std::to_string((*node)->rid) + " is a " +
                    std::string(kind_name((*node)->kind)) + " item, not a menu");
    }
    return node;
}

// Whether a shown menu, with `added` nodes more, stays within MAX_SHOWN_ITEMS.
Result<void> check_shown_size(const MenuNode& menu, size_t added = 0)
{
    if (count_below(menu, MAX_SHOWN_ITEMS) + added > MAX_SHOWN_ITEMS) {
        return fail("menus: a shown menu holds at most " + std::to_string(MAX_SHOWN_ITEMS) + " items");
    }
    return {};
}

// ---- GTK widgets from the model ----

// Where widgets of the model are shown: the window that hears of their
// activation, and the accelerator group of its menu bar (none in a pop-up),
// which lives as long as the bar.
struct ShownIn {
    std::weak_ptr<AppCore> app;
    std::string window;
    GtkAccelGroup* accels = nullptr;
};
using ShownInRef = std::shared_ptr<const ShownIn>;

ShownInRef shown_in(GtkWidget* widget)
{
    auto* held = static_cast<ShownInRef*>(g_object_get_data(G_OBJECT(widget), SHOWN_KEY));
    return held ? *held : nullptr;
}

void forget_widget_cb(GtkWidget* widget, gpointer data)
{
    if (auto node = static_cast<std::weak_ptr<MenuNode>*>(data)->lock()) {
        std::erase(node->widgets, widget);
    }
}

// Lists a widget made from the node until the widget is destroyed.
void track(const std::shared_ptr<MenuNode>& node, GtkWidget* widget, const ShownInRef& where)
{
    node->widgets.push_back(widget);
    g_object_set_data_full(G_OBJECT(widget), SHOWN_KEY, new ShownInRef(where),
                           [](gpointer held) { delete static_cast<ShownInRef*>(held); });
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(forget_widget_cb), new std::weak_ptr<MenuNode>(node),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<MenuNode>*>(data); }, GConnectFlags(0));
}

struct Activation {
    ShownInRef where;
    std::weak_ptr<MenuNode> node;
};

void activate_cb(GtkMenuItem* item, gpointer data)
{
    auto* activation = static_cast<Activation*>(data);
    auto app = activation->where->app.lock();
    auto node = activation->node.lock();
    if (!app || !node) {
        return;
    }
    if (node->kind == MenuKind::Check) {
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    (void)app->handle().emit_to(activation->where->window, MENU_EVENT, {{"id", node->id}, {"checked", node->checked}});
}

GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const ShownInRef& where);

// Appends the menu's items to a menu shell. Recursion through submenus is
// bounded by MAX_DEPTH.
void fill_shell(GtkWidget* shell, const MenuNode& menu, const ShownInRef& where)
{
    for (const auto& child : menu.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(child, where));
    }
}

GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const ShownInRef& where)
{
    GtkWidget* item = nullptr;
    switch (node->kind) {
    case MenuKind::Separator:
        item = gtk_separator_menu_item_new();
        track(node, item, where);
        return item;
    case MenuKind::Check:
        item = gtk_check_menu_item_new_with_label(node->text.c_str());
        // Set before the handler is connected: setting the state activates
        // the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        break;
    case MenuKind::Icon: {
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (node->icon) {
            GdkPixbuf* full = image_pixbuf(*node->icon);
            GdkPixbuf* small = full ? gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR) : nullptr;
            if (small != nullptr) {
                gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
                g_object_unref(small);
            }
            if (full != nullptr) {
                g_object_unref(full);
            }
        }
        GtkWidget* label = gtk_accel_label_new(node->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        g_object_set_data(G_OBJECT(item), LABEL_KEY, label);
        break;
    }
    default:
        item = gtk_menu_item_new_with_label(node->text.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, node->enabled);
    track(node, item, where);
    if (is_container(*node)) {
        GtkWidget* shell = gtk_menu_new();
        if (where->accels != nullptr) {
            gtk_menu_set_accel_group(GTK_MENU(shell), where->accels);
        }
        fill_shell(shell, *node, where);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), shell);
        return item;
    }
    guint key = 0;
    GdkModifierType mods{};
    if (!node->accelerator.empty() && where->accels != nullptr) {
        gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
        if (key != 0) {
            gtk_widget_add_accelerator(item, "activate", where->accels, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb), new Activation{where, node},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return item;
}

// Makes a menu shell (a menu bar or a pop-up) show the menu.
void build_root(const std::shared_ptr<MenuNode>& menu, GtkWidget* shell, const ShownInRef& where)
{
    track(menu, shell, where);
    fill_shell(shell, *menu, where);
}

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
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), BAR_KEY))) {
        g_object_set_data(G_OBJECT(window), BAR_KEY, nullptr);
        gtk_widget_destroy(old);
    }
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), ACCELS_KEY))) {
        gtk_window_remove_accel_group(window, old);
        g_object_set_data(G_OBJECT(window), ACCELS_KEY, nullptr);
    }
    auto menu = shown_menu(window);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (!menu || !GTK_IS_BOX(box)) {
        return;
    }
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accels);
    g_object_set_data_full(G_OBJECT(window), ACCELS_KEY, accels, g_object_unref);
    GtkWidget* bar = gtk_menu_bar_new();
    build_root(menu, bar, std::make_shared<const ShownIn>(ShownIn{app.weak_from_this(), core.label, accels}));
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(window), BAR_KEY, bar);
}

// After items were added to or taken out of a menu: every menu shell that
// shows the menu's items gets them made anew, and nothing else is made.
void show_items(const MenuNode& menu)
{
    std::vector<std::pair<GtkWidget*, ShownInRef>> shells;
    for (GtkWidget* widget : menu.widgets) {
        GtkWidget* shell = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : widget;
        if (shell != nullptr) {
            shells.emplace_back(shell, shown_in(widget));
        }
    }
    for (const auto& [shell, where] : shells) {
        GList* old = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* l = old; l != nullptr; l = l->next) {
            gtk_widget_destroy(GTK_WIDGET(l->data));
        }
        g_list_free(old);
        fill_shell(shell, menu, where);
        gtk_container_foreach(GTK_CONTAINER(shell), [](GtkWidget* item, gpointer) { gtk_widget_show_all(item); },
                              nullptr);
    }
}

// Calls fn with each live menu item made from the node, separators aside.
template <class Fn>
void for_each_item(const MenuNode& node, Fn fn)
{
    auto widgets = node.widgets;  // fn may replace the item
    for (GtkWidget* widget : widgets) {
        if (GTK_IS_MENU_ITEM(widget) && !GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            fn(widget);
        }
    }
}

void show_label(const std::shared_ptr<MenuNode>& node)
{
    for_each_item(*node, [&](GtkWidget* item) {
        if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), LABEL_KEY))) {
            gtk_label_set_text(GTK_LABEL(label), node->text.c_str());
        } else {
            gtk_menu_item_set_label(GTK_MENU_ITEM(item), node->text.c_str());
        }
    });
}

void show_enabled(const std::shared_ptr<MenuNode>& node)
{
    for_each_item(*node, [&](GtkWidget* item) { gtk_widget_set_sensitive(item, node->enabled); });
}

void show_checked(const std::shared_ptr<MenuNode>& node)
{
    for_each_item(*node, [&](GtkWidget* item) {
        if (!GTK_IS_CHECK_MENU_ITEM(item)) {
            return;
        }
        // Setting the state activates the item; the page changed it and
        // hears of no activation.
        g_signal_handlers_block_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)activate_cb, nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        g_signal_handlers_unblock_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)activate_cb, nullptr);
    });
}

// For a change that no setter of the widget makes (its accelerator, its
// icon): each item of the node is made anew in its place. Such items hold
// no submenu.
void replace_items(const std::shared_ptr<MenuNode>& node)
{
    for_each_item(*node, [&](GtkWidget* old) {
        GtkWidget* shell = gtk_widget_get_parent(old);
        auto where = shown_in(old);
        if (!GTK_IS_MENU_SHELL(shell) || !where) {
            return;
        }
        GList* siblings = gtk_container_get_children(GTK_CONTAINER(shell));
        int position = g_list_index(siblings, old);
        g_list_free(siblings);
        GtkWidget* fresh = build_item(node, where);
        gtk_widget_destroy(old);
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell), fresh, position);
        gtk_widget_show_all(fresh);
    });
}

// ---- commands ----

// The items a call adds to `into`, each checked: an item lies in one menu
// at most and never inside itself, the tree stays within MAX_DEPTH levels,
// and a shown menu within MAX_SHOWN_ITEMS items.
Result<std::vector<std::shared_ptr<MenuNode>>> item_list(AppCore& app, const Call& call,
                                                         const std::shared_ptr<MenuNode>& into)
{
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
    // One walk up from `into`: the top of its tree, its level there (1 for a
    // menu no menu holds), and the largest shown menu that will hold the
    // items.
    const MenuNode* top = nullptr;
    const MenuNode* shown = nullptr;
    size_t level = 0;
    for (auto at = into; at; at = at->parent.lock()) {
        top = at.get();
        ++level;
        if (shown_as_menu(*at)) {
            shown = at.get();
        }
    }
    size_t added = 0;
    std::set<const MenuNode*> seen;
    for (const auto& id : **value) {
        if (!id.is_number_unsigned()) {
            return fail("invalid args `items` for command `" + call.name() + "`: expected an array of resource ids");
        }
        const Resource* found = resources_of(app).find(id.get<uint64_t>());
        const auto* node = found ? std::get_if<std::shared_ptr<MenuNode>>(found) : nullptr;
        if (node == nullptr) {
            return fail("resource id " + std::to_string(id.get<uint64_t>()) + " is not a menu item");
        }
        // A menu inside itself would have no end when it is shown.
        if (node->get() == top) {
            return fail("menus: a menu cannot hold itself");
        }
        if (!(*node)->parent.expired() || !seen.insert(node->get()).second) {
            return fail("menus: resource id " + std::to_string(id.get<uint64_t>()) +
                        " is already in a menu; take it out first");
        }
        Extent extent = extent_of(**node);
        if (level + extent.levels > MAX_DEPTH) {
            return fail("menus: menus nest at most " + std::to_string(MAX_DEPTH) + " levels deep");
        }
        added += extent.nodes;
        items.push_back(*node);
    }
    if (shown != nullptr) {
        if (auto fits = check_shown_size(*shown, added); !fits.has_value()) {
            return fail(fits.error());
        }
    }
    return items;
}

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
    node->enabled = enabled->has_value() ? (*enabled)->get<bool>() : true;
    node->checked = checked->has_value() ? (*checked)->get<bool>() : false;
    if (accelerator->has_value()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse((*accelerator)->c_str(), &key, &mods);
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
            node->icon = *image;
        }
    }
    if (is_container(*node)) {
        auto items = item_list(app, call, node);
        if (!items.has_value()) {
            call.fail(items.error());
            return;
        }
        node->children = std::move(*items);
        for (const auto& child : node->children) {
            child->parent = node;
        }
    }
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
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(position, children.size())),
                    items->begin(), items->end());
    for (const auto& item : *items) {
        item->parent = *menu;
    }
    show_items(**menu);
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

void take_out(AppCore& app, Call& call)
{
    auto menu = container_argument(app, call);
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
    (*item)->parent.reset();
    show_items(**menu);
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
    if (*at >= children.size()) {
        call.answer(nullptr);
        return;
    }
    auto removed = children[*at];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(*at));
    removed->parent.reset();
    show_items(**menu);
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

std::shared_ptr<MenuNode> find_id(const MenuNode& menu, const std::string& id)
{
    std::shared_ptr<MenuNode> found;
    walk_below(menu, [&](const std::shared_ptr<MenuNode>& node, size_t) {
        if (node->id == id) {
            found = node;
        }
        return !found;
    });
    return found;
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
    if (auto fits = check_shown_size(**menu); !fits.has_value()) {
        call.fail(fits.error());
        return;
    }
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(core->view));
    if (gdk == nullptr) {
        call.fail("command " + call.name() + ": the window is not shown");
        return;
    }
    // At the given point of the webview, or where the pointer is.
    int px = 0;
    int py = 0;
    if (x->has_value() && y->has_value() && std::isfinite(**x) && std::isfinite(**y)) {
        px = static_cast<int>(std::clamp(**x, -1e6, 1e6));
        py = static_cast<int>(std::clamp(**y, -1e6, 1e6));
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            gdk_window_get_device_position(gdk, pointer, &px, &py, nullptr);
        }
    }
    GtkWidget* shell = gtk_menu_new();
    build_root(*menu, shell, std::make_shared<const ShownIn>(ShownIn{app.weak_from_this(), core->label, nullptr}));
    gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(core->view), nullptr);
    g_signal_connect(shell, "deactivate", G_CALLBACK(popup_deactivate_cb), nullptr);
    gtk_widget_show_all(shell);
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
    if (auto fits = check_shown_size(**menu); !fits.has_value()) {
        call.fail(fits.error());
        return;
    }
    auto core = calling_window(app, call);
    if (!core) {
        return;
    }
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

// Reads one property of an item.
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

// Changes one property of an item, then shows the change in the item's
// widgets.
template <class Change>
void change_item(AppCore& app, Call& call, Change change, void (*show)(const std::shared_ptr<MenuNode>&))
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
    show(*node);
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
    read_item(app, call, [](MenuNode& n) { return needs_label(n).transform([&] { return json(n.text); }); });
}

void label_change(AppCore& app, Call& call)
{
    auto text = call.required_text("text");
    if (!text.has_value()) {
        call.fail(text.error());
        return;
    }
    change_item(
        app, call, [&](MenuNode& n) { return needs_label(n).transform([&] { n.text = *text; }); }, show_label);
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
    change_item(app, call, [&](MenuNode& n) {
        n.enabled = *on;
        return Result<void>();
    }, show_enabled);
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
    change_item(
        app, call, [&](MenuNode& n) { return needs_check(n).transform([&] { n.checked = *on; }); }, show_checked);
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
        n.accelerator = **accelerator;
        return {};
    }, replace_items);
}

void icon_change(AppCore& app, Call& call)
{
    auto icon_id = call.optional_u64("icon");
    if (!icon_id.has_value()) {
        call.fail(icon_id.error());
        return;
    }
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
    }, replace_items);
}

void item_kind(AppCore& app, Call& call)
{
    read_item(app, call, [](MenuNode& n) { return Result<json>(std::string(kind_name(n.kind))); });
}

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

// Resources the application holds for its pages: images and menus. A page
// names one by its resource id, which is valid only in the application that
// made it. Main thread only, like every group command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "groups/registry.h"

namespace host::detail {

// Straight-alpha RGBA pixels, rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

enum class MenuKind { Menu, Submenu, Normal, Check, Separator, Icon };

// A menu or a menu item as the page built it. GTK widgets are made from
// this model wherever the menu is shown, so one menu can be a window's menu
// bar and a pop-up at once. An item lies in one menu at most, as a GTK
// widget has one parent: the menus form trees, never a graph.
struct MenuNode {
    MenuKind kind = MenuKind::Normal;
    uint64_t rid = 0;  // the id the page last got for it
    std::string id;    // the page's own name for it
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    std::shared_ptr<Image> icon;
    std::vector<std::shared_ptr<MenuNode>> children;  // menus and submenus only
    std::weak_ptr<MenuNode> parent;                    // the menu that holds it, if any
    // The live widgets made from it: its menu items, and for a menu shown
    // as a menu bar or a pop-up, that menu shell. Each leaves the list when
    // it is destroyed.
    std::vector<GtkWidget*> widgets;
};

using Resource = std::variant<std::shared_ptr<Image>, std::shared_ptr<MenuNode>>;

class ResourceTable {
public:
    uint64_t add(Resource resource);
    // False when no resource has the id.
    bool remove(uint64_t rid);
    const Resource* find(uint64_t rid) const;

private:
    std::map<uint64_t, Resource> m_resources;
    uint64_t m_next = 1;
};

// The application's table, made on first use.
ResourceTable& resources_of(AppCore& app);

// The resource of the call's argument `key`, of kind T; errors name the id.
template <class T>
[[nodiscard]] Result<std::shared_ptr<T>> resource_argument(AppCore& app, const Call& call, std::string_view key,
                                                           std::string_view kind_name)
{
    auto rid = required_u64(call, key);
    if (!rid.has_value()) {
        return fail(rid.error());
    }
    const Resource* found = resources_of(app).find(*rid);
    if (found == nullptr) {
        return fail("resource id " + std::to_string(*rid) + " not found");
    }
    if (const auto* value = std::get_if<std::shared_ptr<T>>(found)) {
        return *value;
    }
    return fail("resource id " + std::to_string(*rid) + " is not " + std::string(kind_name));
}

// Makes a pixbuf holding a copy of the image's pixels.
GdkPixbuf* image_pixbuf(const Image& image);

}  // namespace host::detail

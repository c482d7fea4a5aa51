/*
 * Keeps the pages' images and menus under numeric ids in one table per application, which the
 * first resources_of call creates and later calls reuse, and turns a stored image into a pixbuf.
 */
#include "groups/resource_table.h"

#include <cstring>

namespace host::detail {

namespace {

// Held as the application's managed state under a type no other code names.
struct ResourceStore {
    std::shared_ptr<ResourceTable> table;
};

}  // namespace

uint64_t ResourceTable::add(Resource resource)
{
    // Ids count up and aren't reused after a removal, so a stale id finds nothing.
    uint64_t rid = m_next++;
    m_resources.emplace(rid, std::move(resource));
    return rid;
}

bool ResourceTable::remove(uint64_t rid)
{
    return m_resources.erase(rid) > 0;
}

const Resource* ResourceTable::find(uint64_t rid) const
{
    auto it = m_resources.find(rid);
    return it == m_resources.end() ? nullptr : &it->second;
}

ResourceTable& resources_of(AppCore& app)
{
    auto handle = app.handle();
    if (auto store = handle.state<ResourceStore>()) {
        return *store->table;
    }
    (void)handle.manage(ResourceStore{std::make_shared<ResourceTable>()});
    return *handle.state<ResourceStore>()->table;
}

GdkPixbuf* image_pixbuf(const Image& image)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    if (pixbuf == nullptr) {
        return nullptr;
    }
    // A pixbuf may pad its rows beyond width * 4 bytes, so each row is copied separately; rgba
    // must hold width * height * 4 bytes.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(pixels + static_cast<size_t>(y) * stride, image.rgba.data() + y * row, row);
    }
    return pixbuf;
}

}  // namespace host::detail

// The images group: images the application holds as resources, made from
// raw RGBA pixels, from encoded bytes (any format GdkPixbuf reads) or from a
// file in one of the application's own directories.
#include <cstdlib>
#include <limits>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "resources.h"

namespace host::detail {
namespace {

using nlohmann::json;

// GdkPixbuf addresses rows with int strides, so an image must fit there.
constexpr uint64_t MAX_SIDE = 1 << 15;

// Puts a key and a reason into the wording the image commands share, so that byte_list's refusals
// read alike whichever command asked.
std::string bad_args(const Call& call, std::string_view key, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + call.name() + "`: " + std::string(reason);
}

// Reads a required argument as bytes. An empty array passes and gives an empty vector, so a caller
// that needs a certain length must check it itself, as from_rgba does.
Result<std::vector<uint8_t>> byte_list(const Call& call, std::string_view key)
{
    // Three outcomes are kept apart here: the argument could not be read, it is absent, or it
    // holds a value whose type is still unchecked.
    auto value = call.optional_json(key);
    if (!value.has_value()) {
        return fail(value.error());
    }
    if (!value->has_value()) {
        return fail(bad_args(call, key, "command " + call.name() + " missing required key " + std::string(key)));
    }
    if (!(*value)->is_array()) {
        return fail(bad_args(call, key, std::string("expected an array of bytes, found ") + (*value)->type_name()));
    }
    std::vector<uint8_t> out;
    out.reserve((*value)->size());
    for (const auto& item : **value) {
        // The type test comes first, so get never converts a negative number, a fraction or a
        // string. 255 passes; 256, -1 and 1.5 each refuse the whole list.
        if (!item.is_number_unsigned() || item.get<uint64_t>() > 255) {
            return fail(bad_args(call, key, "expected an array of bytes (integers 0 to 255)"));
        }
        out.push_back(static_cast<uint8_t>(item.get<uint64_t>()));
    }
    return out;
}

// Moves the image into the application's resource table and answers with its id. The page keeps
// that number, and later commands turn it back into the shared image through resource_argument.
void answer_image(AppCore& app, Call& call, Image image)
{
    uint64_t rid = resources_of(app).add(std::make_shared<Image>(std::move(image)));
    call.answer(rid);
}

// Copies a decoded pixbuf into straight RGBA without row padding.
Result<Image> from_pixbuf(GdkPixbuf* decoded)
{
    // This returns a new pixbuf even when the source already has alpha, so it is released below
    // while decoded stays the caller's to release. FALSE means that no colour is turned
    // transparent.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    if (rgba == nullptr) {
        return fail("images: the decoded image could not be converted to RGBA");
    }
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // A stored row is exactly width * 4 bytes, while the pixbuf's stride may be longer. For 10 by
    // 2 pixels, row is 40, the result is 80 bytes, and the second row goes from offset stride to
    // offset 40.
    size_t row = static_cast<size_t>(image.width) * 4;
    image.rgba.resize(row * image.height);
    // Copies row bytes rather than stride bytes, because the last row of a pixbuf need not be
    // padded to the full stride.
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(pixels + static_cast<size_t>(y) * stride, row, image.rgba.data() + y * row);
    }
    g_object_unref(rgba);
    return image;
}

void from_rgba(AppCore& app, Call& call)
{
    auto width = required_u64(call, "width");
    auto height = required_u64(call, "height");
    if (!width.has_value() || !height.has_value()) {
        call.fail(width.has_value() ? height.error() : width.error());
        return;
    }
    // Must come before the product and the int casts below. At the limit, 32768 * 32768 * 4 is
    // 4294967296, which fits in 64 bits, and each side fits an int.
    if (*width == 0 || *height == 0 || *width > MAX_SIDE || *height > MAX_SIDE) {
        call.fail("images: width and height must be between 1 and " + std::to_string(MAX_SIDE));
        return;
    }
    auto bytes = byte_list(call, "rgba");
    if (!bytes.has_value()) {
        call.fail(bytes.error());
        return;
    }
    // The list must match exactly: 2 by 2 pixels need 16 bytes, and 15 or 17 are refused.
    // pixel_bytes and other users of the image can then rely on rgba agreeing with width and
    // height.
    uint64_t expected = *width * *height * 4;
    if (bytes->size() != expected) {
        call.fail("images: " + std::to_string(*width) + " by " + std::to_string(*height) + " RGBA pixels take " +
                  std::to_string(expected) + " bytes, not " + std::to_string(bytes->size()));
        return;
    }
    answer_image(app, call, Image{static_cast<int>(*width), static_cast<int>(*height), std::move(*bytes)});
}

void from_encoded(AppCore& app, Call& call)
{
    auto bytes = byte_list(call, "bytes");
    if (!bytes.has_value()) {
        call.fail(bytes.error());
        return;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Filled by the first step that fails. After a failed write, close is given no error slot,
    // since a GError that is already set must not be overwritten.
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error);
    // Close even after a failed write, so the loader lets go of its state.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    // Borrowed from the loader, so the loader may be released only after from_pixbuf has copied
    // the pixels.
    GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The text is copied before the error is freed. The fallback covers a decode that ended
    // without an error but produced no pixbuf.
    std::string reason = error ? error->message : "the bytes are not an image";
    g_clear_error(&error);
    if (decoded == nullptr) {
        g_object_unref(loader);
        call.fail("images: the image could not be decoded: " + reason);
        return;
    }
    auto image = from_pixbuf(decoded);
    g_object_unref(loader);
    image.has_value() ? answer_image(app, call, std::move(*image)) : call.fail(image.error());
}

// A page may open image files only in the application's own directories:
// the file is named by the page, which must not reach the rest of the
// user's files this way.
bool in_own_directories(const AppCore& app, const std::string& real_path)
{
    const char* bases[] = {g_get_user_data_dir(), g_get_user_config_dir(), g_get_user_cache_dir(),
                           g_get_user_state_dir()};
    for (const char* base : bases) {
        if (base == nullptr) {
            continue;
        }
        // The base is resolved too, because real_path has no symbolic links left and would not
        // match a base that still has some. A directory that does not exist is skipped.
        char* real_base = realpath((std::string(base) + "/" + app.context.config.identifier).c_str(), nullptr);
        if (real_base == nullptr) {
            continue;
        }
        // The closing slash makes the match end at a directory boundary: "/data/app/" covers
        // "/data/app/a.png" but not "/data/app2/a.png".
        std::string prefix = std::string(real_base) + "/";
        std::free(real_base);
        if (real_path.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

void from_file(AppCore& app, Call& call)
{
    auto path = call.required_text("path");
    if (!path.has_value()) {
        call.fail(path.error());
        return;
    }
    // Relative paths are refused, as they would depend on the process's working directory.
    // realpath also gives null for a missing file, so both cases end in the same answer below.
    char* real = path->empty() || (*path)[0] != '/' ? nullptr : realpath(path->c_str(), nullptr);
    std::string real_path = real ? real : "";
    std::free(real);
    if (real_path.empty() || !in_own_directories(app, real_path)) {
        call.fail("images: only an existing file in the application's own directories can be opened");
        return;
    }
    GError* error = nullptr;
    // Opens the resolved path that was checked, not the text the page sent. The pixbuf is owned
    // here, unlike the loader's in from_encoded, and is released after the copy.
    GdkPixbuf* decoded = gdk_pixbuf_new_from_file(real_path.c_str(), &error);
    if (decoded == nullptr) {
        std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        call.fail("images: the image could not be read: " + reason);
        return;
    }
    auto image = from_pixbuf(decoded);
    g_object_unref(decoded);
    image.has_value() ? answer_image(app, call, std::move(*image)) : call.fail(image.error());
}

// Rows follow one another without padding, so pixel (x, y) starts at (y * width + x) * 4. In an
// image 10 wide, pixel (3, 1) starts at byte 52.
void pixel_bytes(AppCore& app, Call& call)
{
    auto image = resource_argument<Image>(app, call, "rid", "an image");
    image.has_value() ? call.answer((*image)->rgba) : call.fail(image.error());
}

void dimensions(AppCore& app, Call& call)
{
    auto image = resource_argument<Image>(app, call, "rid", "an image");
    image.has_value() ? call.answer({{"width", (*image)->width}, {"height", (*image)->height}})
                      : call.fail(image.error());
}

constexpr GroupCommandEntry COMMANDS[] = {
    {"from_rgba", from_rgba},     {"from_encoded", from_encoded}, {"from_file", from_file},
    {"pixel_bytes", pixel_bytes}, {"dimensions", dimensions},
};

}  // namespace

const RegisteredGroup IMAGES_GROUP{"images", COMMANDS};

}  // namespace host::detail

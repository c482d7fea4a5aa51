// The images group: images the application holds as resources, made from
// raw RGBA pixels, from encoded bytes (any format GdkPixbuf reads) or from a
// file in one of the application's own directories.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "groups/resource_table.h"

namespace host::detail {
namespace {

using nlohmann::json;

// GdkPixbuf addresses rows with int strides, so an image must fit there;
// and one image holds at most 64 MiB of pixels, however it was made.
constexpr uint64_t MAX_SIDE = 1 << 15;
constexpr uint64_t MAX_PIXELS = 1 << 24;

// Why an image of this size is refused, or nothing. Sides are checked
// first, so the product of two sides that pass fits in 64 bits.
std::optional<std::string> size_refusal(uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
        return "width and height must be between 1 and " + std::to_string(MAX_SIDE);
    }
    if (width * height > MAX_PIXELS) {
        return std::to_string(width) + " by " + std::to_string(height) + " pixels are more than the " +
               std::to_string(MAX_PIXELS) + " an image may hold";
    }
    return std::nullopt;
}

std::string bad_args(const Call& call, std::string_view key, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + call.name() + "`: " + std::string(reason);
}

Result<std::vector<uint8_t>> byte_list(const Call& call, std::string_view key)
{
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
        if (!item.is_number_unsigned() || item.get<uint64_t>() > 255) {
            return fail(bad_args(call, key, "expected an array of bytes (integers 0 to 255)"));
        }
        out.push_back(static_cast<uint8_t>(item.get<uint64_t>()));
    }
    return out;
}

void answer_image(AppCore& app, Call& call, Image image)
{
    uint64_t rid = resources_of(app).add(std::make_shared<Image>(std::move(image)));
    call.answer(rid);
}

// Copies a decoded pixbuf into straight RGBA without row padding, adding
// opaque alpha to RGB pixels. Byte counts are 64-bit: rows and strides are
// ints in GdkPixbuf.
Result<Image> from_pixbuf(GdkPixbuf* decoded)
{
    const int width = gdk_pixbuf_get_width(decoded);
    const int height = gdk_pixbuf_get_height(decoded);
    const int channels = gdk_pixbuf_get_n_channels(decoded);
    if (gdk_pixbuf_get_bits_per_sample(decoded) != 8 || (channels != 3 && channels != 4) || width < 1 ||
        height < 1) {
        return fail("images: the decoded image is not 8-bit RGB or RGBA");
    }
    if (auto refused = size_refusal(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        return fail("images: the decoded image is refused: " + *refused);
    }
    const uint64_t stride = static_cast<uint64_t>(gdk_pixbuf_get_rowstride(decoded));
    const guchar* pixels = gdk_pixbuf_read_pixels(decoded);
    Image image;
    image.width = width;
    image.height = height;
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    image.rgba.resize(row * static_cast<uint64_t>(height));
    uint8_t* out = image.rgba.data();
    for (uint64_t y = 0; y < static_cast<uint64_t>(height); ++y) {
        const guchar* in = pixels + y * stride;
        if (channels == 4) {
            std::copy_n(in, row, out);
            out += row;
            continue;
        }
        for (int x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    }
    return image;
}

// Decodes an image fed to it in pieces. The size the image declares is
// checked before any pixel is decoded: an image of a few bytes may declare
// gigabytes of pixels.
class Decoder {
public:
    Decoder() : m_loader(gdk_pixbuf_loader_new())
    {
        g_signal_connect(m_loader, "size-prepared", G_CALLBACK(size_prepared_cb), this);
    }
    ~Decoder() { g_object_unref(m_loader); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // False once the decoding has failed or the size was refused: nothing
    // more need be written.
    bool write(const uint8_t* data, size_t size)
    {
        if (m_refused.has_value() || m_failed) {
            return false;
        }
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(m_loader, data, size, &error)) {
            m_failed = true;
            m_reason = error ? error->message : "the bytes are not an image";
        }
        g_clear_error(&error);
        return !m_failed && !m_refused.has_value();
    }

    Result<Image> finish()
    {
        // Closed in every case, so that the loader lets go of its state;
        // after a refusal or a failed write its error says nothing new.
        GError* error = nullptr;
        bool closed = gdk_pixbuf_loader_close(m_loader, &error);
        if (!closed && !m_failed) {
            m_failed = true;
            m_reason = error ? error->message : "the bytes are not an image";
        }
        g_clear_error(&error);
        if (m_refused.has_value()) {
            return fail("images: the image is refused before decoding: " + *m_refused);
        }
        GdkPixbuf* decoded = m_failed ? nullptr : gdk_pixbuf_loader_get_pixbuf(m_loader);
        if (decoded == nullptr) {
            return fail("images: the image could not be decoded: " + (m_failed ? m_reason : "the bytes are not an image"));
        }
        return from_pixbuf(decoded);
    }

private:
    static void size_prepared_cb(GdkPixbufLoader* loader, int width, int height, gpointer data)
    {
        auto* self = static_cast<Decoder*>(data);
        auto refused = size_refusal(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)));
        if (refused.has_value() && !self->m_refused.has_value()) {
            self->m_refused = std::move(refused);
            // A size of zero tells the format's module that the loader is
            // about to be closed, so that it allocates nothing more.
            gdk_pixbuf_loader_set_size(loader, 0, 0);
        }
    }

    GdkPixbufLoader* m_loader;
    std::optional<std::string> m_refused;
    bool m_failed = false;
    std::string m_reason;
};

// Pieces small enough that a format module which ignores the refusal of its
// size has little data to decode before it is stopped.
constexpr size_t PIECE = 64 * 1024;

void from_rgba(AppCore& app, Call& call)
{
    auto width = required_u64(call, "width");
    auto height = required_u64(call, "height");
    if (!width.has_value() || !height.has_value()) {
        call.fail(width.has_value() ? height.error() : width.error());
        return;
    }
    if (auto refused = size_refusal(*width, *height)) {
        call.fail("images: " + *refused);
        return;
    }
    auto bytes = byte_list(call, "rgba");
    if (!bytes.has_value()) {
        call.fail(bytes.error());
        return;
    }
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
    if (bytes->empty()) {
        call.fail(bad_args(call, "bytes", "the image bytes are empty"));
        return;
    }
    Decoder decoder;
    for (size_t at = 0; at < bytes->size(); at += PIECE) {
        if (!decoder.write(bytes->data() + at, std::min(PIECE, bytes->size() - at))) {
            break;
        }
    }
    auto image = decoder.finish();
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
        char* real_base = realpath((std::string(base) + "/" + app.context.config.identifier).c_str(), nullptr);
        if (real_base == nullptr) {
            continue;
        }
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
    char* real = path->empty() || (*path)[0] != '/' ? nullptr : realpath(path->c_str(), nullptr);
    std::string real_path = real ? real : "";
    std::free(real);
    if (real_path.empty() || !in_own_directories(app, real_path)) {
        call.fail("images: only an existing file in the application's own directories can be opened");
        return;
    }
    // Read in pieces through the same bounded decoder as encoded bytes:
    // a file the page cannot write may still hold what a page fetched.
    FILE* file = std::fopen(real_path.c_str(), "rb");
    if (file == nullptr) {
        call.fail("images: the image could not be read: " + std::string(g_strerror(errno)));
        return;
    }
    Decoder decoder;
    std::vector<uint8_t> piece(PIECE);
    bool read_failed = false;
    for (;;) {
        size_t got = std::fread(piece.data(), 1, piece.size(), file);
        read_failed = std::ferror(file) != 0;
        if (got == 0 || read_failed || !decoder.write(piece.data(), got)) {
            break;
        }
    }
    std::fclose(file);
    auto image = decoder.finish();
    if (read_failed) {
        call.fail("images: the image could not be read");
        return;
    }
    image.has_value() ? answer_image(app, call, std::move(*image)) : call.fail(image.error());
}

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

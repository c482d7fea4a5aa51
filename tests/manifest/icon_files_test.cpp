// The bundle icons drawn at build time, read back by an independent PNG
// decoder.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "manifest/manifest.h"

namespace {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes with libpng's simplified API in two steps: the begin call reads the header and yields
// the size, the finish call fills the pixels. A failure in either gives nullopt, so a missing file
// and a damaged one look the same to the caller.
std::optional<Image> read_png(const std::string& path)
{
    png_image image{};
    // libpng refuses a png_image whose version is not set, and expects the other fields to be
    // zero.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE works from the format, so the format has to be set first. A 32x32 image in
    // RGBA takes 32 * 32 * 4 = 4096 bytes.
    Image out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

const std::string ICONS = KELMO_DESKTOP_ICONS_DIR;

TEST(BundleIcons, PngFilesDecodeAtTheirSizes)
{
    struct Case {
        const char* file;
        uint32_t size;
    };
    // The @2x file is the 128-pixel icon at double density, hence 256 pixels.
    for (const Case& c : {Case{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}}) {
        SCOPED_TRACE(c.file);
        auto image = read_png(ICONS + "/" + c.file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.size);
        EXPECT_EQ(image->height, c.size);
        // Drawn the same way: transparent corners, opaque centre.
        EXPECT_EQ(image->rgba[3], 0);
        // The last byte is the alpha of the bottom right pixel, as index 3 is that of the top left
        // one.
        EXPECT_EQ(image->rgba.back(), 0);
        // Alpha of the pixel at row size/2, column size/2. For size 32 that is (16 * 32 + 16) * 4
        // + 3 = 2115.
        EXPECT_EQ(image->rgba[(std::size_t{c.size} / 2 * c.size + c.size / 2) * 4 + 3], 255);
    }
}

TEST(BundleIcons, SmallPngIsTheWindowIcon)
{
    auto image = read_png(ICONS + "/32x32.png");
    ASSERT_TRUE(image.has_value());
    const host::AppContext context = manifest::build_app_context(nullptr);
    const auto icon = context.default_window_icon.rgba;
    // With both end iterators given, std::equal also compares the lengths, so an image of another
    // size fails instead of being read past its end.
    EXPECT_TRUE(std::equal(icon.begin(), icon.end(), image->rgba.begin(), image->rgba.end()));
}

// Reads up to four bytes as a little-endian number, starting from the last byte: 00 01 gives
// 0x0100 = 256. It does not check the range, so callers compare with the size first.
uint32_t le(const std::string& b, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// The ICO's directory points at PNG images of the sizes it states.
TEST(BundleIcons, IcoHoldsPngEntries)
{
    std::ifstream file(ICONS + "/icon.ico", std::ios::binary);
    const std::string ico((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    const uint32_t count = le(ico, 4, 2);
    ASSERT_EQ(count, 4u);
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        // A 6-byte header comes before entries of 16 bytes, so the fourth entry starts at 6 + 16 *
        // 3 = 54.
        const std::size_t entry = 6 + 16 * i;
        ASSERT_LE(entry + 16, ico.size());
        // One byte cannot hold 256, so the ICO format writes that width as 0.
        const uint32_t width = le(ico, entry, 1) == 0 ? 256 : le(ico, entry, 1);
        const uint32_t length = le(ico, entry + 8, 4);
        const uint32_t offset = le(ico, entry + 12, 4);
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        EXPECT_EQ(ico.compare(offset, 8, "\x89PNG\r\n\x1a\n"), 0);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, ico.data() + offset, length));
        EXPECT_EQ(image.width, width);
        // Only the header was read, so the reader's state has to be freed here; no finish call
        // does it.
        png_image_free(&image);
        sizes.push_back(width);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{32, 64, 128, 256}));
}

}  // namespace

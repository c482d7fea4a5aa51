#include <gtest/gtest.h>

#include "host/page_api.h"
#include "manifest/manifest.h"

namespace {

class AppContextTest : public testing::Test {
protected:
    host::AppContext m_context = manifest::build_app_context(manifest::make_asset_table());
};

TEST_F(AppContextTest, ConfigHoldsTheIdentityAndSettings)
{
    const host::AppConfig& c = m_context.config;
    EXPECT_EQ(c.identifier, "io.kelmo.desktop.dravik");
    EXPECT_EQ(c.product_name, "Kelmo-dravik");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_FALSE(c.main_binary_name.has_value());
    EXPECT_FALSE(c.schema.has_value());
    EXPECT_TRUE(c.plugin_settings.empty());

    EXPECT_TRUE(c.app.windows.empty());
    EXPECT_FALSE(c.app.tray_icon);
    EXPECT_TRUE(c.app.global_page_api);
    EXPECT_FALSE(c.app.macos_private_api);
    EXPECT_FALSE(c.app.register_gtk_application_id);

    const host::SecuritySettings& s = c.app.security;
    EXPECT_FALSE(s.csp.has_value());
    EXPECT_FALSE(s.dev_csp.has_value());
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
    EXPECT_FALSE(s.asset_protocol_enabled);
    EXPECT_EQ(s.channel_pattern, host::SecuritySettings::ChannelPattern::Direct);
    EXPECT_TRUE(s.inline_capabilities.empty());
    EXPECT_FALSE(s.extra_response_headers.has_value());

    EXPECT_EQ(c.build.frontend_dist, "../dist-stub");
    EXPECT_FALSE(c.build.dev_url.has_value());
    EXPECT_FALSE(c.build.before_dev_command.has_value());
    EXPECT_FALSE(c.build.before_build_command.has_value());
    EXPECT_TRUE(c.build.features.empty());
    EXPECT_EQ(c.bundle.icons,
              (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                        "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                        "desktop-icons/icon.ico"}));
}

TEST_F(AppContextTest, PackageDescription)
{
    const host::PackageDescription& p = m_context.package;
    EXPECT_EQ(p.name, "Kelmo-dravik");
    EXPECT_EQ(p.version.major, 1u);
    EXPECT_EQ(p.version.minor, 0u);
    EXPECT_EQ(p.version.patch, 0u);
    EXPECT_EQ(p.version.pre_release, "");
    EXPECT_EQ(p.version.build_metadata, "");
    EXPECT_EQ(p.authors, "Kelmo");
    EXPECT_EQ(p.description, "Kelmo desktop standalone \xE2\x80\x94 dravik");
    EXPECT_EQ(p.description.size(), 35u);
    EXPECT_EQ(p.build_name, "kelmo-dravik");
}

TEST_F(AppContextTest, ScriptsAndIconAreReferencedInPlace)
{
    ASSERT_EQ(m_context.global_api_scripts.size(), 1u);
    EXPECT_EQ(m_context.global_api_scripts[0].data(), host::page_api_script().data());
    EXPECT_EQ(m_context.global_api_scripts[0].size(), host::page_api_script().size());

    host::AppContext again = manifest::build_app_context(nullptr);
    EXPECT_EQ(again.default_window_icon.rgba.data(), m_context.default_window_icon.rgba.data());
}

TEST_F(AppContextTest, StubPageIsTheOnlyAsset)
{
    ASSERT_NE(m_context.assets, nullptr);
    const host::AssetTable& assets = *m_context.assets;
    EXPECT_EQ(assets.paths(), std::vector<std::string>{"/index.html"});
    EXPECT_TRUE(assets.global_csp_hashes().empty());
    EXPECT_TRUE(assets.page_csp_hashes().empty());

    auto page = assets.get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes.size(), 472u);
    EXPECT_EQ(page->mime_type, "text/html");
    const std::string& html = page->bytes;
    EXPECT_TRUE(html.starts_with("<!doctype html>\n<!--\n")) << html;
    EXPECT_TRUE(html.ends_with("-->\n<html><body></body></html>\n")) << html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);

    // Paths are looked up exactly; answering other paths with the stub page
    // is the asset scheme's part.
    for (const char* other : {"/", "index.html", "/INDEX.HTML", "/index.html/", "/other", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(assets.get(other).has_value());
    }
}

// Alpha of the 32 x 32 icon at (x, y).
uint8_t alpha(const host::DefaultWindowIcon& icon, uint32_t x, uint32_t y)
{
    return icon.rgba[(y * icon.width + x) * 4 + 3];
}

TEST_F(AppContextTest, WindowIconCorners)
{
    const host::DefaultWindowIcon& icon = m_context.default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
        EXPECT_EQ(alpha(icon, x, y), 0) << x << "," << y;
    }
    // Per corner: 6 fully and 12 partly transparent pixels, all within the
    // corner's 7 x 7 square; every other pixel is opaque.
    std::size_t transparent[4] = {};
    std::size_t partial[4] = {};
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const uint8_t a = alpha(icon, x, y);
            const bool in_corner = (x < 7 || x >= 25) && (y < 7 || y >= 25);
            const int corner = (x >= 16 ? 1 : 0) + (y >= 16 ? 2 : 0);
            if (a == 0 || a < 255) {
                EXPECT_TRUE(in_corner) << x << "," << y;
            }
            transparent[corner] += a == 0 ? 1 : 0;
            partial[corner] += (a > 0 && a < 255) ? 1 : 0;
        }
    }
    for (int corner = 0; corner < 4; ++corner) {
        EXPECT_EQ(transparent[corner], 6u) << "corner " << corner;
        EXPECT_EQ(partial[corner], 12u) << "corner " << corner;
    }
}

// The crane's load block: the only magenta pixels, 3 x 3, at mid-height and
// right of the centre; the background darkens from top to bottom.
TEST_F(AppContextTest, WindowIconShowsTheCraneOnAGradient)
{
    const host::DefaultWindowIcon& icon = m_context.default_window_icon;
    auto pixel = [&](uint32_t x, uint32_t y) { return &icon.rgba[(y * 32 + x) * 4]; };
    uint32_t min_x = 32, min_y = 32, max_x = 0, max_y = 0, count = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const uint8_t* p = pixel(x, y);
            if (p[0] > 150 && p[1] < 100 && p[2] > 120) {
                ++count;
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
        }
    }
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(max_x - min_x, 2u);
    EXPECT_EQ(max_y - min_y, 2u);
    EXPECT_GT(min_x, 16u);
    EXPECT_LE(min_y, 16u);
    EXPECT_GE(max_y, 16u);

    auto brightness = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = pixel(x, y);
        return p[0] + p[1] + p[2];
    };
    EXPECT_GT(brightness(20, 1), brightness(20, 16));
    EXPECT_GT(brightness(20, 16), brightness(20, 30));
    // Cream jib a quarter of the way down, across most of the width.
    uint32_t jib = 0;
    for (uint32_t x = 0; x < 32; ++x) {
        jib += brightness(x, 8) > 600 ? 1 : 0;
    }
    EXPECT_GE(jib, 20u);
}

}  // namespace

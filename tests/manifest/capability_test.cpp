#include <gtest/gtest.h>

#include <kelmo/build_config.h>

#include "host/group_manifests.h"
#include "manifest/capability.h"
#include "manifest/manifest.h"

namespace {

std::string origin_source(const host::GrantOrigin& origin)
{
    if (const auto* remote = std::get_if<host::RemoteUrlPattern>(&origin)) {
        return std::string(remote->source());
    }
    return "local";
}

std::vector<std::string> sources(const std::vector<host::WindowLabelPattern>& patterns)
{
    std::vector<std::string> out;
    for (const host::WindowLabelPattern& p : patterns) {
        out.emplace_back(p.source());
    }
    return out;
}

TEST(ShellAuthority, CountsAndOrder)
{
    const host::AppContext context = manifest::build_app_context(manifest::make_asset_table());
    const host::CommandAuthority& authority = context.authority;

    std::vector<std::string> manifest_keys;
    std::size_t framework_permissions = 0;
    for (const auto& [key, m] : authority.acl) {
        manifest_keys.push_back(key);
        if (key != "__app-acl__") {
            framework_permissions += m.permissions.size();
        }
    }
    EXPECT_EQ(manifest_keys, (std::vector<std::string>{"__app-acl__", "app", "core", "events", "images", "menus",
                                                       "paths", "resources", "tray", "webviews", "windows"}));
    EXPECT_EQ(framework_permissions, 326u);

    const host::PermissionManifest& own = authority.acl.at("__app-acl__");
    EXPECT_FALSE(own.default_set.has_value());
    EXPECT_TRUE(own.permission_sets.empty());
    EXPECT_EQ(own.permissions.size(), 40u);
    EXPECT_EQ(own.permissions.at("allow-kelmo-signin-forget-here").commands_allow,
              std::vector<std::string>{"kelmo_signin_forget_here"});
    EXPECT_EQ(own.permissions.at("deny-zuvo-set-options").commands_deny, std::vector<std::string>{"zuvo_set_options"});

    EXPECT_EQ(authority.allowed.size(), 112u);
    EXPECT_TRUE(authority.denied.empty());
    EXPECT_TRUE(authority.own_manifest_present);

    const std::vector<std::string> origins = {"local", kelmo::config::SERVICE_BASE_URL,
                                              kelmo::config::SECOND_SERVICE_ORIGIN,
                                              std::string("https://*.") + kelmo::config::SERVICE_DOMAIN};
    const std::vector<std::string> windows = {"main", "kelmo-battle-*", "private-*"};
    std::size_t bare = 0, grants = 0, window_patterns = 0, url_patterns = 0;
    for (const auto& [key, list] : authority.allowed) {
        SCOPED_TRACE(key);
        bare += key.find(':') == std::string::npos ? 1 : 0;
        ASSERT_EQ(list.size(), 4u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(origin_source(list[i].origin), origins[i]);
            EXPECT_EQ(sources(list[i].windows), windows);
            EXPECT_TRUE(list[i].webviews.empty());
            window_patterns += list[i].windows.size();
            url_patterns += std::holds_alternative<host::RemoteUrlPattern>(list[i].origin) ? 1 : 0;
        }
        grants += list.size();
    }
    EXPECT_EQ(bare, 20u);
    EXPECT_EQ(grants, 448u);
    EXPECT_EQ(window_patterns, 1344u);
    EXPECT_EQ(url_patterns, 336u);

    // The granted group keys are exactly the groups' default commands.
    for (const host::CommandGroup& group : host::command_groups()) {
        for (const host::GroupCommand& command : group.commands) {
            SCOPED_TRACE(std::string(group.name) + ":" + std::string(command.name));
            EXPECT_EQ(authority.allowed.contains(host::group_command_key(group.name, command.name)),
                      command.in_default_set);
        }
    }
    for (std::string_view key : manifest::app_command_keys()) {
        EXPECT_TRUE(authority.allowed.contains(std::string(key))) << key;
    }
}

TEST(BuildAuthority, RefusesWhatDoesNotResolveOrCompile)
{
    struct Case {
        const char* name;
        void (*change)(manifest::Capability&);
        const char* error_part;
    };
    const Case cases[] = {
        {"unknown own permission", [](manifest::Capability& c) { c.permissions.push_back("allow-kelmo-nothing"); },
         "allow-kelmo-nothing"},
        {"unknown manifest", [](manifest::Capability& c) { c.permissions.push_back("clipboard:default"); },
         "clipboard"},
        {"unknown group permission", [](manifest::Capability& c) { c.permissions.push_back("windows:allow-fly"); },
         "allow-fly"},
        {"http pattern", [](manifest::Capability& c) { c.remote.push_back("http://app.kelmo.ir"); },
         "http://app.kelmo.ir"},
        {"pattern with a path", [](manifest::Capability& c) { c.remote[0] = "https://app.kelmo.ir/app"; },
         "https://app.kelmo.ir/app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest::Capability capability = manifest::shell_capability();
        c.change(capability);
        auto authority = manifest::build_authority(capability, manifest::all_manifests());
        ASSERT_FALSE(authority.has_value());
        EXPECT_NE(authority.error().find(c.error_part), std::string::npos) << authority.error();
    }
}

TEST(BuildAuthority, SetCycleIsAnError)
{
    auto acl = manifest::all_manifests();
    acl.at("core").default_set->permissions.push_back("core:default");
    auto authority = manifest::build_authority(manifest::shell_capability(), std::move(acl));
    ASSERT_FALSE(authority.has_value());
    EXPECT_NE(authority.error().find("core:default"), std::string::npos) << authority.error();
}

// A key named by two permissions, or a set named twice, still gets one grant
// per origin; a deny permission fills the denied table with the same grants.
TEST(BuildAuthority, EachKeyGetsOneGrantPerOrigin)
{
    manifest::Capability capability = manifest::shell_capability();
    capability.permissions.push_back("core:default");
    capability.permissions.push_back("events:allow-emit");
    capability.permissions.push_back("allow-tts-speak");
    capability.permissions.push_back("deny-tts-stop");
    auto authority = manifest::build_authority(capability, manifest::all_manifests());
    ASSERT_TRUE(authority.has_value()) << authority.error();
    EXPECT_EQ(authority->allowed.size(), 112u);
    EXPECT_EQ(authority->allowed.at("events:emit").size(), 4u);
    EXPECT_EQ(authority->allowed.at("tts_speak").size(), 4u);
    ASSERT_EQ(authority->denied.size(), 1u);
    EXPECT_EQ(authority->denied.at("tts_stop").size(), 4u);
}

TEST(BuildAuthority, WithoutOwnManifestTheFlagIsOff)
{
    manifest::Capability capability = manifest::shell_capability();
    capability.permissions = {"core:default"};
    auto acl = manifest::all_manifests();
    acl.erase("__app-acl__");
    auto authority = manifest::build_authority(capability, std::move(acl));
    ASSERT_TRUE(authority.has_value()) << authority.error();
    EXPECT_FALSE(authority->own_manifest_present);
    EXPECT_EQ(authority->allowed.size(), 92u);
}

TEST(SemanticVersion, Parses)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    const Case cases[] = {
        {"1.0.0", true, 1, 0, 0, "", ""},
        {"0.0.0", true, 0, 0, 0, "", ""},
        {"10.20.30", true, 10, 20, 30, "", ""},
        {"1.2.3-alpha.1", true, 1, 2, 3, "alpha.1", ""},
        {"1.2.3-0.x-y", true, 1, 2, 3, "0.x-y", ""},
        {"1.2.3+build.007", true, 1, 2, 3, "", "build.007"},
        {"1.2.3-rc.1+b-2", true, 1, 2, 3, "rc.1", "b-2"},
        {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, "", ""},
        {"18446744073709551616.0.0", false, 0, 0, 0, "", ""},
        {"1.0", false, 0, 0, 0, "", ""},
        {"1.0.0.0", false, 0, 0, 0, "", ""},
        {"01.0.0", false, 0, 0, 0, "", ""},
        {"1.00.0", false, 0, 0, 0, "", ""},
        {"1..0", false, 0, 0, 0, "", ""},
        {"v1.0.0", false, 0, 0, 0, "", ""},
        {"1.0.0-", false, 0, 0, 0, "", ""},
        {"1.0.0-01", false, 0, 0, 0, "", ""},
        {"1.0.0-a..b", false, 0, 0, 0, "", ""},
        {"1.0.0+", false, 0, 0, 0, "", ""},
        {"1.0.0+a_b", false, 0, 0, 0, "", ""},
        {"1.0.0 ", false, 0, 0, 0, "", ""},
        {"+1.0.0", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = manifest::parse_semantic_version(c.text);
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(v->major, c.major);
            EXPECT_EQ(v->minor, c.minor);
            EXPECT_EQ(v->patch, c.patch);
            EXPECT_EQ(v->pre_release, c.pre);
            EXPECT_EQ(v->build_metadata, c.build);
        }
    }
}

}  // namespace

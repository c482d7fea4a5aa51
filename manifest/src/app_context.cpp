#include "fatal.h"
#include "host/page_api.h"
#include "manifest/capability.h"
#include "manifest/identity.h"
#include "manifest/manifest.h"
#include "manifest/window_icon_rgba.h"

namespace manifest {

namespace {

host::AppConfig make_config()
{
    host::AppConfig config;
    config.identifier = APP_IDENTIFIER;
    config.product_name = "Kelmo-dravik";
    config.main_binary_name = std::nullopt;
    config.version = "1.0.0";
    config.schema = std::nullopt;

    // The main window is made by the shell's setup step, not from here.
    config.app.windows = {};
    config.app.tray_icon = false;
    config.app.global_page_api = true;
    config.app.macos_private_api = false;
    // Every process is an independent shell: no application id on the
    // session bus, so a second start never hands over to the first.
    config.app.register_gtk_application_id = false;

    host::SecuritySettings& security = config.app.security;
    security.csp = std::nullopt;
    security.dev_csp = std::nullopt;
    security.freeze_prototype = false;
    security.dangerous_disable_asset_csp_modification = false;
    security.asset_protocol_enabled = false;
    security.channel_pattern = host::SecuritySettings::ChannelPattern::Direct;
    security.inline_capabilities = {};
    security.extra_response_headers = std::nullopt;

    config.build.frontend_dist = "../dist-stub";
    config.bundle.icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
                           "desktop-icons/icon.png", "desktop-icons/icon.ico"};
    return config;
}

}  // namespace

host::AppContext build_app_context(std::unique_ptr<host::AssetTable> assets)
{
    host::AppContext context;
    context.config = make_config();

    auto version = parse_semantic_version(*context.config.version);
    if (!version.has_value()) {
        detail::fatal("manifest: " + version.error());
    }
    context.package.name = *context.config.product_name;
    context.package.version = std::move(*version);
    context.package.authors = "Kelmo";
    context.package.description = "Kelmo desktop standalone \u2014 dravik";
    context.package.build_name = "kelmo-dravik";

    auto authority = build_authority(shell_capability(), all_manifests());
    if (!authority.has_value()) {
        detail::fatal("manifest: capability table: " + authority.error());
    }
    context.authority = std::move(*authority);

    // The icon and the script stay where they are; the context points at them.
    context.default_window_icon = host::DefaultWindowIcon{embedded::window_icon_rgba, 32, 32};
    context.assets = std::move(assets);
    context.global_api_scripts = {host::page_api_script()};
    return context;
}

}  // namespace manifest

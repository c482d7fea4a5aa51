// The application context: everything constant that an application hands to
// the host when it is built (identity and settings, embedded assets, default
// window icon, package description, command authority, page API scripts).
//
// Plain C++ (no GTK). Built once, on a thread of the application's choosing,
// then moved whole into the application builder; the host owns it from then
// on and only reads it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/authority.h"

namespace host {

struct SecuritySettings {
    // A content-security policy the host adds to the pages it serves; absent
    // means none.
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    // Whether the host's rewriting of served pages for content-security
    // hashes is switched off.
    bool dangerous_disable_asset_csp_modification = false;
    // The host's file-serving asset protocol (off here, with no scope).
    bool asset_protocol_enabled = false;
    enum class ChannelPattern { Direct, Isolation };
    ChannelPattern channel_pattern = ChannelPattern::Direct;
    // Capabilities given inline in the configuration (identifiers).
    std::vector<std::string> inline_capabilities;
    std::optional<std::map<std::string, std::string>> extra_response_headers;
};

struct WindowConfig {
    std::string label;
};

struct AppSettings {
    // Windows the host creates by itself from the configuration.
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    bool tray_icon = false;
    // The page API global object is injected into every page.
    bool global_page_api = true;
    bool macos_private_api = false;
    // Registers the identifier as the GTK application id (and so on the
    // session bus, making a second process hand over to the first).
    bool register_gtk_application_id = false;
};

struct BuildSettings {
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::vector<std::string> features;
};

struct BundleSettings {
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string identifier;
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version;
    std::optional<std::string> schema;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, std::string> plugin_settings;
};

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;
};

struct PackageDescription {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string build_name;
};

// Raw pixels, four bytes per pixel in the order red, green, blue, alpha
// (straight alpha), rows top to bottom. Points at built-in data; not owned.
struct DefaultWindowIcon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Asset {
    // Decompressed bytes, ready to serve.
    std::string bytes;
    std::string mime_type;
};

// The embedded assets, looked up by path ("/index.html").
class AssetTable {
public:
    virtual ~AssetTable() = default;
    // The asset at the path, decompressed; nothing when no entry has it.
    virtual std::optional<Asset> get(std::string_view path) const = 0;
    virtual std::vector<std::string> paths() const = 0;
    // Content-security hashes for all pages, and per page.
    virtual std::vector<std::string> global_csp_hashes() const = 0;
    virtual std::map<std::string, std::vector<std::string>> page_csp_hashes() const = 0;
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<AssetTable> assets;
    DefaultWindowIcon default_window_icon;
    PackageDescription package;
    CommandAuthority authority;
    // Scripts injected into every frame of every page at document start, in
    // the page's own world (the host's page API script among them).
    std::vector<std::string_view> global_api_scripts;
};

}  // namespace host

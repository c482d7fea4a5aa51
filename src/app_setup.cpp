#include "app_setup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <webkit2/webkit2.h>

#include "bridge_js.h"
#include "locale_rules.h"
#include "script_literal.h"
#include "signin/signout_watch.h"
#include "signin/start_session.h"
#include "update/slot.h"
#include "weburl/url.h"

namespace shell {

namespace {

bool begins_with_http(std::string_view text)
{
    return text.size() >= 4 && text.substr(0, 4) == "http";
}

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void enable_webrtc_and_media(WebKitWebView* webview)
{
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    if (settings == nullptr) {
        return;
    }
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

// What the permission policy of one webview knows: the host of the start
// address, and the host of the top-level document that is running now.
//
// The running document's address is taken when its load is committed, not
// asked of the webview when a request comes in: once a navigation has
// started the webview already names the next address while the old page
// still runs, so asking then could hand a foreign page the camera.
struct PermissionPolicy {
    std::optional<std::string> permission_host;
    std::optional<std::string> running_host;
};

using PolicyRef = std::shared_ptr<PermissionPolicy>;

void free_policy_ref(gpointer data, GClosure*)
{
    delete static_cast<PolicyRef*>(data);
}

std::optional<std::string> host_of(std::string_view address)
{
    auto parsed = weburl::parse(address);
    if (!parsed.has_value() || !parsed->has_host()) {
        return std::nullopt;
    }
    return std::string(parsed->hostname());
}

// The host of the webview's current address, as the URL parser writes it.
std::optional<std::string> current_host(WebKitWebView* webview)
{
    const char* uri = webkit_web_view_get_uri(webview);
    return uri != nullptr ? host_of(uri) : std::nullopt;
}

void on_load_changed_cb(WebKitWebView* webview, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    auto& policy = **static_cast<PolicyRef*>(data);
    policy.running_host = current_host(webview);
}

gboolean on_permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    const auto& policy = **static_cast<PolicyRef*>(data);
    const bool same_host = policy.permission_host.has_value() && policy.running_host.has_value() &&
                           *policy.permission_host == *policy.running_host;
    const GType type = G_OBJECT_TYPE(request);
    const bool allowed_kind = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                              g_type_is_a(type, webkit_user_media_permission_request_get_type());
    if (same_host && allowed_kind) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // Handled in every case: no other handler and not the default one sees
    // the request.
    return TRUE;
}

void connect_permission_handler(std::optional<std::string> permission_host, WebKitWebView* webview)
{
    auto policy = std::make_shared<PermissionPolicy>();
    policy->permission_host = std::move(permission_host);
    // Nothing counts as running until the first load is committed: the
    // window was built a moment ago on this thread, so no load has been.
    // Each connection owns one reference, dropped when the webview goes.
    g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed_cb), new PolicyRef(policy),
                          free_policy_ref, GConnectFlags(0));
    g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request_cb),
                          new PolicyRef(policy), free_policy_ref, GConnectFlags(0));
}

}  // namespace

std::string main_init_script(std::string_view start_url, std::string_view boot_language)
{
    std::string script = "window.__KL_PANEL_URL=";
    script += script_literal(start_url);
    script += ";\nwindow.__KL_BOOT_LANG=";
    script += script_literal(boot_language);
    script += ";\n";
    script += kelmo::embedded::BRIDGE_SCRIPT;
    return script;
}

host::Result<void> app_setup(host::AppHandle& app, SetupCapture capture)
{
    // 1. The update commands' one record, empty.
    (void)app.manage_shared(std::make_shared<UpdateSlot>());

    // 2. The hand-off; its result is only the first page.
    const std::string opening = start_shared_session(capture.start_url);

    // 3. The first page.
    host::WindowUrl first_page = host::AppPage{"index.html"};
    if (begins_with_http(opening)) {
        auto parsed = weburl::parse(opening);
        if (!parsed.has_value()) {
            fatal("invalid start address: " + std::string(weburl::to_string(parsed.error())));
        }
        first_page = host::ExternalUrl{std::string(parsed->href())};
    }

    // 4 and 5. The page globals keep the start address, never the opening
    // address with its ticket.
    std::string script = main_init_script(capture.start_url, boot_language());

    // 6. The main window.
    auto window = host::WindowBuilder(app, "main", std::move(first_page))
                      .title(capture.title)
                      .inner_size(1280, 800)
                      .min_inner_size(480, 360)
                      .maximized(true)
                      .drag_drop_handler(false)
                      .init_script(std::move(script), host::FramesScope::TopFrameOnly)
                      .build();
    if (!window.has_value()) {
        return host::fail(window.error());
    }

    // 7. WebRTC and the media stream; a request that is not delivered
    // leaves them at the engine's defaults.
    (void)window->with_webview(enable_webrtc_and_media);

    // 8. The permission policy, for a start address on the web only;
    // without a handler the engine denies every request.
    if (begins_with_http(capture.start_url)) {
        std::optional<std::string> permission_host = host_of(capture.start_url);
        (void)window->with_webview([host = std::move(permission_host)](WebKitWebView* webview) mutable {
            connect_permission_handler(std::move(host), webview);
        });
    }

    // 9. SIGN-OUT WATCH. When shared sign-in is on (read once more here),
    // the focus check and the sign-out watcher are installed on the main
    // window with copies of the start address, whatever the hand-off gave.
    install_signout_watch(*window, capture.start_url);

    return {};
}

}  // namespace shell

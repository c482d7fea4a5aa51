// The command channel: the scheme the relay of every frame posts calls to.
//
// A call is proven only when it carries the relay's secret, comes from the
// webview of one of our windows, names its frame in an Origin header that
// parses to a real origin, and holds a text or byte body. Anything else gets
// a bare 403 before any of its body is read. A proven call is judged by the
// authority for its frame's origin and for each ancestor frame's origin;
// every answer from then on carries Access-Control-Allow-Origin equal to the
// request's Origin, so the page's promise sees the answer's own text.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "groups/registry.h"
#include "host/authority.h"
#include "host/channel_request.h"
#include "internal.h"
#include "weburl/url.h"

namespace host::detail {
namespace {

using channel::ANCESTORS_HEADER;
using channel::DOCUMENT_HEADER;
using channel::FRAME_HEADER;
using channel::JudgedOrigin;
using channel::SECRET_HEADER;

void finish(WebKitURISchemeRequest* request, guint status, const char* origin, std::string body,
            const char* content_type)
{
    gsize size = body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    if (content_type != nullptr) {
        webkit_uri_scheme_response_set_content_type(response, content_type);
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (origin != nullptr) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
        soup_message_headers_append(headers, "Vary", "Origin");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void refuse(WebKitURISchemeRequest* request)
{
    finish(request, 403, nullptr, {}, nullptr);
}

// The reply channel of one proven call. It holds its own reference to the
// request, released on the main thread once the answer is out.
struct SchemeResponder final : Responder {
    WebKitURISchemeRequest* request;
    std::string origin;

    SchemeResponder(WebKitURISchemeRequest* r, std::string o)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o))
    {
    }

    void deliver(bool ok, std::string json_text) override
    {
        auto send = [request = request, origin = origin, ok, text = std::move(json_text)]() mutable {
            finish(request, ok ? 200 : 422, origin.c_str(), std::move(text), "application/json");
            g_object_unref(request);
        };
        if (is_main_thread()) {
            send();
        } else if (!post_to_main(std::move(send))) {
            // The loop has ended and the webview with it; the request's
            // reference is left to the end of the process rather than
            // dropped off the main thread.
        }
    }
};

// Reads the whole body into a buffer of the main thread kept from call to
// call and gives a view of it, valid until the next call. The engine's body
// stream tells no length in advance, so the stream is read straight into the
// buffer's free room, which doubles when it fills up. Memory kept between
// calls is already in place: a fresh megabyte per call costs page faults.
std::optional<std::string_view> read_body(WebKitURISchemeRequest* request)
{
    static std::unique_ptr<char[]> kept;
    static size_t kept_size = 0;
    constexpr size_t FIRST = 64 * 1024;
    constexpr size_t KEEP = 8 * 1024 * 1024;
    // A buffer grown by one very large body is not kept for the next.
    if (kept_size > KEEP) {
        kept.reset();
        kept_size = 0;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        return std::string_view();
    }
    if (!kept) {
        kept = std::make_unique_for_overwrite<char[]>(FIRST);
        kept_size = FIRST;
    }
    size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == kept_size) {
            auto grown = std::make_unique_for_overwrite<char[]>(kept_size * 2);
            std::memcpy(grown.get(), kept.get(), used);
            kept = std::move(grown);
            kept_size *= 2;
        }
        gsize got = 0;
        const size_t room = kept_size - used;
        if (!g_input_stream_read_all(body, kept.get() + used, room, &got, nullptr, nullptr)) {
            ok = false;
            break;
        }
        used += got;
        if (got < room) {
            break;
        }
    }
    g_object_unref(body);
    if (!ok) {
        return std::nullopt;
    }
    return std::string_view(kept.get(), used);
}

void answer_preflight(WebKitURISchemeRequest* request, const char* origin)
{
    // A preflight proves nothing and runs nothing; it only lets the engine
    // send the real request, which is then judged on its own.
    // The response takes its own reference to the empty body.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (origin != nullptr) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                "Content-Type, X-Kelmo-Channel, X-Kelmo-Ancestors, X-Kelmo-Frame, X-Kelmo-Document");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name)
{
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

void channel_request_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto& app = *static_cast<AppCore*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    channel::RequestHead head{method ? method : "",           header(headers, "Origin"),
                              header(headers, SECRET_HEADER), header(headers, FRAME_HEADER),
                              header(headers, ANCESTORS_HEADER), header(headers, "Content-Type"),
                              path ? path : ""};
    auto decision = channel::decode_head(head, app.channel_secret);
    if (std::holds_alternative<channel::Preflight>(decision)) {
        answer_preflight(request, head.origin ? std::string(*head.origin).c_str() : nullptr);
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto window = view ? app.find_window(view) : nullptr;
    auto* call = std::get_if<channel::Admissible>(&decision);
    if (!window || call == nullptr) {
        refuse(request);
        return;
    }
    std::string key = std::move(call->name);
    std::string origin(*head.origin);
    auto responder = std::make_shared<SchemeResponder>(request, origin);

    // Every frame on the way up must be admitted on its own: an admitted
    // frame inside a refused page is refused, and so is a foreign frame
    // inside an admitted page.
    auto admitted = [&](const JudgedOrigin& o) {
        CallerOrigin caller{o.local, o.local ? nullptr : &o.url};
        return app.context.authority.check(key, window->label, window->label, caller) ==
               CommandAuthority::Verdict::Admitted;
    };
    bool allowed = admitted(call->frame);
    for (const auto& a : call->ancestors) {
        allowed = allowed && admitted(a);
    }
    if (!allowed) {
        responder->claim();
        responder->deliver(false, nlohmann::json("command " + key + " not allowed").dump());
        return;
    }

    auto body = read_body(request);
    if (!body.has_value()) {
        responder->claim();
        responder->deliver(false, nlohmann::json("command " + key + ": the call's body could not be read").dump());
        return;
    }
    auto payload = channel::decode_body(call->kind, *body);
    if (!payload.has_value()) {
        responder->claim();
        responder->deliver(false, nlohmann::json("command " + key + ": " + payload.error()).dump());
        return;
    }
    Call::Caller caller{make_window_handle(window), origin, call->frame.local, call->ancestors.empty(),
                        std::string(header(headers, DOCUMENT_HEADER).value_or(""))};
    app.route(Call(std::move(key), std::move(*payload), std::move(caller), app.shared_from_this(), responder));
}

}  // namespace

void install_channel(AppCore& app)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, CHANNEL_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, CHANNEL_SCHEME);
    // The context lives as long as the application core that it points to.
    webkit_web_context_register_uri_scheme(app.web_context.get(), CHANNEL_SCHEME, channel_request_cb, &app, nullptr);
}

void AppCore::route(Call call)
{
    const std::string key = call.name();
    auto colon = key.find(':');
    if (colon != std::string::npos) {
        std::string_view group(key.data(), colon);
        std::string_view command(key.data() + colon + 1, key.size() - colon - 1);
        if (const auto* registered = find_registered_group(group)) {
            registered->dispatch(*this, call, command);
            return;
        }
        call.fail("group " + std::string(group) + " not found");
        return;
    }
    if (handler && handler(call)) {
        return;
    }
    call.fail("command " + key + " not found");
}

}  // namespace host::detail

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
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "groups.h"
#include "host/authority.h"
#include "internal.h"
#include "weburl/url.h"

namespace host::detail {
namespace {

constexpr const char* SECRET_HEADER = "X-Kelmo-Channel";
constexpr const char* ANCESTORS_HEADER = "X-Kelmo-Ancestors";
constexpr const char* FRAME_HEADER = "X-Kelmo-Frame";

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

bool secret_matches(const char* given, const std::string& secret)
{
    if (given == nullptr || std::strlen(given) != secret.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return diff == 0;
}

bool acceptable_body_type(SoupMessageHeaders* headers)
{
    // Reading a body that holds Blob data brings the web process down, so
    // only the two kinds the relay sends are read.
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    return type != nullptr &&
           (g_ascii_strcasecmp(type, "text/plain") == 0 || g_ascii_strcasecmp(type, "application/octet-stream") == 0);
}

struct JudgedOrigin {
    weburl::Url url;
    bool local = false;
};

// An origin as a frame states it; "null" and anything that does not parse
// to a tuple origin prove nothing.
std::optional<JudgedOrigin> judge(std::string_view text)
{
    auto url = weburl::parse(text);
    if (!url.has_value()) {
        return std::nullopt;
    }
    // Our asset scheme has no tuple origin in the URL Standard; the engine
    // names it by scheme and host, and only that exact text is local.
    if (text == ASSET_ORIGIN) {
        return JudgedOrigin{std::move(*url), true};
    }
    if (url->origin() != text) {
        return std::nullopt;
    }
    return JudgedOrigin{std::move(*url), false};
}

std::vector<std::string_view> split_spaces(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > at) {
            out.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// Reads the whole body into a scratch buffer of the main thread and gives a
// view of it, valid until the next call. The engine's body stream tells no
// length in advance. Measured here with 1 MiB bodies: reading it through a
// small buffer into memory kept from call to call costs about a fifth of
// reading it straight into a freshly grown buffer.
std::optional<std::string_view> read_body(WebKitURISchemeRequest* request)
{
    static std::vector<char> scratch;
    constexpr size_t CHUNK = 64 * 1024;
    constexpr size_t KEEP = 8 * 1024 * 1024;
    // A buffer grown by one very large body is not kept for the next.
    if (scratch.capacity() > KEEP) {
        std::vector<char>().swap(scratch);
    }
    scratch.clear();
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        return std::string_view();
    }
    bool ok = true;
    char chunk[CHUNK];
    for (;;) {
        gsize got = 0;
        if (!g_input_stream_read_all(body, chunk, CHUNK, &got, nullptr, nullptr)) {
            ok = false;
            break;
        }
        scratch.insert(scratch.end(), chunk, chunk + got);
        if (got < CHUNK) {
            break;
        }
    }
    g_object_unref(body);
    if (!ok) {
        return std::nullopt;
    }
    return std::string_view(scratch.data(), scratch.size());
}

void answer_preflight(WebKitURISchemeRequest* request, const char* origin)
{
    // A preflight proves nothing and runs nothing; it only lets the engine
    // send the real request, which is then judged on its own.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(g_memory_input_stream_new(), 0);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (origin != nullptr) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                "Content-Type, X-Kelmo-Channel, X-Kelmo-Ancestors, X-Kelmo-Frame");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void channel_request_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto& app = *static_cast<AppCore*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
        answer_preflight(request, origin);
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto window = view ? app.find_window(view) : nullptr;
    if (!window || headers == nullptr || method == nullptr || std::strcmp(method, "POST") != 0 ||
        origin == nullptr || !secret_matches(soup_message_headers_get_one(headers, SECRET_HEADER),
                                             app.channel_secret) ||
        !acceptable_body_type(headers)) {
        refuse(request);
        return;
    }
    // The engine gives our asset pages an opaque origin, so their Origin
    // header is "null", like that of any sandboxed or data frame. Such a call
    // is local only when the relay, which reads its own frame's location
    // where no page script can reach, states our asset origin.
    std::optional<JudgedOrigin> frame;
    if (std::strcmp(origin, "null") == 0) {
        const char* stated = soup_message_headers_get_one(headers, FRAME_HEADER);
        if (stated != nullptr && std::strcmp(stated, ASSET_ORIGIN) == 0) {
            frame = judge(ASSET_ORIGIN);
        }
    } else {
        frame = judge(origin);
    }
    if (!frame.has_value()) {
        refuse(request);
        return;
    }
    std::vector<JudgedOrigin> ancestors;
    if (const char* list = soup_message_headers_get_one(headers, ANCESTORS_HEADER)) {
        for (auto text : split_spaces(list)) {
            auto judged = judge(text);
            if (!judged.has_value()) {
                refuse(request);
                return;
            }
            ancestors.push_back(std::move(*judged));
        }
    }

    const char* path = webkit_uri_scheme_request_get_path(request);
    GCharPtr key_text(g_uri_unescape_string(path && path[0] == '/' ? path + 1 : "", nullptr));
    std::string key = key_text ? key_text.get() : "";
    auto responder = std::make_shared<SchemeResponder>(request, origin);

    // Every frame on the way up must be admitted on its own: an admitted
    // frame inside a refused page is refused, and so is a foreign frame
    // inside an admitted page.
    auto admitted = [&](const JudgedOrigin& o) {
        CallerOrigin caller{o.local, o.local ? nullptr : &o.url};
        return app.context.authority.check(key, window->label, window->label, caller) ==
               CommandAuthority::Verdict::Admitted;
    };
    bool allowed = admitted(*frame);
    for (const auto& a : ancestors) {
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
    Call::Payload payload;
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    if (g_ascii_strcasecmp(type, "application/octet-stream") == 0) {
        payload = std::vector<uint8_t>(body->begin(), body->end());
    } else {
        auto parsed = nlohmann::json::parse(*body, nullptr, false);
        if (parsed.is_discarded()) {
            responder->claim();
            responder->deliver(false, nlohmann::json("command " + key + ": the arguments are not JSON").dump());
            return;
        }
        payload = std::move(parsed);
    }
    Call::Caller caller{make_window_handle(window), origin, frame->local};
    app.route(Call(std::move(key), std::move(payload), std::move(caller), app.shared_from_this(), responder));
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

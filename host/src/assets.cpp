// The asset scheme: the application's own pages, from its asset table.
#include <brotli/decode.h>
#include <libsoup/soup.h>

#include "host/compressed_assets.h"
#include "internal.h"

namespace host {

// Serves the application's pages from a table of Brotli-compressed entries, unpacking an entry
// each time it is asked for. install_assets hooks asset_request_cb to the scheme in the core's web
// context; the callback looks the path up through the context's asset table, and
// CompressedAssetTable::get unpacks the match with brotli_decompress. Failures travel back as
// empty optionals, so the callback falls back first to the stub page and then to a not-found
// error. The callback holds the AppCore as a bare pointer, so the core must outlive the
// registration.
std::optional<std::string> brotli_decompress(std::span<const uint8_t> data)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    size_t available_in = data.size();
    const uint8_t* next_in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All input is handed over up front, so a full chunk is the only reason to go round again. A
    // truncated stream asks for more input instead, which ends the loop and counts as failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t chunk[65536];
        size_t available_out = sizeof chunk;
        uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out as it writes: with 65000 bytes of room left, 536 are
        // appended.
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

std::optional<Asset> CompressedAssetTable::get(std::string_view path) const
{
    for (const auto& e : m_entries) {
        if (e.path == path) {
            auto bytes = brotli_decompress(e.brotli);
            // An entry that does not unpack looks the same to the caller as a path that is not in
            // the table.
            if (!bytes.has_value()) {
                return std::nullopt;
            }
            return Asset{std::move(*bytes), std::string(e.mime_type)};
        }
    }
    return std::nullopt;
}

std::vector<std::string> CompressedAssetTable::paths() const
{
    std::vector<std::string> out;
    for (const auto& e : m_entries) {
        out.emplace_back(e.path);
    }
    return out;
}

namespace detail {
namespace {

constexpr std::string_view STUB_PAGE = "/index.html";

void asset_request_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto& app = *static_cast<AppCore*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (path == "/") {
        path = STUB_PAGE;
    }
    // The table is the whole list of what may be served: a path it does not
    // hold gets the stub page.
    std::optional<Asset> asset;
    if (app.context.assets) {
        asset = app.context.assets->get(path);
        if (!asset.has_value()) {
            asset = app.context.assets->get(STUB_PAGE);
        }
    }
    // Reached when there is no table at all, or when the stub page itself cannot be had.
    if (!asset.has_value()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gsize size = asset->bytes.size();
    // The bytes are copied because the asset dies with this function, while the engine may read
    // the stream later.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const auto& security = app.context.config.app.security;
    // A prefix test, so "text/html; charset=utf-8" gets the policy too.
    if (security.csp.has_value() && asset->mime_type.rfind("text/html", 0) == 0) {
        soup_message_headers_append(headers, "Content-Security-Policy", security.csp->c_str());
    }
    if (security.extra_response_headers.has_value()) {
        for (const auto& [name, value] : *security.extra_response_headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
    }
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void install_assets(AppCore& app)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(app.web_context.get(), ASSET_SCHEME, asset_request_cb, &app, nullptr);
}

}  // namespace detail
}  // namespace host

// A 64 MiB installer sent from a page to the update commands, end to end
// through the command channel, against the floor of that channel: a bare
// custom-scheme handler of the same web context that only reads each
// request body and answers. The page sends both the same request bodies,
// {"data": base64 of 1 MiB}, one request at a time, each awaited, as a page
// downloading an installer would. Rounds of the two alternate; the median
// of each is printed in bytes of request body sent per second, with the
// ratio (channel / floor).
//
// Needs a display; run it under tests/with-services.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "gui.h"
#include "host/app.h"
#include "update/commands.h"
#include "update/slot.h"

namespace {

// Time spent inside the chunk command itself (argument read, decode, write,
// event), to tell the command's share from the channel's.
std::chrono::steady_clock::duration g_in_chunk_command {};

constexpr int ROUNDS = 9;
constexpr int CHUNKS = 64;
constexpr char FLOOR_SCHEME[] = "kelmo-floor";

// Builds four distinct 1 MiB chunks of random bytes as base64 once; each
// round sends them in turn, 64 requests, and answers the seconds it took
// and the request body bytes it sent.
const char* PAGE = R"(<!doctype html><html><body><script>
const chunks = [];
for (let c = 0; c < 4; c++) {
  const bytes = new Uint8Array(1 << 20);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  chunks.push(btoa(text));
}
// The size of each chunk's request body, worked out once so that counting
// adds no work to the measured calls.
const bodySizes = chunks.map(c => JSON.stringify({data: c}).length);
async function channel_round(count) {
  await __KELMO_HOST__.invoke('kelmo_update_begin', {filename: 'bench.AppImage'});
  let sent = 0;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    sent += bodySizes[i % 4];
    await __KELMO_HOST__.invoke('kelmo_update_chunk', {data: chunks[i % 4]});
  }
  return {seconds: (performance.now() - start) / 1000, bytes: sent};
}
async function floor_round(count) {
  let sent = 0;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const body = JSON.stringify({data: chunks[i % 4]});
    sent += body.length;
    const r = await fetch('kelmo-floor://localhost/kelmo_update_chunk', {
      method: 'POST', body: body, headers: {'Content-Type': 'text/plain'}, mode: 'cors',
      credentials: 'omit', cache: 'no-store'});
    await r.text();
    if (!r.ok) throw new Error('floor answered ' + r.status);
  }
  return {seconds: (performance.now() - start) / 1000, bytes: sent};
}
</script></body></html>)";

// The floor: reads the whole body as the channel does, answers a small
// JSON text with the CORS header the page needs to read it.
void floor_request_cb(WebKitURISchemeRequest* request, gpointer)
{
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    size_t length = 0;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        static char buffer[65536];
        for (;;) {
            gsize got = 0;
            if (!g_input_stream_read_all(body, buffer, sizeof buffer, &got, nullptr, nullptr) || got == 0)
                break;
            length += got;
        }
        g_object_unref(body);
    }
    std::string answer = std::to_string(length);
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(out, "Access-Control-Allow-Origin", origin ? origin : "*");
    webkit_uri_scheme_response_set_http_headers(response, out);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

struct Round {
    double seconds = 0;
    double bytes = 0;
    double rate() const { return bytes / seconds; }
};

std::optional<Round> run_round(const host::WindowHandle& window, const char* function)
{
    const std::string text = host_test::run_js(window, "return await " + std::string(function) + "(" + std::to_string(CHUNKS) + ");");
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("seconds")) {
        std::fprintf(stderr, "%s failed: %s\n", function, text.c_str());
        return std::nullopt;
    }
    return Round { value["seconds"].get<double>(), value["bytes"].get<double>() };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::printf("update_channel_bench: skipped, no display (run it under tests/with-services)\n");
        return 0;
    }
    // The download goes to a tmpfs folder of its own, like the decoder
    // benchmark's file, so the disk does not set the pace.
    char tmp_template[] = "/dev/shm/kelmo-update-bench-XXXXXX";
    const char* tmp = ::mkdtemp(tmp_template);
    if (tmp == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("TMPDIR", tmp, 1);

    host_test::TestAssets assets(std::vector<host_test::Page> { { "/index.html", PAGE } });
    auto built = host::AppBuilder()
                     .command_handler([](host::Call& call) {
                         if (call.name() == "kelmo_update_begin") {
                             shell::update_begin_command(call);
                             return true;
                         }
                         if (call.name() == "kelmo_update_chunk") {
                             const auto start = std::chrono::steady_clock::now();
                             shell::update_chunk_command(call);
                             g_in_chunk_command += std::chrono::steady_clock::now() - start;
                             return true;
                         }
                         return false;
                     })
                     .build(host_test::context_for(assets.table(),
                                                   host_test::authority_for({ "kelmo_update_begin", "kelmo_update_chunk" }, {})));
    if (!built.has_value()) {
        std::fprintf(stderr, "update_channel_bench: %s\n", built.error().c_str());
        return 1;
    }
    auto slot = std::make_shared<shell::UpdateSlot>();
    (void)built->handle().manage_shared(slot);
    auto window = host::WindowBuilder(built->handle(), "main", host::AppPage { "index.html" }).build();
    if (!window.has_value() || !host_test::wait_loaded(*window, "kelmo-app://localhost/index.html")) {
        std::fprintf(stderr, "update_channel_bench: the page did not load\n");
        return 1;
    }
    (void)window->with_webview([](WebKitWebView* view) {
        WebKitWebContext* context = webkit_web_view_get_context(view);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, FLOOR_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, FLOOR_SCHEME);
        webkit_web_context_register_uri_scheme(context, FLOOR_SCHEME, floor_request_cb, nullptr, nullptr);
    });
    // The page builds its chunks while it loads; one short round of each
    // warms both paths up.
    if (!host_test::spin_until([&] { return host_test::run_js(*window, "return chunks.length;") == "4"; })
        || !run_round(*window, "channel_round") || !run_round(*window, "floor_round")) {
        return 1;
    }

    std::vector<double> channel;
    std::vector<double> floor;
    std::vector<double> command_share;
    for (int round = 0; round < ROUNDS; ++round) {
        g_in_chunk_command = {};
        const auto through_channel = run_round(*window, "channel_round");
        if (!through_channel.has_value())
            return 1;
        // Every chunk must have reached the file: 64 MiB written.
        auto state = slot->lock();
        if (!state.has_value() || (*state)->written != uint64_t(CHUNKS) << 20) {
            std::fprintf(stderr, "update_channel_bench: the download is not 64 MiB long\n");
            return 1;
        }
        const auto bare = run_round(*window, "floor_round");
        if (!bare.has_value())
            return 1;
        command_share.push_back(std::chrono::duration<double>(g_in_chunk_command).count() / through_channel->seconds);
        channel.push_back(through_channel->rate());
        floor.push_back(bare->rate());
        std::printf("round %d: channel %.1f MB/s, floor %.1f MB/s\n", round + 1, through_channel->rate() / 1e6, bare->rate() / 1e6);
    }
    const double c = median(channel);
    const double f = median(floor);
    std::printf("64 MiB in 1 MiB chunks, request body bytes per second (median of %d):\n", ROUNDS);
    std::printf("  through the command channel: %.1f MB/s\n", c / 1e6);
    std::printf("  bare custom-scheme floor:    %.1f MB/s\n", f / 1e6);
    std::printf("  share of the channel's time inside the chunk command: %.0f%%\n", median(command_share) * 100);
    std::printf("  ratio channel/floor: %.2fx (target at least 0.80x)\n", c / f);

    const std::string dir = std::string(tmp) + "/kelmo-update";
    ::unlink((dir + "/bench.AppImage").c_str());
    ::rmdir(dir.c_str());
    ::rmdir(tmp);
    for (auto& w : built->handle().windows())
        (void)w.close();
    return 0;
}

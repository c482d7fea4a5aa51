// The command channel against its floor, measured in page script in one
// run: a page fetch of a bare custom-scheme handler that answers inside its
// callback (the floor), and a command that answers null at once through
// the channel (page API, relay, secret and origin checks, authority,
// routing). Prints medians, 99th percentiles and the two ratios.
//
// Run under the test services for a display:
//   tests/with-services build/bench/host_channel_bench
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>

#include "../tests/host/gui.h"

namespace {

// Runs one script in a webview page that times the same kind of request over two routes: a plain
// URI scheme answered by floor_cb, and the host's invoke call answered by the command handler in
// main. main prepares a page, builds the app and window, registers the floor scheme on the
// window's web context and only then navigates, because the script needs both routes in place. The
// script's result comes back as JSON text, which main parses and prints. g_server carries the
// https server's process id from start_https_page to the clean-up at the end of main.
const char* PAGE = "<!doctype html><title>bench</title><p>bench</p>";


// The floor handler: reads the body and answers null inside its callback.
void floor_cb(WebKitURISchemeRequest* request, gpointer)
{
    // The body stream is owned here and released below. It is read to the end so that the floor
    // also pays for receiving the upload.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[65536];
        gsize got = 0;
        // A short read ends the loop. A 1 MiB body takes 16 full reads and a 17th that gets 0
        // bytes, while the two-byte "{}" body ends on the first.
        while (g_input_stream_read_all(body, buffer, sizeof buffer, &got, nullptr, nullptr) && got == sizeof buffer) {
        }
        g_object_unref(body);
    }
    GInputStream* stream = g_memory_input_stream_new_from_data("null", 4, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 4);
    // The response holds its own reference to the stream, so this one can go.
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page's origin differs from the floor scheme's, so without this header fetch would reject
    // and the script would stop.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Each latency run makes 100 unmeasured calls, then sorts 2000 samples and takes index 1000 as the
// median and 1980 as the 99th percentile. Throughput counts request bytes in units of 1e6: 100
// calls of 1 MiB are 104.9 MB, so a round of 0.5 s gives 209.7 MB/s. Alternating the rounds lets
// slow drift of the machine touch both routes alike, and index 2 of the five sorted rates is the
// median.
const char* MEASURE = R"(
const stats = async (fn, n) => {
    for (let i = 0; i < 100; i++) await fn();
    const t = [];
    for (let i = 0; i < n; i++) { const s = performance.now(); await fn(); t.push(performance.now() - s); }
    t.sort((a, b) => a - b);
    return {median: t[Math.floor(n / 2)], p99: t[Math.floor(n * 0.99)]};
};
const rate = async (fn, n) => {
    await fn();
    const s = performance.now();
    for (let i = 0; i < n; i++) await fn();
    return (n * (1 << 20)) / ((performance.now() - s) / 1000) / 1e6;
};
const mib = new Uint8Array(1 << 20);
for (let i = 0; i < mib.length; i++) mib[i] = i & 255;
const floor = () => fetch('kelmo-floor://localhost/x', {method: 'POST', body: '{}'}).then(r => r.text());
const floorBytes = () => fetch('kelmo-floor://localhost/x', {method: 'POST', body: mib.buffer,
    headers: {'Content-Type': 'application/octet-stream'}}).then(r => r.text());
const channel = () => __KELMO_HOST__.invoke('noop', {});
const channelBytes = () => __KELMO_HOST__.invoke('sink', mib);
const out = {isolated: self.crossOriginIsolated};
out.floor = await stats(floor, 2000);
out.channel = await stats(channel, 2000);
// Throughput in rounds taken in turn, each a median of five.
const median = v => v.slice().sort((a, b) => a - b)[v.length >> 1];
const floorRounds = [];
const channelRounds = [];
for (let i = 0; i < 5; i++) {
    floorRounds.push(await rate(floorBytes, 100));
    channelRounds.push(await rate(channelBytes, 100));
}
out.floorMBs = median(floorRounds);
out.channelMBs = median(channelRounds);
return out;
)";

// Serves the bench page over https on a loopback address with the
// cross-origin isolation headers; asset-scheme pages never get the fine
// clock. Needs port 443, so root. Returns the page's address or nothing.
GPid g_server = 0;

std::optional<std::string> start_https_page(const std::string& dir)
{
    // Every failure in here returns nothing, and main then falls back to the asset scheme page.
    if (geteuid() != 0) {
        return std::nullopt;
    }
    std::ofstream(dir + "/bench.html") << PAGE;
    std::ofstream(dir + "/bench.html.headers") << "Cross-Origin-Opener-Policy: same-origin\n"
                                                 "Cross-Origin-Embedder-Policy: require-corp\n";
    std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.2 "
                            "-addext subjectAltName=IP:127.0.0.2 -keyout " + dir + "/key.pem -out " + dir +
                            "/cert.pem 2>/dev/null";
    if (system(make_cert.c_str()) != 0) {
        return std::nullopt;
    }
    std::string server = std::string(KELMO_SOURCE_DIR) + "/tests/host/https_server.py";
    std::string cert = dir + "/cert.pem";
    std::string key = dir + "/key.pem";
    const char* argv[] = {"python3", server.c_str(), dir.c_str(), cert.c_str(), key.c_str(), "127.0.0.2", nullptr};
    int in = -1;
    int out = -1;
    // Without the do-not-reap flag GLib would detach the child, and the waitpid in main could not
    // collect it.
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &g_server, &in,
                                  &out, nullptr, nullptr)) {
        return std::nullopt;
    }
    char line[8] = {};
    // Blocks until the server writes something to its standard output, so the page is not
    // requested too early. The text itself is not compared. End of file, as when the server exits
    // first, counts as failure.
    if (read(out, line, 6) <= 0) {
        return std::nullopt;
    }
    return std::string("https://127.0.0.2/bench.html");
}

}  // namespace

int main()
{
    // The same page is also served from the asset table, which is what the fallback address loads.
    host_test::TestAssets assets(std::vector<host_test::Page>{{"/bench.html", PAGE}});
    char dir_template[] = "/tmp/host-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    auto https_page = start_https_page(dir);
    if (!https_page.has_value()) {
        fprintf(stderr, "bench: no loopback https page (needs root and port 443 of 127.0.0.2); "
                        "measuring on the asset scheme with a coarse clock\n");
    }
    // The https origin is listed beside the two commands because the page calling them may come
    // from there and not from the asset scheme.
    auto context = host_test::context_for(assets.table(),
                                          host_test::authority_for({"noop", "sink"}, {"https://127.0.0.2"}));
    // Cross-origin isolation gives page script a fine clock.
    context.config.app.security.extra_response_headers =
        std::map<std::string, std::string>{{"Cross-Origin-Opener-Policy", "same-origin"},
                                           {"Cross-Origin-Embedder-Policy", "require-corp"}};
    auto app = host::AppBuilder()
                   .command_handler([](host::Call& call) {
                       if (call.name() != "noop" && call.name() != "sink") {
                           // Any other command name is left unhandled.
                           return false;
                       }
                       call.answer(nullptr);
                       return true;
                   })
                   .build(std::move(context));
    if (!app.has_value()) {
        fprintf(stderr, "bench: %s\n", app.error().c_str());
        return 1;
    }
    // Opens on a blank page so that the scheme and the TLS policy can be set up before the bench
    // page loads.
    auto w = host::WindowBuilder(app->handle(), "main", host::ExternalUrl{"about:blank"}).build();
    if (!w.has_value()) {
        fprintf(stderr, "bench: %s\n", w.error().c_str());
        return 1;
    }
    (void)w->with_webview([](WebKitWebView* view) {
        WebKitWebContext* web = webkit_web_view_get_context(view);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        // Registered as secure so that an https page may fetch it without being blocked as mixed
        // content; the CORS registration lets requests from another origin reach it.
        webkit_security_manager_register_uri_scheme_as_secure(security, "kelmo-floor");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelmo-floor");
        webkit_web_context_register_uri_scheme(web, "kelmo-floor", floor_cb, nullptr, nullptr);
        // The certificate made for the run is self-signed, so a normal check would refuse the
        // page.
        webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view),
                                                          WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    });
    std::string page = https_page.value_or("kelmo-app://localhost/bench.html");
    (void)w->navigate(page);
    if (!host_test::wait_loaded(*w, page)) {
        fprintf(stderr, "bench: the page did not load\n");
        return 1;
    }
    std::string text;
    (void)w->with_webview([&](WebKitWebView* view) { text = host_test::run_js(view, MEASURE); });
    // With exceptions off, text that is not JSON gives a discarded value, and the raw text is
    // printed as the error.
    auto r = nlohmann::json::parse(text, nullptr, false);
    if (r.is_discarded() || !r.contains("floor")) {
        fprintf(stderr, "bench: %s\n", text.c_str());
        return 1;
    }
    double floor_median = r["floor"]["median"];
    double channel_median = r["channel"]["median"];
    double floor_rate = r["floorMBs"];
    double channel_rate = r["channelMBs"];
    printf("page: %s\n", page.c_str());
    printf("clock: %s\n", r["isolated"].get<bool>() ? "cross-origin isolated (fine)" : "coarse");
    printf("floor   round trip: median %.3f ms, p99 %.3f ms\n", floor_median, double(r["floor"]["p99"]));
    printf("channel round trip: median %.3f ms, p99 %.3f ms\n", channel_median, double(r["channel"]["p99"]));
    printf("1 MiB page to shell (median of 5 rounds of 100 calls): floor %.1f MB/s, channel %.1f MB/s\n", floor_rate,
           channel_rate);
    // Below 1 would mean the channel is faster: medians of 0.400 ms and 0.440 ms print 1.100. The
    // throughput ratio runs the other way, so 800 MB/s against 760 MB/s prints 0.950.
    printf("latency ratio (channel / floor, target <= 1.15): %.3f\n", channel_median / floor_median);
    printf("throughput ratio (channel / floor, target >= 0.9): %.3f\n", channel_rate / floor_rate);
    (void)w->close();
    host_test::spin_until([&] { return app->handle().windows().empty(); });
    // Also true when the server was spawned but gave no greeting, so that child is stopped and
    // reaped too.
    if (g_server != 0) {
        kill(g_server, SIGTERM);
        int status = 0;
        waitpid(g_server, &status, 0);
    }
    std::string clean = "rm -rf " + dir;
    (void)system(clean.c_str());
    return 0;
}

/*
 * Helpers for tests that drive real GTK windows and WebKit views. Waiting is done by running the
 * default GLib main context from the test itself, so page loads, script results and window closing
 * can progress while a helper blocks. Scripts go through run_js, which starts an asynchronous call
 * and spins until its callback has stored the result. The remaining helpers build an app context
 * from Brotli-compressed pages and a table of command grants.
 */
#include "gui.h"

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/compressed_assets.h"
#include "host/page_api.h"

namespace host_test {

// Returns true as soon as pred holds, and false if it still fails once the timeout has passed. The
// predicate runs at least once, even with a zero timeout. The deadline is only looked at between
// iterations, so a slow event handler can overrun it.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            // Asks once more, because the last iteration may have made the condition true just as
            // time ran out.
            return pred();
        }
        // The iteration does not block, so that pred and the deadline keep being checked. The 1 ms
        // sleep when nothing was dispatched avoids a busy loop.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    return true;
}

void spin_for(std::chrono::milliseconds time)
{
    auto end = std::chrono::steady_clock::now() + time;
    // The timeout is one second longer than the wait, so the predicate normally ends it: for 200
    // ms, it turns true after 200 while the limit is 1200.
    spin_until([&] { return std::chrono::steady_clock::now() > end; }, time + std::chrono::seconds(1));
}

namespace {

// Passed as user data from run_js to js_done_cb; done is set last, once out holds the final text.
struct JsWait {
    bool done = false;
    std::string out;
};

void js_done_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* wait = static_cast<JsWait*>(data);
    GError* error = nullptr;
    // A null value means the call failed and error says why. Otherwise the caller owns the value
    // and must unref it.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        wait->out = std::string("error: ") + (error ? error->message : "unknown");
        if (error) {
            g_error_free(error);
        }
    } else {
        char* text = jsc_value_to_string(value);
        wait->out = text ? text : "";
        g_free(text);
        g_object_unref(value);
    }
    wait->done = true;
}

}  // namespace

std::string run_js(WebKitWebView* view, const std::string& body, const char* world)
{
    JsWait wait;
    // The body runs inside an async function, so it can use await and must return its result.
    // Results come back as JSON, so returning the string ok gives "ok" with its quotes, while a
    // thrown exception gives unquoted text starting with error:. A body ending in a // comment
    // needs a final newline, or the closing brackets are commented out.
    std::string wrapped = "try { return JSON.stringify(await (async () => { " + body +
                          " })()); } catch (e) { return 'error: ' + String(e && e.message || e); }";
    webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
                                                   js_done_cb, &wait);
    if (!spin_until([&] { return wait.done; }, std::chrono::seconds(20))) {
        return "error: timeout";
    }
    return wait.out;
}

std::string run_js(const host::WindowHandle& window, const std::string& body)
{
    // Stays as the result if with_webview does not run the callback.
    std::string out = "error: no webview";
    (void)window.with_webview([&](WebKitWebView* view) { out = run_js(view, body); });
    return out;
}

bool wait_loaded(const host::WindowHandle& window, const std::string& url)
{
    return spin_until([&] {
        bool done = false;
        (void)window.with_webview([&](WebKitWebView* view) {
            const char* uri = webkit_web_view_get_uri(view);
            // Comparing the address as well as the loading state keeps an earlier page that has
            // finished loading from counting as the new one.
            done = uri && url == uri && !webkit_web_view_is_loading(view);
        });
        return done;
    });
}

std::vector<uint8_t> brotli(const std::string& text)
{
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<uint8_t> out(size);
    // size goes in as the capacity of the buffer and comes out as the number of bytes written,
    // which the resize then trims to.
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

TestAssets::TestAssets(std::vector<Page> pages) : m_pages(std::move(pages))
{
    // Keeps m_compressed parallel to m_pages, since table pairs the two by index.
    for (auto& p : m_pages) {
        m_compressed.push_back(brotli(p.body));
    }
}

std::unique_ptr<host::AssetTable> TestAssets::table() const
{
    std::vector<host::CompressedAsset> entries;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        entries.push_back({m_pages[i].path, m_compressed[i], m_pages[i].mime});
    }
    return std::make_unique<host::CompressedAssetTable>(std::move(entries));
}

host::CommandAuthority authority_for(const std::vector<std::string>& keys,
                                     const std::vector<std::string>& remote_patterns)
{
    host::CommandAuthority authority;
    auto main = host::WindowLabelPattern::compile("main");
    for (const auto& key : keys) {
        // Creates the list on first use. Each key gets one grant for local pages and one per
        // remote pattern, all limited to the window label main: two keys with one pattern make
        // four grants.
        auto& grants = authority.allowed[key];
        grants.push_back(host::CommandGrant{host::LocalOrigin{}, {*main}, {}});
        for (const auto& r : remote_patterns) {
            auto pattern = host::RemoteUrlPattern::compile(r);
            grants.push_back(host::CommandGrant{*pattern, {*main}, {}});
        }
    }
    return authority;
}

host::AppContext context_for(std::unique_ptr<host::AssetTable> assets, host::CommandAuthority authority)
{
    host::AppContext context;
    context.config.identifier = "io.kelmo.host-test";
    context.config.product_name = "host test";
    context.assets = std::move(assets);
    context.authority = std::move(authority);
    context.global_api_scripts.push_back(host::page_api_script());
    return context;
}

void close_all_windows(const host::AppHandle& app)
{
    for (auto& w : app.windows()) {
        (void)w.close();
    }
    // Closing takes effect through the main loop, so this spins until the app lists no windows,
    // keeping them out of the next test.
    spin_until([&] { return app.windows().empty(); });
}

}  // namespace host_test

// Helpers of the GUI tests: spinning the main loop until something happens,
// running page script in a webview, and a test application built from a
// small asset table and a command authority made for the test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"

namespace host_test {

// Runs the main loop until pred() holds or the timeout passes; gives pred().
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));
void spin_for(std::chrono::milliseconds time);
// Closes every window of the application and spins the loop until they are
// gone, so that the next test starts with none.
void close_all_windows(const host::AppHandle& app);

// Runs body as the body of an async function in the webview's top frame
// (the page's world unless world is given) and gives its awaited value as
// JSON text, or "error: ..." when it throws.
std::string run_js(WebKitWebView* view, const std::string& body, const char* world = nullptr);
std::string run_js(const host::WindowHandle& window, const std::string& body);

// Waits until the window's top document has finished loading url.
bool wait_loaded(const host::WindowHandle& window, const std::string& url);

// Brotli-compresses text at the highest quality.
std::vector<uint8_t> brotli(const std::string& text);

struct Page {
    std::string path;
    std::string body;
    std::string mime = "text/html";
};

// The asset table of a test: pages compressed at construction.
class TestAssets {
public:
    explicit TestAssets(std::vector<Page> pages);
    std::unique_ptr<host::AssetTable> table() const;

private:
    std::vector<Page> m_pages;
    std::vector<std::vector<uint8_t>> m_compressed;
};

// An authority that admits the given keys from local pages and from the
// given https origins, in windows labelled "main".
host::CommandAuthority authority_for(const std::vector<std::string>& keys,
                                     const std::vector<std::string>& remote_patterns);

host::AppContext context_for(std::unique_ptr<host::AssetTable> assets, host::CommandAuthority authority);

}  // namespace host_test

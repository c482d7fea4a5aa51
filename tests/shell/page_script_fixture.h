// The fixture of the page script's tests: a test application of the host
// whose command handler answers the speech commands and records the calls,
// windows whose one initialisation script is the shell's page script behind
// the page globals, and a loopback https server for pages of tuple origins.
//
// Pages of the asset scheme call the test handler for real. Frames of other
// origins, and the pages of the scope guard, which needs an origin of the
// web, come from the https server on free ports; the host admits no command
// from those.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_js.h"
#include "gui.h"
#include "kelmo/build_config.h"
#include "script_literal.h"
#include "start_address.h"

namespace page_script_test {

using namespace std::chrono_literals;
using host_test::run_js;
using nlohmann::json;
namespace fs = std::filesystem;


inline const std::string BRIDGE(kelmo::embedded::BRIDGE_SCRIPT);
inline const std::string DOMAIN(kelmo::config::SERVICE_DOMAIN);
inline const std::string ASSET_PAGE = "kelmo-app://localhost/bridge.html";

// The page globals ahead of the script, as the shell's windows have them.
inline std::string init_script(std::string_view start)
{
    return "window.__KL_PANEL_URL=" + shell::script_literal(start) + ";\n" + BRIDGE;
}

// Collects the pongs this window receives and what its frames report, and
// dispatches made-up message events with any origin and source.
inline constexpr const char* HELPERS_JS = R"(
window.pongs = [];
window.reports = [];
addEventListener('message', e => {
  if (e.data && e.data.type === 'kelmo.tts.pong') pongs.push(e.origin);
  if (e.data && e.data.report) reports.push(e.data.report);
});
window.post = m => window.postMessage(m, '*');
window.fake = (data, origin, source) =>
  dispatchEvent(new MessageEvent('message', {data, origin, source: source || null}));
)";

// A frame that pings its parent and reports the pongs it receives.
inline constexpr const char* CHILD_HTML = R"(<!doctype html><meta charset="utf-8"><script>
addEventListener('message', e => {
  if (e.data && e.data.type === 'kelmo.tts.pong') parent.postMessage({report: {pong: e.origin}}, '*');
  if (e.data === 'ping') parent.postMessage({type: 'kelmo.tts.ping'}, '*');
});
</script><p>child</p>)";

struct Recorded {
    std::string name;
    json args;
};

// How the test handler answers tts_available.
enum class Probe { Yes, No, Reject, Hold };

class PageScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("bridge-test-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        std::ofstream(s_dir / "child.html") << CHILD_HTML;
        std::ofstream(s_dir / "helpers.js") << HELPERS_JS;
        std::ofstream(s_dir / "bridge.js") << BRIDGE;
        std::ofstream(s_dir / "sandboxed.html") << "<!doctype html><script>" << HELPERS_JS << "</script>";
        std::ofstream(s_dir / "sandboxed.html.headers") << "Content-Security-Policy: sandbox allow-scripts\n";
        // A launcher entry page that runs the script itself inside a frame,
        // where the window's own copy never runs.
        std::ofstream(s_dir / "index.htm") << "<!doctype html><script>window.__KL_PANEL_URL = parent.__KL_PANEL_URL;"
                                              "</script><script src=\"/bridge.js\"></script><p>framed</p>";
        fs::create_directories(s_dir / "app" / "dravik");
        std::ofstream(s_dir / "app" / "dravik" / "frames.html")
            << "<!doctype html><iframe src=\"/\"></iframe><iframe src=\"/index.htm\"></iframe>";
        std::string cert = (s_dir / "cert.pem").string();
        std::string key = (s_dir / "key.pem").string();
        std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost -keyout " +
                                key + " -out " + cert + " 2>/dev/null";
        ASSERT_EQ(std::system(make_cert.c_str()), 0);
        std::string server = std::string(KELMO_SHELL_TEST_DIR) + "/fixture_server.py";
        const char* argv[] = {"python3", server.c_str(), s_dir.c_str(), cert.c_str(), key.c_str(),
                              "127.0.0.1", "127.0.0.2", nullptr};
        GError* error = nullptr;
        int out = -1;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                             nullptr, nullptr, &s_server, &s_server_stdin, &out, nullptr, &error))
            << (error ? error->message : "");
        // The whole line, however the server's writes split it.
        std::string line;
        char c = 0;
        while (line.size() < 64 && read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out);
        unsigned first = 0;
        unsigned second = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "ready %u %u", &first, &second), 2) << line;
        s_port = std::to_string(first);
        s_other_port = std::to_string(second);
    }

    static void TearDownTestSuite()
    {
        if (s_server_stdin >= 0) {
            close(s_server_stdin);  // the server ends when its input closes
            int status = 0;
            waitpid(s_server, &status, 0);
            s_server_stdin = -1;
        }
        fs::remove_all(s_dir);
    }

    void SetUp() override
    {
        m_assets = std::make_unique<host_test::TestAssets>(std::vector<host_test::Page>{
            {"/bridge.html", std::string("<!doctype html><meta charset=\"utf-8\"><script>") + HELPERS_JS +
                                 "</script><p>bridge</p>"}});
        auto authority = host_test::authority_for({"tts_available", "tts_speak", "tts_stop"}, {});
        auto built = host::AppBuilder()
                         .command_handler([this](host::Call& call) { return handle(call); })
                         .build(host_test::context_for(m_assets->table(), std::move(authority)));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    void TearDown() override
    {
        m_held.clear();
        if (m_app.has_value()) {
            host_test::close_all_windows(m_app->handle());
        }
    }

    bool handle(host::Call& call)
    {
        const std::string& name = call.name();
        if (name != "tts_available" && name != "tts_speak" && name != "tts_stop") {
            return false;
        }
        const auto* args = std::get_if<json>(&call.payload());
        m_calls.push_back({name, args ? *args : json()});
        if (name != "tts_available") {
            call.answer(nullptr);
            return true;
        }
        switch (m_probe) {
        case Probe::Yes:
            call.answer(true);
            break;
        case Probe::No:
            call.answer(false);
            break;
        case Probe::Reject:
            call.fail("command tts_available not allowed");
            break;
        case Probe::Hold:
            m_held.push_back(std::move(call));
            break;
        }
        return true;
    }

    // A window labelled "main" with the script behind the page globals,
    // showing url; extra_init runs ahead of the globals.
    host::WindowHandle open(const std::string& url, const std::string& start = std::string(shell::PANEL_ADDRESS),
                            const std::string& extra_init = "")
    {
        // Unfocused, so that the windows of tests that run meanwhile on the
        // same display keep the focus they are tested for.
        auto w = host::WindowBuilder(m_app->handle(), "main", host::ExternalUrl{"about:blank"})
                     .focused(false)
                     .init_script(extra_init + init_script(start), host::FramesScope::TopFrameOnly)
                     .build();
        EXPECT_TRUE(w.has_value());
        (void)w->with_webview([](WebKitWebView* view) {
            webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view),
                                                              WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        });
        (void)w->navigate(url);
        EXPECT_TRUE(host_test::wait_loaded(*w, url)) << url;
        return *w;
    }

    void close_all()
    {
        host_test::close_all_windows(m_app->handle());
    }

    std::vector<Recorded> named(const std::string& name) const
    {
        std::vector<Recorded> out;
        for (const auto& c : m_calls) {
            if (c.name == name) {
                out.push_back(c);
            }
        }
        return out;
    }

    // Posts a speak that passes every check and waits until the handler has
    // it: calls that the messages before it caused have arrived by then.
    void barrier(const host::WindowHandle& w)
    {
        const std::string text = "barrier " + std::to_string(++m_barriers);
        run_js(w, "post({type: 'kelmo.tts.speak', text: " + json(text).dump() + "}); return 0;");
        ASSERT_TRUE(host_test::spin_until([&] {
            auto speaks = named("tts_speak");
            return !speaks.empty() && speaks.back().args.value("text", "") == text;
        })) << text;
        host_test::spin_for(50ms);
    }

    static std::string https(const std::string& host, const std::string& path)
    {
        return "https://" + host + ":" + s_port + path;
    }

    static inline fs::path s_dir;
    static inline GPid s_server = 0;
    static inline int s_server_stdin = -1;
    static inline std::string s_port;
    static inline std::string s_other_port;

    std::unique_ptr<host_test::TestAssets> m_assets;
    std::optional<host::App> m_app;
    std::vector<Recorded> m_calls;
    std::vector<host::Call> m_held;
    Probe m_probe = Probe::Yes;
    int m_barriers = 0;
};

}  // namespace page_script_test

// The shell's page script in a real webview: the speech bridge answering the
// panel's "kelmo.tts.*" messages through the speech commands, and the scope
// guard sending a window that landed on the launcher back to its start
// address.
//
// The bridge's calls reach a test command handler of the host that records
// them. Pages of the asset scheme call it for real; their origin is opaque
// Frames of other origins, and the pages of the scope guard, which needs a
// tuple origin of the web, come from a loopback https server on free ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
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

using namespace std::chrono_literals;
using host_test::run_js;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string BRIDGE(kelmo::embedded::BRIDGE_SCRIPT);
const std::string DOMAIN(kelmo::config::SERVICE_DOMAIN);
const std::string ASSET_PAGE = "kelmo-app://localhost/bridge.html";

// The page globals ahead of the script, as the shell's windows have them.
std::string init_script(std::string_view start)
{
    return "window.__KL_PANEL_URL=" + shell::script_literal(start) + ";\n" + BRIDGE;
}

// Collects the pongs this window receives and what its frames report, and
// dispatches made-up message events with any origin and source.
const char* HELPERS_JS = R"(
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
const char* CHILD_HTML = R"(<!doctype html><meta charset="utf-8"><script>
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

class BridgeTest : public ::testing::Test {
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
            for (auto& w : m_app->handle().windows()) {
                (void)w.close();
            }
            host_test::spin_until([&] { return m_app->handle().windows().empty(); });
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
        auto w = host::WindowBuilder(m_app->handle(), "main", host::ExternalUrl{"about:blank"})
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
        for (auto& w : m_app->handle().windows()) {
            (void)w.close();
        }
        host_test::spin_until([&] { return m_app->handle().windows().empty(); });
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

TEST_F(BridgeTest, SpeakPassesCutTrimmedTextLanguageAndRate)
{
    auto w = open(ASSET_PAGE);
    barrier(w);  // the probe is answered from here on
    m_calls.clear();
    struct Case {
        std::string message;  // fields of the speak message, as script
        std::optional<json> expected;
    };
    const std::string x398(398, 'x');
    const Case cases[] = {
        {"text: '  hello \\n'", json{{"text", "hello"}, {"lang", "fa-IR"}, {"rate", 1}}},
        // 401 units: the cut comes first, so the space at unit 400 is trimmed
        // and the last letter never passes.
        {"text: ' ' + 'x'.repeat(398) + ' y'", json{{"text", x398}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'y'.repeat(400)", json{{"text", std::string(400, 'y')}, {"lang", "fa-IR"}, {"rate", 1}}},
        // A cut through a surrogate pair drops its first half, which no
        // JSON reader takes alone.
        {"text: 'a'.repeat(399) + '\\u{1F600}'", json{{"text", std::string(399, 'a')}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a'.repeat(398) + '\\u{1F600}'", json{{"text", std::string(398, 'a') + "\xF0\x9F\x98\x80"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: ' \\t\\n\\u00a0\\u2028\\ufeff '", std::nullopt},
        {"text: ''", std::nullopt},
        {"text: 42", std::nullopt},
        {"text: ['a']", std::nullopt},
        {"lang: 'en-US'", std::nullopt},
        {"text: 'a', rate: 2", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 2}}},
        {"text: 'a', rate: 0.5", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 0.5}}},
        {"text: 'a', rate: 2.5", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', rate: 0", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', rate: -1", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', rate: NaN", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', rate: Infinity", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', rate: '1'", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
        {"text: 'a', lang: ''", json{{"text", "a"}, {"lang", ""}, {"rate", 1}}},
        {"text: 'a', lang: 'en_GB', rate: 1.5", json{{"text", "a"}, {"lang", "en_GB"}, {"rate", 1.5}}},
        {"text: 'a', lang: 7", json{{"text", "a"}, {"lang", "fa-IR"}, {"rate", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        m_calls.clear();
        run_js(w, "post({type: 'kelmo.tts.speak', " + c.message + "}); return 0;");
        barrier(w);
        auto speaks = named("tts_speak");
        ASSERT_FALSE(speaks.empty());
        speaks.pop_back();  // the barrier's own
        if (c.expected.has_value()) {
            ASSERT_EQ(speaks.size(), 1u);
            EXPECT_EQ(speaks[0].args, *c.expected);
        } else {
            EXPECT_TRUE(speaks.empty()) << speaks[0].args;
        }
        EXPECT_TRUE(named("tts_available").empty()) << "the probe is asked once per document";
    }
}

TEST_F(BridgeTest, TrustsItsOwnOriginTheServiceDomainAndLoopbackOnly)
{
    auto w = open(ASSET_PAGE);
    barrier(w);
    struct Case {
        std::string origin;
        bool trusted;
    };
    const Case cases[] = {
        {"kelmo-app://localhost", true},  // the page's own origin
        {"null", false},
        {"https://" + DOMAIN, true},
        {"https://sub." + DOMAIN, true},
        {"http://a.b." + DOMAIN + ":8443", true},
        {"wss://SUB." + DOMAIN, true},
        {"https://evil" + DOMAIN, false},
        {"https://" + DOMAIN + ".evil.example", false},
        {"https://" + DOMAIN + "x", false},
        {"http://localhost:5173", true},
        {"https://127.0.0.1:9", true},
        {"https://127.0.0.2", false},
        {"https://localhost.example", false},
        {"", false},
        {"not an origin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        m_calls.clear();
        run_js(w, "fake({type: 'kelmo.tts.speak', text: 'from origin'}, " + json(c.origin).dump() + "); return 0;");
        barrier(w);
        auto speaks = named("tts_speak");
        EXPECT_EQ(speaks.size(), c.trusted ? 2u : 1u);
    }
}

TEST_F(BridgeTest, PingIsAnsweredOnceAndTheOwnPongIsLeftAlone)
{
    auto w = open(ASSET_PAGE);
    run_js(w, "post({type: 'kelmo.tts.ping'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return pongs.length;") == "1"; }));
    // The pong comes back to this window too and must cause nothing.
    barrier(w);
    EXPECT_EQ(run_js(w, "return pongs;"), R"(["kelmo-app://localhost"])");
    ASSERT_EQ(named("tts_available").size(), 1u);
    EXPECT_EQ(named("tts_available")[0].args, json::object());
    EXPECT_EQ(m_calls.size(), 2u) << "the probe and the barrier's speak only";
}

// A sandboxed document has the opaque origin "null": its own messages are
// trusted, and the pong cannot name "null" as its target, so it goes to "*".
// The host admits no command from such a page, so the page stands in for the
// page API, which the bridge looks up by name at every call.
TEST_F(BridgeTest, OpaqueOwnOriginIsTrustedAndAnsweredWithTheWildcardTarget)
{
    auto w = open(https("127.0.0.1", "/sandboxed.html"));
    ASSERT_EQ(run_js(w, "return [self.origin, location.origin];"), json::array({"null", https("127.0.0.1", "")}).dump());
    run_js(w, "window.calls = []; Object.defineProperty(window, '__KELMO_HOST__', {configurable: true, value:"
              " {invoke: (name, args) => { calls.push([name, args]); return Promise.resolve(true); }}});"
              "post({type: 'kelmo.tts.ping'}); post({type: 'kelmo.tts.speak', text: 'opaque'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return pongs.length;") == "1"; }));
    host_test::spin_for(100ms);
    EXPECT_EQ(run_js(w, "return pongs;"), R"(["null"])");
    // The stand-in answers at once, so the probe is over before the speak.
    EXPECT_EQ(json::parse(run_js(w, "return calls;"), nullptr, false),
              json::parse(R"([["tts_available",{}],["tts_speak",{"lang":"fa-IR","rate":1,"text":"opaque"}]])"));
}

TEST_F(BridgeTest, PongGoesToTheSenderWithTheSendersOriginAsTarget)
{
    auto w = open(ASSET_PAGE);
    const std::string trusted = https("localhost", "/child.html");
    const std::string foreign = "https://127.0.0.2:" + s_other_port + "/child.html";
    run_js(w, "for (const src of " + json::array({trusted, foreign}).dump() +
                  ") { const f = document.createElement('iframe'); f.src = src;"
                  " await new Promise(r => { f.onload = r; document.body.appendChild(f); }); } return 0;");
    // A trusted frame's ping is answered to that frame; a foreign frame's
    // ping is not even probed.
    run_js(w, "frames[0].postMessage('ping', '*'); frames[1].postMessage('ping', '*'); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return reports.length;") == "1"; }));
    host_test::spin_for(200ms);
    EXPECT_EQ(run_js(w, "return reports;"), R"([{"pong":"kelmo-app://localhost"}])");
    EXPECT_EQ(named("tts_available").size(), 1u);

    // The pong's target origin is the event's origin: claimed for another
    // trusted origin than the frame's, the engine does not deliver it.
    run_js(w, "fake({type: 'kelmo.tts.ping'}, " + json("https://sub." + DOMAIN).dump() + ", frames[0]);"
              "fake({type: 'kelmo.tts.ping'}, " + json("https://localhost:" + s_port).dump() + ", frames[0]);"
              "return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return reports.length;") == "2"; }));
    host_test::spin_for(200ms);
    EXPECT_EQ(run_js(w, "return reports.length;"), "2");
}

TEST_F(BridgeTest, MessagesWhileTheFirstProbeIsPendingSeeNoSpeech)
{
    m_probe = Probe::Hold;
    auto w = open(ASSET_PAGE);
    run_js(w, "post({type: 'kelmo.tts.speak', text: 'first'}); post({type: 'kelmo.tts.speak', text: 'second'});"
              "post({type: 'kelmo.tts.ping'}); post({type: 'kelmo.tts.stop'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return m_held.size() == 1; }));
    host_test::spin_for(100ms);
    m_held.front().answer(true);
    ASSERT_TRUE(host_test::spin_until([&] { return !named("tts_speak").empty(); }));
    host_test::spin_for(200ms);
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[0].name, "tts_available");
    EXPECT_EQ(m_calls[1].args, json({{"text", "first"}, {"lang", "fa-IR"}, {"rate", 1}}));
    EXPECT_EQ(run_js(w, "return pongs.length;"), "0");
}

TEST_F(BridgeTest, StopCallsTheShellOnlyOnceItCanSpeak)
{
    auto w = open(ASSET_PAGE);
    run_js(w, "post({type: 'kelmo.tts.stop'}); return 0;");
    barrier(w);
    EXPECT_TRUE(named("tts_stop").empty());
    EXPECT_EQ(named("tts_available").size(), 1u) << "a stop never probes";
    run_js(w, "post({type: 'kelmo.tts.stop'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return named("tts_stop").size() == 1; }));
    EXPECT_EQ(named("tts_stop")[0].args, json::object());
}

// A probe that fails in any way holds for the document: no speech, no
// pong, no stop, and no second probe.
TEST_F(BridgeTest, FailedProbeSilencesTheBridgeForTheDocument)
{
    struct Case {
        const char* name;
        Probe probe;
        const char* page_api;  // run ahead of the messages
        size_t probes;
    };
    const Case cases[] = {
        {"answer false", Probe::No, "", 1},
        {"rejected", Probe::Reject, "", 1},
        {"page API absent", Probe::Yes, "delete window.__KELMO_HOST__;", 0},
        {"invoke missing", Probe::Yes, "Object.defineProperty(window, '__KELMO_HOST__', {value: {}});", 0},
        {"invoke throws", Probe::Yes,
         "Object.defineProperty(window, '__KELMO_HOST__', {value: {invoke() { throw new Error('x'); }}});", 0},
        {"not a promise", Probe::Yes,
         "Object.defineProperty(window, '__KELMO_HOST__', {value: {invoke: () => true}});", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_probe = c.probe;
        auto w = open(ASSET_PAGE);
        run_js(w, std::string(c.page_api) + "post({type: 'kelmo.tts.ping'}); post({type: 'kelmo.tts.ping'});"
                  "post({type: 'kelmo.tts.speak', text: 'a'}); post({type: 'kelmo.tts.stop'});"
                  "await new Promise(r => setTimeout(r, 300)); return 0;");
        EXPECT_EQ(run_js(w, "return pongs.length;"), "0");
        EXPECT_EQ(named("tts_available").size(), c.probes);
        EXPECT_EQ(m_calls.size(), c.probes);
        close_all();
    }
}

TEST_F(BridgeTest, RunningTheScriptTwiceInstallsEachPartOnce)
{
    auto w = host::WindowBuilder(m_app->handle(), "main", host::AppPage{"bridge.html"})
                 .init_script(init_script(shell::PANEL_ADDRESS), host::FramesScope::TopFrameOnly)
                 .init_script(BRIDGE, host::FramesScope::TopFrameOnly)
                 .build();
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(host_test::wait_loaded(*w, ASSET_PAGE));
    run_js(*w, "post({type: 'kelmo.tts.ping'}); post({type: 'kelmo.tts.speak', text: 'x'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(*w, "return pongs.length;") == "1"; }));
    run_js(*w, "post({type: 'kelmo.tts.speak', text: 'y'}); post({type: 'kelmo.tts.ping'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return named("tts_speak").size() >= 1; }));
    host_test::spin_for(300ms);
    EXPECT_EQ(run_js(*w, "return pongs.length;"), "2");
    ASSERT_EQ(named("tts_speak").size(), 1u);
    EXPECT_EQ(named("tts_speak")[0].args.value("text", ""), "y");
    EXPECT_EQ(run_js(*w, "return [window.__KELMO_DESKTOP__, window.__KELMO_DESKTOP_BRIDGE_INSTALLED__,"
                         " window.__KL_SCOPE_GUARD__, typeof window.__klScopeTarget];"),
              R"([true,true,true,"function"])");
}

}  // namespace

namespace {

const std::string BASE(kelmo::config::SERVICE_BASE_URL);
const std::string PANEL(shell::PANEL_ADDRESS);

// The scope guard: its pure target rule, and its run in windows whose start
// address is a panel of the loopback server.
class ScopeGuardTest : public BridgeTest {
protected:
    std::string start() const { return https("127.0.0.1", "/app/dravik?standalone=1"); }

    host::WindowHandle open_panel(const std::string& extra_init = "")
    {
        return open(start(), start(), extra_init);
    }

    static std::string url_of(const host::WindowHandle& w)
    {
        auto url = w.url();
        return url.has_value() ? *url : "";
    }

    static bool loading(const host::WindowHandle& w)
    {
        bool busy = true;
        (void)w.with_webview([&](WebKitWebView* view) { busy = webkit_web_view_is_loading(view); });
        return busy;
    }

    static std::string record(const host::WindowHandle& w)
    {
        return run_js(w, "return sessionStorage.getItem('kelmo.scope.bounce');");
    }

    // Navigates to url and waits until the window has settled: back at the
    // start address (plus the address counter when given) or still at url.
    // Gives where it ended.
    std::string visit(const host::WindowHandle& w, const std::string& url, const std::string& back_to)
    {
        (void)w.navigate(url);
        host_test::spin_until([&] {
            std::string now = url_of(w);
            return (now == url || now == back_to) && !loading(w) && run_js(w, "return document.readyState;") ==
                                                                          R"("complete")";
        });
        // A redirect starts at document start; give one a moment to show.
        host_test::spin_for(150ms);
        host_test::spin_until([&] { return !loading(w); });
        return url_of(w);
    }
};

TEST_F(ScopeGuardTest, ScopeTargetSendsLauncherPagesBackAndLeavesTheRestAlone)
{
    auto w = open(ASSET_PAGE);
    struct Case {
        std::string start;
        std::string here;
        std::string referrer;
        bool back;
    };
    std::vector<Case> cases = {
        {PANEL, BASE, "", true},
        {PANEL, BASE + "/", "", true},
        {PANEL, BASE + "/index.html", "", true},
        {PANEL, BASE + "/index.htm", "", true},
        {PANEL, BASE + "/home", "", true},
        {PANEL, BASE + "/#top", "", true},
        {PANEL, BASE + "/?klb=1", "", true},
        {PANEL, BASE + "/home/", "", false},
        {PANEL, BASE + "/Home", "", false},
        {PANEL, BASE + "/index.php", "", false},
        {PANEL, BASE + "/?auth=x&next=/app/other", "", false},
        {PANEL, BASE + "/api/sso/session?ticket=t&next=%2Fapp%2Fdravik", "", false},
        {PANEL, BASE + "/app/dravik", "", false},
        {PANEL, BASE + "/app/dravik/settings?x=1", "", false},
        {PANEL, BASE + "/app/other", BASE + "/", true},
        {PANEL, BASE + "/app/other", BASE + "/home?x=1", true},
        {PANEL, BASE + "/app/other", BASE + "/app/dravik/list", false},
        {PANEL, BASE + "/app/other", "", false},
        {PANEL, BASE + "/app/other", "not an address", false},
        {PANEL, BASE + "/app/other", "https://foreign.example/", false},
        {PANEL, BASE + "/app/dravikx", "", false},
        {PANEL, BASE + ":8443/", "", false},
        {PANEL, "https://sub." + DOMAIN + "/", "", false},
        {PANEL, "https://foreign.example/", BASE + "/", false},
        {PANEL, "not an address", "", false},
        {BASE + "/", BASE + "/", "", false},
        {BASE + "/app/", BASE + "/", "", false},
        {BASE + "/app//x", BASE + "/", "", false},
        {BASE + "/app/browser", BASE + "/", "", false},
        {BASE + "/app/browser/tabs", BASE + "/home", "", false},
        {"not an address", BASE + "/", "", false},
    };
    // Any one of the sign-in and hand-off keys leaves a launcher page alone,
    // with a value or without.
    for (const char* key : {"auth", "next", "redirect", "share", "kelmo_sso", "signin", "login", "ticket"}) {
        cases.push_back({PANEL, BASE + "/?" + key, "", false});
        cases.push_back({PANEL, BASE + "/home?a=1&" + key + "=x", "", false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " | " + c.here + " | " + c.referrer);
        std::string expected = c.back ? json(c.start).dump() : R"("")";
        EXPECT_EQ(run_js(w, "return __klScopeTarget(" + json(c.start).dump() + ", " + json(c.here).dump() + ", " +
                                json(c.referrer).dump() + ");"),
                  expected);
    }
    // The start address comes back as the parser writes it.
    EXPECT_EQ(run_js(w, "return __klScopeTarget('HTTPS://127.0.0.1:8080/app/a%7e?x#f', 'https://127.0.0.1:8080/', '');"),
              R"("https://127.0.0.1:8080/app/a%7e?x#f")");
}

TEST_F(ScopeGuardTest, CountsThreeBouncesAndRefusesTheFourth)
{
    auto w = open_panel();
    EXPECT_EQ(record(w), "null");
    std::string third;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        std::string before = record(w);
        std::string ended = visit(w, https("127.0.0.1", "/"), start());
        if (n <= 3) {
            EXPECT_EQ(ended, start());
            auto stored = json::parse(json::parse(record(w)).get<std::string>());
            EXPECT_EQ(stored.dump().substr(0, 6), "{\"n\":" + std::to_string(n)) << stored;
            EXPECT_NEAR(stored["t"].get<double>(), std::stod(run_js(w, "return Date.now();")), 5000);
        } else {
            EXPECT_EQ(ended, https("127.0.0.1", "/"));
            EXPECT_EQ(record(w), before) << "a refused bounce writes nothing";
        }
    }
}

TEST_F(ScopeGuardTest, StoredRecordDecidesWithinFifteenSecondsOfTheLatestBounce)
{
    struct Case {
        const char* stored;  // script giving the stored value
        std::optional<int> n_after;  // nothing: the window stays
    };
    const Case cases[] = {
        {"JSON.stringify({n: 3, t: Date.now() - 14000})", std::nullopt},
        {"JSON.stringify({n: 3, t: Date.now() - 15000})", 1},
        {"JSON.stringify({n: 2.7, t: Date.now()})", 3},
        {"JSON.stringify({n: 2, t: String(Date.now())})", 1},
        {"JSON.stringify({t: Date.now()})", 1},
        {"JSON.stringify([3])", 1},
        {"''", 1},
    };
    auto w = open_panel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        run_js(w, std::string("sessionStorage.setItem('kelmo.scope.bounce', ") + c.stored + "); return 0;");
        std::string before = record(w);
        std::string ended = visit(w, https("127.0.0.1", "/home"), start());
        if (c.n_after.has_value()) {
            EXPECT_EQ(ended, start());
            auto stored = json::parse(json::parse(record(w)).get<std::string>());
            EXPECT_EQ(stored["n"], *c.n_after);
        } else {
            EXPECT_EQ(ended, https("127.0.0.1", "/home"));
            EXPECT_EQ(record(w), before);
        }
    }
}

TEST_F(ScopeGuardTest, StoredTextThatIsNotJsonFallsBackToTheAddressCounter)
{
    auto w = open_panel();
    run_js(w, "sessionStorage.setItem('kelmo.scope.bounce', 'not json'); return 0;");
    const std::string counted = start() + "&klb=1";
    EXPECT_EQ(visit(w, https("127.0.0.1", "/"), counted), counted);
    EXPECT_EQ(record(w), R"("not json")");
}

TEST_F(ScopeGuardTest, RefusedStorageCountsTwoBouncesInTheAddress)
{
    // Every read of the window's session storage throws, as when storage
    // is switched off.
    auto w = open_panel("Object.defineProperty(window, 'sessionStorage', {configurable: true,"
                        " get() { throw new DOMException('refused', 'SecurityError'); }});\n");
    struct Case {
        std::string here;
        std::string ends;
    };
    const Case cases[] = {
        {https("127.0.0.1", "/"), start() + "&klb=1"},
        {https("127.0.0.1", "/?klb=1"), start() + "&klb=2"},
        {https("127.0.0.1", "/index.html?x=1&klb=1"), start() + "&klb=2"},
        {https("127.0.0.1", "/?klb=2"), https("127.0.0.1", "/?klb=2")},
        {https("127.0.0.1", "/?klb=7"), https("127.0.0.1", "/?klb=7")},
        // Only the first counter counts, and only one right after ? or &.
        {https("127.0.0.1", "/?xklb=5"), start() + "&klb=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.here);
        EXPECT_EQ(visit(w, c.here, c.ends), c.ends);
    }
}

TEST_F(ScopeGuardTest, ReferrerOnTheLauncherSendsTheNextPageBack)
{
    auto w = open_panel();
    const std::string kept = https("127.0.0.1", "/?auth=1");
    ASSERT_EQ(visit(w, kept, start()), kept);
    run_js(w, "location.href = '/app/other'; return 0;");
    EXPECT_TRUE(host_test::spin_until([&] { return url_of(w) == start() && !loading(w); }));
}

TEST_F(ScopeGuardTest, FramesAreNeverRedirected)
{
    const std::string page = https("127.0.0.1", "/app/dravik/frames.html");
    auto w = open(page, start());
    host_test::spin_for(300ms);
    EXPECT_EQ(url_of(w), page);
    // The second frame runs the script itself; its guard is installed but
    // does not act below the top frame.
    EXPECT_EQ(run_js(w, "return Array.from({length: frames.length}, (_, i) =>"
                 " [frames[i].location.href, frames[i].__KL_SCOPE_GUARD__ === true]);"),
              json::array({json::array({https("127.0.0.1", "/"), false}),
                           json::array({https("127.0.0.1", "/index.htm"), true})})
                  .dump());
}

}  // namespace

// The channel on https pages served by a loopback server: calls judged by
// the calling frame's origin and by every ancestor's, and the channel under
// strict content-security policies. The server listens on port 443 of two
// loopback addresses (two origins), so these tests need root; they skip
// otherwise.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>

#include "gui.h"

using namespace std::chrono_literals;
using host_test::run_js;
namespace fs = std::filesystem;

namespace {

const char* ADMITTED = "https://127.0.0.2";
const char* FOREIGN = "https://127.0.0.3";

const char* COLLECT_JS = R"(
window.results = [];
window.violations = [];
addEventListener('message', e => results.push(e.data));
document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
)";
const char* CHILD_JS = R"(
__KELMO_HOST__.invoke('echo', {from: location.origin}).then(
    v => parent.postMessage({ok: true, v}, '*'), e => parent.postMessage({ok: false, e: String(e)}, '*'));
)";
const char* CSP_JS = R"(
__KELMO_HOST__.invoke('echo', {v: 7}).then(v => results.push({ok: true, v}), e => results.push({ok: false, e: String(e)}));
)";

struct CspCase {
    const char* name;
    const char* policy;
};
const CspCase CSP_CASES[] = {
    {"csp_self", "default-src 'self'; script-src 'self'; connect-src 'self'; report-uri /report"},
    {"csp_none", "default-src 'none'; script-src 'self'; connect-src 'none'; require-trusted-types-for 'script'; "
                 "trusted-types 'none'; report-uri /report"},
    {"csp_star", "script-src 'self'; connect-src *; report-uri /report"},
};

class RemoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            return;
        }
        s_dir = fs::temp_directory_path() / ("host-https-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        auto write = [](const std::string& name, const std::string& text) {
            std::ofstream(s_dir / name) << text;
        };
        write("collect.js", COLLECT_JS);
        write("child.js", CHILD_JS);
        write("csp.js", CSP_JS);
        write("plain.html", "<!doctype html><script src=\"/collect.js\"></script><p>plain</p>");
        write("child.html", "<!doctype html><script src=\"/child.js\"></script><p>child</p>");
        write("frame_foreign.html", "<!doctype html><script src=\"/collect.js\"></script>"
                                    "<iframe src=\"" + std::string(FOREIGN) + "/child.html\"></iframe>");
        write("frame_admitted.html", "<!doctype html><script src=\"/collect.js\"></script>"
                                     "<iframe src=\"" + std::string(ADMITTED) + "/child.html\"></iframe>");
        for (const auto& c : CSP_CASES) {
            write(std::string(c.name) + ".html",
                  "<!doctype html><script src=\"/collect.js\"></script><script src=\"/csp.js\"></script>");
            write(std::string(c.name) + ".html.headers", std::string("Content-Security-Policy: ") + c.policy + "\n");
        }
        std::string cert = (s_dir / "cert.pem").string();
        std::string key = (s_dir / "key.pem").string();
        std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.2 "
                                "-addext subjectAltName=IP:127.0.0.2,IP:127.0.0.3 -keyout " + key +
                                " -out " + cert + " 2>/dev/null";
        ASSERT_EQ(system(make_cert.c_str()), 0);
        std::string server = std::string(KELMO_HOST_TEST_DIR) + "/https_server.py";
        const char* argv[] = {"python3", server.c_str(), s_dir.c_str(), cert.c_str(), key.c_str(),
                              "127.0.0.2", "127.0.0.3", nullptr};
        GError* error = nullptr;
        int out = -1;
        // Not reaped by GLib: the teardown waits for this pid.
        auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr,
                                             &s_server, &s_server_stdin, &out, nullptr, &error))
            << (error ? error->message : "");
        char line[16] = {};
        // The pipe stays open until the server ends, so that nothing it
        // writes after the first read can break it.
        s_server_stdout = out;
        ssize_t got = read(out, line, sizeof line - 1);
        ASSERT_GT(got, 0);
        ASSERT_EQ(std::string(line, 5), "ready");
        s_ready = true;
    }

    static void TearDownTestSuite()
    {
        if (s_server_stdin >= 0) {
            // The webview's helper processes may hold a copy of the pipe, so
            // the server is ended by its pid rather than by closing its input.
            kill(s_server, SIGTERM);
            close(s_server_stdin);
            int status = 0;
            waitpid(s_server, &status, 0);
            s_server_stdin = -1;
            close(s_server_stdout);
        }
        if (!s_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(s_dir, ignored);
        }
    }

    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the loopback https server needs port 443, so root";
        }
        ASSERT_TRUE(s_ready) << "the loopback https server did not start";
        auto built = host::AppBuilder()
                         .command_handler([](host::Call& call) {
                             if (call.name() != "echo") {
                                 return false;
                             }
                             call.answer(std::get<nlohmann::json>(call.payload()));
                             return true;
                         })
                         .build(host_test::context_for(nullptr, host_test::authority_for({"echo"}, {ADMITTED})));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    void TearDown() override
    {
        if (m_app.has_value()) {
            host_test::close_all_windows(m_app->handle());
        }
    }

    // A window labelled "main" whose web context accepts the test's
    // self-made certificate, showing url.
    host::WindowHandle open(const std::string& url)
    {
        auto w = host::WindowBuilder(m_app->handle(), "main", host::ExternalUrl{"about:blank"}).build();
        EXPECT_TRUE(w.has_value());
        (void)w->with_webview([](WebKitWebView* view) {
            webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view),
                                                              WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        });
        (void)w->navigate(url);
        EXPECT_TRUE(host_test::wait_loaded(*w, url)) << url;
        return *w;
    }

    std::string first_result(const host::WindowHandle& w)
    {
        host_test::spin_until([&] { return run_js(w, "return results.length;") != "0"; });
        return run_js(w, "return results[0];");
    }

    static inline fs::path s_dir;
    static inline bool s_ready = false;
    static inline GPid s_server = 0;
    static inline int s_server_stdin = -1;
    static inline int s_server_stdout = -1;
    std::optional<host::App> m_app;
};

TEST_F(RemoteTest, TopFrameJudgedByItsOrigin)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {std::string(ADMITTED) + "/plain.html", R"({"from":"page"})"},
        {std::string(FOREIGN) + "/plain.html", R"("rejected: command echo not allowed")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto w = open(c.url);
        EXPECT_EQ(run_js(w, "return await __KELMO_HOST__.invoke('echo', {from: 'page'})"
                            ".catch(e => 'rejected: ' + e);"),
                  c.expected);
        (void)w.close();
        host_test::spin_until([&] { return m_app->handle().windows().empty(); });
    }
}

TEST_F(RemoteTest, FramesJudgedWithEveryAncestor)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        // An admitted frame inside an admitted page.
        {std::string(ADMITTED) + "/frame_admitted.html", R"({"ok":true,"v":{"from":"https://127.0.0.2"}})"},
        // A foreign frame inside an admitted page.
        {std::string(ADMITTED) + "/frame_foreign.html", R"({"e":"command echo not allowed","ok":false})"},
        // An admitted frame inside a foreign page.
        {std::string(FOREIGN) + "/frame_admitted.html", R"({"e":"command echo not allowed","ok":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto w = open(c.url);
        std::string got = first_result(w);
        // Key order of the page's object is not fixed; compare parsed.
        EXPECT_EQ(nlohmann::json::parse(got, nullptr, false), nlohmann::json::parse(c.expected)) << got;
        (void)w.close();
        host_test::spin_until([&] { return m_app->handle().windows().empty(); });
    }
}

TEST_F(RemoteTest, WorksUnderStrictPoliciesWithoutViolations)
{
    for (const auto& c : CSP_CASES) {
        SCOPED_TRACE(c.policy);
        auto w = open(std::string(ADMITTED) + "/" + c.name + ".html");
        EXPECT_EQ(nlohmann::json::parse(first_result(w), nullptr, false),
                  nlohmann::json::parse(R"({"ok":true,"v":{"v":7}})"));
        // A violation would be reported to the page at once and to the
        // server shortly after; give the report time to arrive.
        host_test::spin_for(300ms);
        EXPECT_EQ(run_js(w, "return violations;"), "[]");
        EXPECT_FALSE(fs::exists(s_dir / "reports.log"));
        (void)w.close();
        host_test::spin_until([&] { return m_app->handle().windows().empty(); });
    }
}

// The same page with the page's own fetch of the command scheme: the
// policy blocks it and reports it, so the check above would see a report.
TEST_F(RemoteTest, PageWorldFetchIsReportedUnderPolicy)
{
    auto w = open(std::string(ADMITTED) + "/csp_self.html");
    run_js(w, "return await fetch('kelmo-ipc://localhost/echo', {method: 'POST', body: '{}'}).catch(e => 0);");
    host_test::spin_until([&] { return run_js(w, "return violations.length;") != "0"; }, 3s);
    EXPECT_EQ(run_js(w, "return violations;"), R"(["connect-src"])");
    fs::remove(s_dir / "reports.log");
}

}  // namespace

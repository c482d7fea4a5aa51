// The command channel in a real webview: pages on the asset scheme calling
// commands, and the calls the host must refuse.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

#include "gui.h"

using namespace std::chrono_literals;
using host_test::run_js;

namespace {

const char* PAGE = "<!doctype html><html><body>test page</body></html>";

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_assets = std::make_unique<host_test::TestAssets>(
            std::vector<host_test::Page>{{"/index.html", PAGE}, {"/other.html", "<p>other</p>"}});
        auto authority = host_test::authority_for(
            {"echo", "late", "drop", "twice", "bytes", "count", "unknown_cmd", "tray:foo", "events:nope",
             "events:listen", "events:unlisten", "events:emit", "events:emit_to"},
            {});
        auto built = host::AppBuilder()
                         .command_handler([this](host::Call& call) { return handle(call); })
                         .build(host_test::context_for(m_assets->table(), std::move(authority)));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    void TearDown() override
    {
        if (m_app.has_value()) {
            for (auto& w : m_app->handle().windows()) {
                (void)w.close();
            }
            host_test::spin_until([&] { return m_app->handle().windows().empty(); });
        }
    }

    bool handle(host::Call& call)
    {
        ++m_runs;
        if (call.name() == "echo") {
            call.answer(std::get<nlohmann::json>(call.payload()));
            return true;
        }
        if (call.name() == "count") {
            call.answer(m_runs.load());
            return true;
        }
        if (call.name() == "bytes") {
            if (auto* bytes = std::get_if<std::vector<uint8_t>>(&call.payload())) {
                call.answer(std::string(bytes->begin(), bytes->end()));
            } else {
                call.fail("not bytes");
            }
            return true;
        }
        if (call.name() == "late") {
            std::thread([c = std::move(call)]() mutable {
                std::this_thread::sleep_for(50ms);
                c.answer("late answer");
            }).detach();
            return true;
        }
        if (call.name() == "drop") {
            host::Call dropped = std::move(call);
            return true;
        }
        if (call.name() == "twice") {
            call.answer("first");
            call.answer("second");
            call.fail("third");
            return true;
        }
        return false;
    }

    host::WindowHandle open(const std::string& label, host::WindowUrl url)
    {
        auto w = host::WindowBuilder(m_app->handle(), label, std::move(url)).build();
        EXPECT_TRUE(w.has_value()) << (w.has_value() ? "" : w.error());
        return *w;
    }

    std::unique_ptr<host_test::TestAssets> m_assets;
    std::optional<host::App> m_app;
    std::atomic<int> m_runs{0};
};

TEST_F(ChannelTest, AnswersReachThePagePromise)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"__KELMO_HOST__.invoke('echo', {a: 1, s: 'x'})", R"({"a":1,"s":"x"})"},
        {"__KELMO_HOST__.invoke('late', {})", R"("late answer")"},
        {"__KELMO_HOST__.invoke('twice', {})", R"("first")"},
        {"__KELMO_HOST__.invoke('drop', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: drop: the command ended without an answer")"},
        {"__KELMO_HOST__.invoke('secret_cmd', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command secret_cmd not allowed")"},
        {"__KELMO_HOST__.invoke('unknown_cmd', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command unknown_cmd not found")"},
        {"__KELMO_HOST__.invoke('tray:foo', {}).catch(e => 'rejected: ' + e)", R"("rejected: group tray not found")"},
        {"__KELMO_HOST__.invoke('events:nope', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command nope not found")"},
        {"__KELMO_HOST__.invoke('bytes', new Blob(['hi'], {type: 'text/plain'}))", R"("hi")"},
        {"__KELMO_HOST__.invoke('bytes', new Uint8Array([1, 65, 66, 2]).subarray(1, 3))", R"("AB")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(run_js(w, "return await " + std::string(c.call) + ";"), c.expected);
    }
}

TEST_F(ChannelTest, WindowLabelDecides)
{
    auto w = open("other", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    EXPECT_EQ(run_js(w, "return await __KELMO_HOST__.invoke('echo', {}).catch(e => 'rejected: ' + e);"),
              R"("rejected: command echo not allowed")");
    EXPECT_EQ(m_runs.load(), 0);
}

}  // namespace

namespace {

// Requests the page's own world can make to the command scheme: none of
// them carries the relay's secret, so each is refused before its body is
// read and no command runs.
TEST_F(ChannelTest, RequestsOutsideTheRelayRunNothing)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    const char* attempts[] = {
        "fetch('kelmo-ipc://localhost/count', {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}})"
        ".then(r => 'status ' + r.status, e => 'rejected')",
        "fetch('kelmo-ipc://localhost/count', {method: 'POST', body: '{}', headers: {'X-Kelmo-Channel': 'guess'}})"
        ".then(r => 'status ' + r.status, e => 'rejected')",
        "fetch('kelmo-ipc://localhost/count', {method: 'POST', mode: 'no-cors', body: '{}'})"
        ".then(r => 'opaque ' + r.type, e => 'rejected')",
        "fetch('kelmo-ipc://localhost/count', {method: 'POST', body: new Blob(['{}'], {type: 'text/plain'})})"
        ".then(r => 'status ' + r.status, e => 'rejected')",
        "new Promise(done => { const i = new Image(); i.onload = () => done('loaded'); "
        "i.onerror = () => done('error'); i.src = 'kelmo-ipc://localhost/count'; })",
    };
    for (const char* attempt : attempts) {
        SCOPED_TRACE(attempt);
        std::string outcome = run_js(w, std::string("return await ") + attempt + ";");
        EXPECT_TRUE(outcome == R"("rejected")" || outcome == R"("opaque opaque")" || outcome == R"("error")")
            << outcome;
    }
    EXPECT_EQ(m_runs.load(), 0);
    // The channel itself still works in the same page afterwards: the web
    // process survived the Blob body.
    EXPECT_EQ(run_js(w, "return await __KELMO_HOST__.invoke('count', {});"), "1");
}

TEST_F(ChannelTest, EveryCallIsAnsweredOnce)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    // Many calls at once, answered in and out of order: each promise settles
    // with its own answer.
    std::string out = run_js(w, R"(
        const calls = [];
        for (let i = 0; i < 40; i++) {
            calls.push(i % 2 ? __KELMO_HOST__.invoke('echo', {i}) : __KELMO_HOST__.invoke('late', {}));
        }
        const got = await Promise.all(calls);
        return got.every((v, i) => i % 2 ? v.i === i : v === 'late answer');)");
    EXPECT_EQ(out, "true");
    EXPECT_EQ(m_runs.load(), 40);
}

}  // namespace

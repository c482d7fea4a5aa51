// The command channel in a real webview: pages on the asset scheme calling
// commands, and the calls the host must refuse.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "gui.h"

using namespace std::chrono_literals;
using host_test::run_js;

namespace {

const char* PAGE = "<!doctype html><html><body>test page</body></html>";
// A page whose inner frame tries to listen and tells the page how that went.
const char* FRAMED = "<!doctype html><script>window.said = []; addEventListener('message', e => said.push(e.data));"
                     "</script><iframe src=\"kelmo-app://localhost/inner.html\"></iframe>";
const char* INNER = "<!doctype html><script>__KELMO_HOST__.listen('ping', () => parent.postMessage('heard', '*'))"
                    ".then(() => parent.postMessage('listening', '*'), e => parent.postMessage(String(e), '*'));"
                    "</script>";
// Counts every event the relay raises on the page's document, whoever
// listens for it.
const char* COUNT_RAISED = "window.raised = []; document.addEventListener('kelmo-host-event', e => "
                           "raised.push(e.detail.event)); return true;";

struct Slot {
    int value = 0;
};
struct NeverManaged {};

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_assets = std::make_unique<host_test::TestAssets>(
            std::vector<host_test::Page>{{"/index.html", PAGE},
                                         {"/other.html", "<p>other</p>"},
                                         {"/framed.html", FRAMED},
                                         {"/inner.html", INNER},
                                         {"/notes.txt", "plain notes", "text/plain"}});
        auto authority = host_test::authority_for(
            {"echo", "late", "drop", "twice", "bytes", "count", "task", "state", "state_missing", "unknown_cmd", "tray:foo", "events:nope",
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
            host_test::close_all_windows(m_app->handle());
        }
    }

    bool handle(host::Call& call)
    {
        ++m_runs;
        if (call.name() == "echo") {
            call.answer(std::get<nlohmann::json>(call.payload()));
            return true;
        }
        if (call.name() == "state" || call.name() == "state_missing") {
            auto slot = call.state<Slot>("slot");
            auto missing = call.state<NeverManaged>("other");
            if (call.name() == "state_missing") {
                call.fail(missing.has_value() ? "managed?" : missing.error());
            } else {
                call.answer(slot.has_value() ? nlohmann::json((*slot)->value) : nlohmann::json(slot.error()));
            }
            return true;
        }
        if (call.name() == "task") {
            m_app->handle().spawn(doubled(std::move(call)));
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

    // A task command: its blocking work runs on the blocking pool, and the
    // task answers from a task thread when it resumes.
    static host::Task doubled(host::Call call)
    {
        auto n = call.optional_u64("n");
        if (!n.has_value()) {
            call.fail(n.error());
            co_return;
        }
        auto app = call.app();
        auto value = co_await app.blocking().run([v = n->value_or(0)] {
            std::this_thread::sleep_for(20ms);
            return v * 2;
        });
        if (!value.has_value()) {
            call.fail("worker");
            co_return;
        }
        call.answer(*value);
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
    // The first value managed for a type stays.
    ASSERT_TRUE(m_app->handle().manage(Slot{1}));
    ASSERT_FALSE(m_app->handle().manage(Slot{2}));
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
        {"__KELMO_HOST__.invoke('state', {})", "1"},
        {"__KELMO_HOST__.invoke('task', {n: 21})", "42"},
        {"__KELMO_HOST__.invoke('task', {n: -1}).catch(e => 'rejected: ' + e)",
         R"("rejected: invalid args `n` for command `task`: expected a non-negative integer, found a negative number")"},
        {"__KELMO_HOST__.invoke('state_missing', {}).catch(e => 'rejected: ' + e)",
         R"x("rejected: state not managed for field `other` on command `state_missing`; register it with manage()")x"},
        {"__KELMO_HOST__.invoke('drop', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: drop: the command ended without an answer")"},
        {"__KELMO_HOST__.invoke('secret_cmd', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command secret_cmd not allowed")"},
        {"__KELMO_HOST__.invoke('unknown_cmd', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command unknown_cmd not found")"},
        {"__KELMO_HOST__.invoke('tray:foo', {}).catch(e => 'rejected: ' + e)", R"("rejected: group tray not found")"},
        {"__KELMO_HOST__.invoke('events:nope', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command nope not found")"},
        // Arguments travel as JSON text written in the page's world: a
        // value's own toJSON counts, members JSON has no form for are left
        // out, and arguments with no JSON form at all are refused at once.
        {"__KELMO_HOST__.invoke('echo', {when: new Date(0), v: {toJSON() { return 'mine'; }}, f() {}})",
         R"({"v":"mine","when":"1970-01-01T00:00:00.000Z"})"},
        {"__KELMO_HOST__.invoke('echo', {n: 1n}).catch(e => e.startsWith('the arguments of echo cannot be sent: '))",
         "true"},
        {"__KELMO_HOST__.invoke('echo', () => 1).catch(e => 'rejected: ' + e)",
         R"("rejected: the arguments of echo cannot be sent: they have no JSON form")"},
        {"(() => { const real = JSON.stringify; JSON.stringify = () => '{\"forged\":1}';"
         " const p = __KELMO_HOST__.invoke('echo', {a: 2}); JSON.stringify = real; return p; })()",
         R"({"a":2})"},
        {"__KELMO_HOST__.invoke('ev:x:1:{}', {}).catch(e => 'rejected: ' + e)",
         R"("rejected: command ev:x:1:{} not allowed")"},
        {"__KELMO_HOST__.invoke('bytes', new Blob(['hi'], {type: 'text/plain'}))", R"("hi")"},
        {"__KELMO_HOST__.invoke('bytes', new Uint8Array([1, 65, 66, 2]).subarray(1, 3))", R"("AB")"},
        // The relay gives back the memory of the bytes it sent; the page's
        // own arrays stay whole, and calls in flight at once each arrive
        // whole.
        {"(async () => { const a = new Uint8Array([65, 66, 67]); await __KELMO_HOST__.invoke('bytes', a);"
         " await __KELMO_HOST__.invoke('bytes', a.buffer); await __KELMO_HOST__.invoke('bytes', a.subarray(1));"
         " return a.length + ' ' + a.buffer.byteLength + ' ' + a[2]; })()",
         R"("3 3 67")"},
        {"Promise.all([...'abcde'].map(c => __KELMO_HOST__.invoke('bytes', new TextEncoder().encode(c.repeat(300000)))"
         ".then(t => t.length + t[0] + t[299999]))).then(v => v.join(','))",
         R"("300000aa,300000bb,300000cc,300000dd,300000ee")"},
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
    struct Attempt {
        const char* request;
        const char* outcome;
    };
    const Attempt attempts[] = {
        {"fetch('kelmo-ipc://localhost/count', {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}})"
         ".then(r => 'status ' + r.status, e => 'rejected')",
         R"("rejected")"},
        {"fetch('kelmo-ipc://localhost/count', {method: 'POST', body: '{}', headers: {'X-Kelmo-Channel': 'guess'}})"
         ".then(r => 'status ' + r.status, e => 'rejected')",
         R"("rejected")"},
        {"fetch('kelmo-ipc://localhost/count', {method: 'POST', mode: 'no-cors', body: '{}'})"
         ".then(r => r.type + ' ' + r.status, e => 'rejected')",
         R"("opaque 0")"},
        {"fetch('kelmo-ipc://localhost/count', {method: 'POST', body: new Blob(['{}'], {type: 'text/plain'})})"
         ".then(r => 'status ' + r.status, e => 'rejected')",
         R"("rejected")"},
        {"new Promise(done => { const i = new Image(); i.onload = () => done('loaded'); "
         "i.onerror = () => done('error'); i.src = 'kelmo-ipc://localhost/count'; })",
         R"("error")"},
        // The engine sends no preflight to the command scheme; one sent by
        // hand is answered without running anything.
        {"fetch('kelmo-ipc://localhost/count', {method: 'OPTIONS'}).then(r => 'status ' + r.status, e => 'rejected')",
         R"("status 204")"},
        // Calls handed to the relay in a malformed form are dropped by it.
        {"(['count', ':5:count{}', '1:', '1:9:count{}', '1:-1:count{}', '1e400:5:count{}', '1.5:5:count{}']"
         ".forEach(d => document.dispatchEvent(new CustomEvent('kelmo-host-call', {detail: d}))),"
         " new Promise(done => setTimeout(() => done('handed over'), 200)))",
         R"("handed over")"},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.request);
        EXPECT_EQ(run_js(w, std::string("return await ") + attempt.request + ";"), attempt.outcome);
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

namespace {

TEST_F(ChannelTest, EventsReachListeners)
{
    auto a = open("main", host::AppPage{"index.html"});
    auto b = open("second", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(a, "kelmo-app://localhost/index.html"));
    ASSERT_TRUE(host_test::wait_loaded(b, "kelmo-app://localhost/index.html"));
    std::vector<nlohmann::json> heard;
    m_app->handle().listen("from-page", [&](const nlohmann::json& p) { heard.push_back(p); });

    const char* listen = "window.got = []; window.stop = await __KELMO_HOST__.listen('ping', e => got.push(e.payload));"
                         "return true;";
    ASSERT_EQ(run_js(a, listen), "true");
    // The second window's label is not admitted, so its listen is refused;
    // it can still receive nothing.
    EXPECT_EQ(run_js(b, "window.got = []; return await __KELMO_HOST__.listen('ping', e => got.push(1))"
                        ".then(() => 'listening', e => String(e));"),
              R"("command events:listen not allowed")");

    ASSERT_TRUE(m_app->handle().emit("ping", {{"n", 1}}).has_value());
    ASSERT_TRUE(m_app->handle().emit_to("second", "ping", {{"n", 2}}).has_value());
    ASSERT_TRUE(m_app->handle().emit_to("main", "ping", "to main").has_value());
    // From another thread too.
    std::thread([&] { (void)m_app->handle().emit("ping", {{"n", 3}}); }).join();
    EXPECT_TRUE(host_test::spin_until([&] { return run_js(a, "return got.length;") == "3"; }));
    EXPECT_EQ(run_js(a, "return got;"), R"([{"n":1},"to main",{"n":3}])");

    // A page's own emit reaches the application's listeners and pages.
    EXPECT_EQ(run_js(a, "return await __KELMO_HOST__.emit('from-page', {x: [1, 2]});"), "null");
    EXPECT_EQ(heard, (std::vector<nlohmann::json>{{{"x", {1, 2}}}}));
    EXPECT_EQ(run_js(a, "return await __KELMO_HOST__.emitTo('main', 'ping', 'self');"), "null");
    EXPECT_TRUE(host_test::spin_until([&] { return run_js(a, "return got.length;") == "4"; }));

    // After unlisten nothing more arrives.
    ASSERT_EQ(run_js(a, "await stop(); return true;"), "true");
    ASSERT_TRUE(m_app->handle().emit("ping", 5).has_value());
    host_test::spin_for(200ms);
    EXPECT_EQ(run_js(a, "return got.length;"), "4");
    EXPECT_EQ(run_js(b, "return got.length;"), "0");

    // Event names are checked.
    EXPECT_EQ(run_js(a, "return await __KELMO_HOST__.emit('bad name!', 1).catch(e => String(e));"),
              R"("invalid args `event` for command `events:emit`: an event name holds letters, digits and - / : _ . )"
              R"(only")");
}

// A document's listeners end with the document: after a reload or a
// navigation the new document hears nothing until it listens itself, even
// though its handler ids start from 1 again, and the relay raises nothing
// that names another document.
TEST_F(ChannelTest, ListenersBelongToTheirDocument)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    WebKitWebView* view = nullptr;
    (void)w.with_webview([&](WebKitWebView* v) { view = v; });
    ASSERT_EQ(run_js(w, COUNT_RAISED), "true");
    ASSERT_EQ(run_js(w, "window.got = []; await __KELMO_HOST__.listen('ping', e => got.push(e.payload)); return true;"),
              "true");
    ASSERT_TRUE(m_app->handle().emit("ping", 1).has_value());
    EXPECT_TRUE(host_test::spin_until([&] { return run_js(w, "return got;") == "[1]"; }));
    // A delivery naming any other document is dropped by the relay.
    ASSERT_EQ(run_js(view, "window.__kelmoRelayDeliver({document: '0'.repeat(32), event: 'ping', payload: '2', "
                           "ids: [1]}); return true;", "kelmo-relay"),
              "true");
    EXPECT_EQ(run_js(w, "return [got, raised];"), R"([[1],["ping"]])");

    struct Step {
        const char* what;
        std::function<void()> leave;
        const char* url;
    };
    const Step steps[] = {
        {"reload", [&] { (void)w.with_webview(webkit_web_view_reload); }, "kelmo-app://localhost/index.html"},
        {"same-origin navigation", [&] { (void)w.navigate("kelmo-app://localhost/other.html"); },
         "kelmo-app://localhost/other.html"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(run_js(w, "window.left = true; return true;"), "true");
        step.leave();
        // The page is asked only once the load has finished: a script sent
        // to the document being replaced may never answer.
        ASSERT_TRUE(host_test::spin_until([&] {
            return host_test::wait_loaded(w, step.url) &&
                   run_js(w, "return window.left === undefined && document.readyState === 'complete';") == "true";
        }));
        // Every delivery the host hands to this document is counted, even one
        // the relay would drop.
        ASSERT_EQ(run_js(view,
                         "window.delivered = []; const deliver = window.__kelmoRelayDeliver; "
                         "window.__kelmoRelayDeliver = m => { delivered.push(m.event); deliver(m); }; return true;",
                         "kelmo-relay"),
                  "true");
        ASSERT_EQ(run_js(w, COUNT_RAISED), "true");
        ASSERT_TRUE(m_app->handle().emit("ping", 3).has_value());
        // The new document's first handler, id 1 again, is for another event;
        // once its event is here, the ping before it would have been too.
        ASSERT_EQ(run_js(w, "window.got = []; await __KELMO_HOST__.listen('pong', e => got.push(e.payload)); "
                            "return true;"),
                  "true");
        ASSERT_TRUE(m_app->handle().emit("pong", 4).has_value());
        EXPECT_TRUE(host_test::spin_until([&] { return run_js(w, "return got;") == "[4]"; }));
        EXPECT_EQ(run_js(view, "return delivered;", "kelmo-relay"), R"(["pong"])");
        EXPECT_EQ(run_js(w, "return raised;"), R"(["pong"])");
    }
}

// A document brought back from the back/forward cache is the document that
// listened: it hears events again, though none sent while it was away.
TEST_F(ChannelTest, ADocumentBackFromTheCacheHearsAgain)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    ASSERT_EQ(run_js(w, "window.stayed = true; window.got = []; "
                        "await __KELMO_HOST__.listen('ping', e => got.push(e.payload)); return true;"),
              "true");
    ASSERT_TRUE(w.navigate("kelmo-app://localhost/other.html").has_value());
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/other.html"));
    ASSERT_TRUE(m_app->handle().emit("ping", "away").has_value());
    ASSERT_TRUE(w.with_webview(webkit_web_view_go_back).has_value());
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    ASSERT_EQ(run_js(w, "return window.stayed === true;"), "true") << "the page did not come from the cache";
    // Its listeners are registered again as it is shown; until then an
    // event is missed, so it is sent again until one arrives.
    int sent = 0;
    EXPECT_TRUE(host_test::spin_until([&] {
        (void)m_app->handle().emit("ping", ++sent);
        host_test::spin_for(50ms);
        return run_js(w, "return got.length;") != "0";
    }));
    ASSERT_TRUE(m_app->handle().emit("ping", "last").has_value());
    EXPECT_TRUE(host_test::spin_until([&] { return run_js(w, "return got.includes('last');") == "true"; }));
    EXPECT_EQ(run_js(w, "return got.filter(p => p === 'away').length;"), "0");
    EXPECT_EQ(run_js(w, "return got.length === new Set(got).size;"), "true");
}

// A window that listened, called and heard events leaves nothing of its own
// once it is closed, even while a handle to it is still kept (as `w` is
// here): its window, webview and user content manager are all finalized, so
// no reference the host took for the window, a call, a listener or a
// delivery outlives it.
TEST_F(ChannelTest, AClosedWindowLeavesNoObjectBehind)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    ASSERT_EQ(run_js(w, "window.got = []; await __KELMO_HOST__.listen('ping', e => got.push(e.payload)); return true;"),
              "true");
    EXPECT_EQ(run_js(w, "return await __KELMO_HOST__.invoke('echo', {a: 1});"), R"({"a":1})");
    ASSERT_TRUE(m_app->handle().emit("ping", 1).has_value());
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return got;") == "[1]"; }));

    // The objects not yet finalized, by name; shared with the notifications,
    // which may come after the test has ended.
    auto alive = std::make_shared<std::set<std::string>>();
    struct Watch {
        std::shared_ptr<std::set<std::string>> alive;
        std::string name;
    };
    auto watch = [&alive](gpointer object, const char* name) {
        alive->insert(name);
        g_object_weak_ref(
            G_OBJECT(object),
            [](gpointer data, GObject*) {
                auto* w = static_cast<Watch*>(data);
                w->alive->erase(w->name);
                delete w;
            },
            new Watch{alive, name});
    };
    ASSERT_TRUE(w.with_webview([&](WebKitWebView* view) {
                     watch(gtk_widget_get_toplevel(GTK_WIDGET(view)), "window");
                     watch(view, "webview");
                     watch(webkit_web_view_get_user_content_manager(view), "user content manager");
                 }).has_value());
    ASSERT_EQ(alive->size(), 3u);
    // An event still on its way as the window goes.
    ASSERT_TRUE(m_app->handle().emit("ping", 2).has_value());
    ASSERT_TRUE(w.close().has_value());
    EXPECT_TRUE(host_test::spin_until([&] { return alive->empty(); }))
        << "still alive: " << testing::PrintToString(*alive);
}

// A frame inside the page is refused when it listens, and the page's own
// document hears nothing of what the frame asked for.
TEST_F(ChannelTest, FramesInsideThePageCannotListen)
{
    auto w = open("main", host::AppPage{"framed.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/framed.html"));
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(w, "return said.length;") == "1"; }));
    const std::string refusal =
        R"("command events:listen: only a window's top document listens for events, not a frame inside it")";
    EXPECT_EQ(run_js(w, "return said;"), "[" + refusal + "]");
    ASSERT_EQ(run_js(w, COUNT_RAISED), "true");
    ASSERT_TRUE(m_app->handle().emit("ping", 1).has_value());
    ASSERT_EQ(run_js(w, "window.got = []; await __KELMO_HOST__.listen('pong', e => got.push(e.payload)); return true;"),
              "true");
    ASSERT_TRUE(m_app->handle().emit("pong", 2).has_value());
    EXPECT_TRUE(host_test::spin_until([&] { return run_js(w, "return got;") == "[2]"; }));
    EXPECT_EQ(run_js(w, "return [raised, said];"), R"([["pong"],[)" + refusal + "]]");
}

}  // namespace

namespace {

TEST_F(ChannelTest, AssetsServedDecompressedWithStubForUnknownPaths)
{
    auto w = open("main", host::AppPage{"index.html"});
    struct Case {
        const char* url;
        const char* content;
    };
    const Case cases[] = {
        {"kelmo-app://localhost/other.html", R"(["text/html","other"])"},
        {"kelmo-app://localhost/notes.txt", R"(["text/plain","plain notes"])"},
        {"kelmo-app://localhost/no/such/page.js", R"(["text/html","test page"])"},
        {"kelmo-app://localhost/", R"(["text/html","test page"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(w.navigate(c.url).has_value());
        ASSERT_TRUE(host_test::wait_loaded(w, c.url));
        EXPECT_EQ(run_js(w, "return [document.contentType, document.body.innerText.trim()];"), c.content);
    }
}

}  // namespace

namespace {

// A webview that shares the application's web context and even its scripts
// (so its relay holds the secret) but is not one of the application's
// windows: its calls are refused and run nothing.
TEST_F(ChannelTest, WebviewThatIsNoWindowIsRefused)
{
    auto w = open("main", host::AppPage{"index.html"});
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    GtkWidget* stray_window = nullptr;
    WebKitWebView* stray = nullptr;
    ASSERT_TRUE(w.with_webview([&](WebKitWebView* view) {
                     stray = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                          webkit_web_view_get_context(view), "user-content-manager",
                                                          webkit_web_view_get_user_content_manager(view), nullptr));
                 }).has_value());
    stray_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(stray_window), GTK_WIDGET(stray));
    gtk_widget_show_all(stray_window);
    webkit_web_view_load_uri(stray, "kelmo-app://localhost/index.html");
    ASSERT_TRUE(host_test::spin_until([&] { return !webkit_web_view_is_loading(stray); }));
    EXPECT_EQ(run_js(stray, "return await __KELMO_HOST__.invoke('count', {}).catch(e => 'rejected: ' + e);"),
              R"("rejected: the host refused the call: Load failed")");
    EXPECT_EQ(m_runs.load(), 0);
    gtk_widget_destroy(stray_window);
}

}  // namespace

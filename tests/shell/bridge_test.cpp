// The speech bridge in a real webview: the panel's "kelmo.tts.*" messages
// answered through the speech commands, as a test handler records them.
#include "page_script_fixture.h"

namespace page_script_test {
namespace {

class BridgeTest : public PageScriptTest {};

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
        // A cut right after a whole pair keeps it.
        {"text: 'a'.repeat(398) + '\\u{1F600}b'", json{{"text", std::string(398, 'a') + "\xF0\x9F\x98\x80"}, {"lang", "fa-IR"}, {"rate", 1}}},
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
                 .focused(false)
                 .init_script(init_script(shell::PANEL_ADDRESS), host::FramesScope::TopFrameOnly)
                 .init_script(BRIDGE, host::FramesScope::TopFrameOnly)
                 .build();
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(host_test::wait_loaded(*w, ASSET_PAGE));
    run_js(*w, "post({type: 'kelmo.tts.ping'}); post({type: 'kelmo.tts.speak', text: 'x'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(*w, "return pongs.length;") == "1"; }));
    run_js(*w, "post({type: 'kelmo.tts.speak', text: 'y'}); post({type: 'kelmo.tts.ping'}); return 0;");
    ASSERT_TRUE(host_test::spin_until([&] { return named("tts_speak").size() >= 1; }));
    ASSERT_TRUE(host_test::spin_until([&] { return run_js(*w, "return pongs.length;") != "1"; }));
    // A second copy would answer and speak once more; give it a moment.
    host_test::spin_for(300ms);
    EXPECT_EQ(run_js(*w, "return pongs.length;"), "2");
    ASSERT_EQ(named("tts_speak").size(), 1u);
    EXPECT_EQ(named("tts_speak")[0].args.value("text", ""), "y");
    EXPECT_EQ(run_js(*w, "return [window.__KELMO_DESKTOP__, window.__KELMO_DESKTOP_BRIDGE_INSTALLED__,"
                         " window.__KL_SCOPE_GUARD__, typeof window.__klScopeTarget];"),
              R"([true,true,true,"function"])");
}

}  // namespace
}  // namespace page_script_test

// The scope guard in a real webview: its target rule, and its run when a
// window lands on the service's launcher.
#include "page_script_fixture.h"

namespace page_script_test {
namespace {

const std::string BASE(kelmo::config::SERVICE_BASE_URL);
const std::string PANEL(shell::PANEL_ADDRESS);

// The scope guard: its pure target rule, and its run in windows whose start
// address is a panel of the loopback server.
class ScopeGuardTest : public PageScriptTest {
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

    // Navigates to url and waits until the window has settled where the case
    // expects it (back at the start address, plus the address counter when
    // given, or still at url), however long a bounce takes to start, or until
    // the wait runs out. Gives where it ended.
    std::string visit(const host::WindowHandle& w, const std::string& url, const std::string& expected)
    {
        (void)w.navigate(url);
        host_test::spin_until([&] {
            return url_of(w) == expected && !loading(w) && run_js(w, "return document.readyState;") ==
                                                                R"("complete")";
        });
        // A redirect starts at document start; give one that should not
        // come a moment to show.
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
        {PANEL, BASE + "/app/dravikx", BASE + "/", true},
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
        // Opaque origins are never the same, however alike their text.
        {"x-other://h/app/dravik", "x-other://h/", "", false},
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
        const std::string launcher = https("127.0.0.1", "/");
        std::string ended = visit(w, launcher, n <= 3 ? start() : launcher);
        if (n <= 3) {
            EXPECT_EQ(ended, start());
            // The page's JSON writer keeps the fields in the order written.
            const std::string text = json::parse(record(w)).get<std::string>();
            EXPECT_EQ(text.rfind("{\"n\":" + std::to_string(n) + ",\"t\":", 0), 0u) << text;
            EXPECT_NEAR(json::parse(text)["t"].get<double>(), std::stod(run_js(w, "return Date.now();")), 5000);
        } else {
            EXPECT_EQ(ended, launcher);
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
        {"JSON.stringify({n: '3', t: Date.now()})", 1},
        {"JSON.stringify({t: Date.now()})", 1},
        {"JSON.stringify([3])", 1},
        {"''", 1},
    };
    auto w = open_panel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        run_js(w, std::string("sessionStorage.setItem('kelmo.scope.bounce', ") + c.stored + "); return 0;");
        std::string before = record(w);
        const std::string here = https("127.0.0.1", "/home");
        std::string ended = visit(w, here, c.n_after.has_value() ? start() : here);
        if (c.n_after.has_value()) {
            EXPECT_EQ(ended, start());
            auto stored = json::parse(json::parse(record(w)).get<std::string>());
            EXPECT_EQ(stored["n"], *c.n_after);
        } else {
            EXPECT_EQ(ended, here);
            EXPECT_EQ(record(w), before);
        }
    }
}

TEST_F(ScopeGuardTest, RunningTheScriptTwiceOnTheLauncherBouncesOnce)
{
    auto w = open_panel(init_script(start()));
    EXPECT_EQ(visit(w, https("127.0.0.1", "/"), start()), start());
    EXPECT_EQ(json::parse(json::parse(record(w)).get<std::string>())["n"], 1);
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
        {https("127.0.0.1", "/?klb=1&klb=5"), start() + "&klb=2"},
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
    ASSERT_EQ(visit(w, kept, kept), kept);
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
}  // namespace page_script_test

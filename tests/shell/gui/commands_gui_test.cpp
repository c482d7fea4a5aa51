// The shell's command handler behind the real capability table, in webviews
// on the application's own stub page: what the own-page check refuses there
// and in windows other than the main one, and the routing of names the
// handler does not take; and on documents given the panel's address, the
// gate's showing of the window and the own-page check's every condition.
// Remote pages are covered end to end.
#include <gtest/gtest.h>

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands.h"
#include "gui.h"
#include "host/app.h"
#include "manifest/manifest.h"
#include "own_page.h"
#include "start_address.h"
#include "weburl/url.h"

namespace {

class CommandsOnTheStubPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto built = host::AppBuilder()
                         .command_handler(shell::command_handler)
                         .build(manifest::build_app_context(manifest::make_asset_table()));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    void TearDown() override
    {
        if (m_app.has_value()) {
            host_test::close_all_windows(m_app->handle());
        }
    }

    // Windows open unfocused, so that the windows of tests that run
    // meanwhile on the same display keep the focus they are tested for.
    host::WindowHandle open(const std::string& label)
    {
        auto w = host::WindowBuilder(m_app->handle(), label, host::AppPage{"index.html"}).focused(false).build();
        EXPECT_TRUE(w.has_value()) << (w.has_value() ? "" : w.error());
        EXPECT_TRUE(host_test::wait_loaded(*w, "kelmo-app://localhost/index.html"));
        return *w;
    }

    // A window whose document is a small page given as the content of
    // address, so that it runs with that address and origin and no server
    // is asked.
    host::WindowHandle open_at(const std::string& label, const std::string& address)
    {
        auto w = host::WindowBuilder(m_app->handle(), label, host::ExternalUrl{"about:blank"}).focused(false).build();
        EXPECT_TRUE(w.has_value()) << (w.has_value() ? "" : w.error());
        (void)w->with_webview([&](WebKitWebView* view) {
            webkit_web_view_load_html(view, "<!doctype html><p>page</p>", address.c_str());
        });
        EXPECT_TRUE(host_test::wait_loaded(*w, address)) << address;
        return *w;
    }

    static bool visible(const host::WindowHandle& w)
    {
        auto state = w.state();
        return state.has_value() && state->visible;
    }

    static std::string invoke(const host::WindowHandle& w, const std::string& name, const std::string& args = "{}")
    {
        return host_test::run_js(w, "return await __KELMO_HOST__.invoke('" + name + "', " + args +
                                        ").then(v => ({value: v}), e => 'rejected: ' + e);");
    }

    std::optional<host::App> m_app;
};

TEST_F(CommandsOnTheStubPage, AnswersEachCaller)
{
    auto main_window = open("main");
    auto battle = open("kelmo-battle-1");
    struct Case {
        const host::WindowHandle* window;
        std::string name;
        std::string args;
        std::string expected;
    };
    const Case cases[] = {
        // The stub page is no page of the panel host, in any window.
        {&main_window, "kelmo_gate_show", "{}", R"("rejected: gate: not the application's own page")"},
        {&main_window, "kelmo_gate_open", "{}", R"("rejected: gate: not the application's own page")"},
        {&main_window, "kelmo_app_ready", "{}", R"("rejected: ready: not the application's own page")"},
        {&battle, "kelmo_gate_show", "{}", R"("rejected: gate: not the application's own page")"},
        {&battle, "kelmo_app_ready", "{}", R"("rejected: ready: not the application's own page")"},
        // Names the table grants but the handler does not take.
        {&main_window, "zuvo_devtools", "{}", R"("rejected: command zuvo_devtools not found")"},
        {&main_window, "zuvo_private_window", "{}", R"("rejected: command zuvo_private_window not found")"},
        // The second shell's address is checked before anything starts.
        {&main_window, "kelmo_open_app_window", "{url: 'https://app .kelmo.ir/'}", R"("rejected: bad address")"},
        {&main_window, "kelmo_open_app_window", "{url: 'kelmo-app://localhost/index.html'}",
         R"("rejected: foreign host refused")"},
        {&main_window, "kelmo_open_app_window", "{url: 'https://evil.example/app'}",
         R"("rejected: foreign host refused")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window->label() + " " + c.name + " " + c.args);
        EXPECT_EQ(invoke(*c.window, c.name, c.args), c.expected);
    }
}

// On the panel itself the gate commands show the window: the page may have
// been loaded behind a hidden window.
TEST_F(CommandsOnTheStubPage, GateCommandsShowTheHiddenPanelWindow)
{
    auto main_window = open_at("main", std::string(shell::PANEL_ADDRESS));
    for (const char* name : {"kelmo_gate_show", "kelmo_gate_open"}) {
        SCOPED_TRACE(name);
        (void)main_window.with_webview(
            [](WebKitWebView* view) { gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view))); });
        ASSERT_TRUE(host_test::spin_until([&] { return !visible(main_window); }));
        EXPECT_EQ(invoke(main_window, name), R"({"value":null})");
        EXPECT_TRUE(host_test::spin_until([&] { return visible(main_window); }));
    }
}

// The own-page check wants https for the window's address and for the
// calling frame's origin; the capability table never lets an http page
// call, so the check is asked directly.
TEST_F(CommandsOnTheStubPage, OwnPageIsHttpsOnThePanelHostInTheMainWindow)
{
    const std::string panel(shell::PANEL_ADDRESS);
    const std::string host(weburl::parse(panel)->hostname());
    struct Case {
        std::string label;
        std::string address;
        std::string caller;
        bool own;
    };
    const Case cases[] = {
        {"main", panel, "https://" + host, true},
        {"main", "https://" + host + "/other?x=1", "https://" + host, true},
        {"main", panel, "http://" + host, false},
        {"main", "http://" + host + "/app/dravik", "https://" + host, false},
        {"main", panel, "https://sub." + host, false},
        {"main", "https://foreign.example/app/dravik", "https://" + host, false},
        {"kelmo-battle-1", panel, "https://" + host, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.address + " " + c.caller);
        auto w = open_at(c.label, c.address);
        EXPECT_EQ(shell::is_own_page(w, c.caller), c.own);
        host_test::close_all_windows(m_app->handle());
    }
}

}  // namespace

// The shell's command handler behind the real capability table, in webviews
// on the application's own stub page: what the own-page check refuses there
// and in windows other than the main one, and the routing of names the
// handler does not take. Remote pages are covered end to end.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "gui.h"
#include "host/app.h"
#include "manifest/manifest.h"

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

    host::WindowHandle open(const std::string& label)
    {
        auto w = host::WindowBuilder(m_app->handle(), label, host::AppPage{"index.html"}).build();
        EXPECT_TRUE(w.has_value()) << (w.has_value() ? "" : w.error());
        EXPECT_TRUE(host_test::wait_loaded(*w, "kelmo-app://localhost/index.html"));
        return *w;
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

}  // namespace

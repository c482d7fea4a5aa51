#include "start_address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PanelAddress, IsTheServiceBaseFollowedByThePanelPath)
{
    EXPECT_EQ(shell::PANEL_ADDRESS, std::string(kelmo::config::SERVICE_BASE_URL) + "/app/dravik?standalone=1&sv=1.0.0.14");
}

TEST(ChooseStartAddress, TakesPositionOneAsTypedOnlyForHttpsOnThePanelHost)
{
    // The cases assume the panel host of the default build setting.
    const std::string panel(shell::PANEL_ADDRESS);
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        { { "kelmo-dravik" }, panel },
        { {}, panel },
        { { "p", "https://app.kelmo.ir/other/path?q=1#frag" }, "https://app.kelmo.ir/other/path?q=1#frag" },
        { { "p", "https://app.kelmo.ir:8443/x" }, "https://app.kelmo.ir:8443/x" },
        { { "p", "https://app.kelmo.ir:443/%7Ex" }, "https://app.kelmo.ir:443/%7Ex" },
        { { "p", "HTTPS://APP.Kelmo.IR/x" }, "HTTPS://APP.Kelmo.IR/x" },
        { { "p", "https://user:pass@app.kelmo.ir/" }, "https://user:pass@app.kelmo.ir/" },
        { { "p", "  https://app.kelmo.ir/\t" }, "  https://app.kelmo.ir/\t" },
        { { "p", "http://app.kelmo.ir/" }, panel },
        { { "p", "https://evil.example/" }, panel },
        { { "p", "https://app.kelmo.ir./" }, panel },
        { { "p", "https://kelmo.ir/" }, panel },
        { { "p", "https://app.kelmo.ir.evil.example/" }, panel },
        { { "p", "https://evil.example@app.kelmo.ir" }, "https://evil.example@app.kelmo.ir" },
        { { "p", "https://app.kelmo.ir@evil.example/" }, panel },
        { { "p", "--kelmo-signout=1" }, panel },
        { { "p", "not a url" }, panel },
        { { "p", "junk", "https://app.kelmo.ir/x" }, panel },
        { { "p", "https://app.kelmo.ir/\xff" }, panel },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(shell::choose_start_address(c.args), c.expected);
    }
}

}  // namespace

#include "env_defaults.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "signin/env.h"

namespace {

TEST(WebkitEnvDefaults, SetsOnlyVariablesThatAreUnset)
{
    const struct {
        std::optional<std::string> dmabuf;
        std::optional<std::string> compositing;
        const char* dmabuf_after;
        const char* compositing_after;
    } cases[] = {
        { std::nullopt, std::nullopt, "1", "1" },
        { "", std::nullopt, "", "1" },
        { "0", "0", "0", "0" },
        { std::nullopt, "\xff", "1", "\xff" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dmabuf_after) + "/" + c.compositing_after);
        for (const auto& [name, value] : { std::pair { "WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf },
                 std::pair { "WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing } }) {
            if (value.has_value())
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        shell::apply_webkit_env_defaults();
        EXPECT_EQ(signin::read_env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
        EXPECT_EQ(signin::read_env("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
    }
}

TEST(SetEnvToOne, ReplacesAValueAndStopsOnARefusal)
{
    ::setenv("KELMO_TEST_VARIABLE", "7", 1);
    shell::set_env_to_one("KELMO_TEST_VARIABLE");
    EXPECT_EQ(signin::read_env("KELMO_TEST_VARIABLE"), "1");
    // setenv refuses a name holding "=".
    EXPECT_DEATH(shell::set_env_to_one("BAD=NAME"), "BAD=NAME.*Invalid argument");
}

}  // namespace

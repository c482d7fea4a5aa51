/*
 * Compiles window label globs and remote address patterns, then checks which labels the globs
 * match and which address texts are accepted at all. Both pattern types are made by a compile()
 * that can fail, so the result is tested before it is used. What a compiled address pattern
 * matches is not tried here, only that it compiles and keeps its text.
 */
#include <gtest/gtest.h>

#include "host/authority.h"

namespace {

// The whole label must be used up, with letter case kept, and a star may stand for nothing.
// "*-end" on "x-end-end" needs the star to take "x-end": a matcher that settled for the first
// "-end" would have text left over and wrongly refuse.
TEST(WindowLabelPattern, MatchesGlobs)
{
    struct Case {
        const char* glob;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"kelmo-battle-*", "kelmo-battle-", true},
        {"kelmo-battle-*", "kelmo-battle-7", true},
        {"kelmo-battle-*", "kelmo-battle-x-y", true},
        {"kelmo-battle-*", "kelmo-battle", false},
        {"kelmo-battle-*", "Kelmo-battle-1", false},
        {"kelmo-battle-*", "x-kelmo-battle-1", false},
        {"*", "", true},
        {"*", "anything", true},
        {"**", "x", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"a*b*c", "aXbY", false},
        {"*-end", "x-end-end", true},
        {"*-end", "x-end-ent", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " vs " + c.label);
        auto pattern = host::WindowLabelPattern::compile(c.glob);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->source(), c.glob);
        EXPECT_EQ(pattern->matches(c.label), c.matches);
    }
}

// The accepted texts name a lower-case host, optionally behind one leading "*.", and at most one
// closing slash. Even ":443", the default port of https, is refused.
TEST(RemoteUrlPattern, CompilesOnlyTheTwoHttpsForms)
{
    struct Case {
        const char* text;
        bool compiles;
    };
    const Case cases[] = {
        {"https://app.kelmo.ir", true},
        {"https://app.kelmo.ir/", true},
        {"https://*.kelmo.ir", true},
        {"https://localhost", true},
        {"http://app.kelmo.ir", false},
        {"HTTPS://app.kelmo.ir", false},
        {"https://App.kelmo.ir", false},
        {"https://app.kelmo.ir:8443", false},
        {"https://app.kelmo.ir:443", false},
        {"https://app.kelmo.ir/path", false},
        {"https://app.kelmo.ir//", false},
        {"https://user@app.kelmo.ir", false},
        {"https://app.kelmo.ir?q=1", false},
        {"https://app.kelmo.ir#f", false},
        {"https://", false},
        {"https://*", false},
        {"https://*.", false},
        {"https://*kelmo.ir", false},
        {"https://a.*.kelmo.ir", false},
        {"https://*.*.kelmo.ir", false},
        {"https://app..kelmo.ir", false},
        {"https://app.kelmo.ir.", false},
        {"https://[::1]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = host::RemoteUrlPattern::compile(c.text);
        EXPECT_EQ(pattern.has_value(), c.compiles);
        if (pattern.has_value()) {
            EXPECT_EQ(pattern->source(), c.text);
        } else {
            // The message has to quote the refused text. For the empty pattern find() succeeds at
            // 0 with any message, so that row only shows that compiling failed.
            EXPECT_NE(pattern.error().find(c.text), std::string::npos) << pattern.error();
        }
    }
}

}  // namespace

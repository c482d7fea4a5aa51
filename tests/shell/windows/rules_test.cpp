/*
 * Pins down the window rules: which strings name an operation, how a requested size is defaulted
 * and clamped, how a label is filtered, and which title a window gets. Three of the tests walk a
 * local table, with SCOPED_TRACE naming the failing row and EXPECT checks letting later rows still
 * run. The tests share no state, so their order does not matter.
 */
#include "windows/rules.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using shell::WindowOp;

// Matching is case-sensitive and on the whole string: "size " with a trailing space gives nullopt,
// and so does "frame", though it is a prefix of two valid names.
TEST(WindowOpNamed, OnlyExactNamesAreOperations)
{
    const struct {
        const char* name;
        std::optional<WindowOp> expected;
    } cases[] = {
        {"size", WindowOp::Size},
        {"close", WindowOp::Close},
        {"front", WindowOp::Front},
        {"framed", WindowOp::Framed},
        {"frameless", WindowOp::Frameless},
        {"maximize", WindowOp::Maximize},
        {"fullscreen", WindowOp::Fullscreen},
        {"Size", std::nullopt},
        {"FULLSCREEN", std::nullopt},
        {"minimize", std::nullopt},
        {"size ", std::nullopt},
        {"frame", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::window_op_named(c.name), c.expected);
    }
}

// Each side is defaulted and clamped on its own. A given -5 or 0 is clamped to the lower bound,
// not taken as absent, which would give 1280 by 800. The exact comparison works because 1000.5 and
// 700.25 have exact binary values.
TEST(WindowSizes, DefaultsAndBoundsKeepFractions)
{
    const std::optional<double> none;
    const struct {
        const char* what;
        std::optional<double> width, height;
        double control_w, control_h;
        double new_w, new_h;
    } cases[] = {
        {"nothing given", none, none, 1280, 800, 1280, 800},
        {"one side given", 1000, none, 1000, 800, 1000, 800},
        {"small", 100, 100, 320, 240, 480, 360},
        {"between the two lower bounds", 300, 200, 320, 240, 480, 360},
        {"just above the control bounds", 321, 241, 321, 241, 480, 360},
        {"at the new-window bounds", 480, 360, 480, 360, 480, 360},
        {"large", 10000, 9000, 7680, 4320, 7680, 4320},
        {"at the upper bounds", 7680, 4320, 7680, 4320, 7680, 4320},
        {"fractions", 1000.5, 700.25, 1000.5, 700.25, 1000.5, 700.25},
        {"negative and zero", -5, 0, 320, 240, 480, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto control = shell::control_size(c.width, c.height);
        EXPECT_EQ(control.width, c.control_w);
        EXPECT_EQ(control.height, c.control_h);
        const auto opened = shell::new_window_size(c.width, c.height);
        EXPECT_EQ(opened.width, c.new_w);
        EXPECT_EQ(opened.height, c.new_h);
    }
}

// A label with no allowed character left gets the same fallback as an absent one. The row with an
// embedded NUL passes its length, since the plain constructor would stop at "a".
TEST(WindowLabel, KeepsAllowedAsciiAndCutsAfter48)
{
    const std::string allowed60 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    const struct {
        std::optional<std::string> label;
        std::string expected;
    } cases[] = {
        {std::nullopt, "kelmo-game"},
        {"", "kelmo-game"},
        {"!!! / ...", "kelmo-game"},
        {"é€", "kelmo-game"},
        {"game 1/é!", "game1"},
        {"kelmo-battle-1", "kelmo-battle-1"},
        {"main", "main"},
        {"Private_2", "Private_2"},
        {allowed60.substr(0, 60), allowed60.substr(0, 48)},
        // The cut counts kept characters, not the characters given.
        {"!" + allowed60.substr(0, 20) + "  " + allowed60.substr(20, 40), allowed60.substr(0, 48)},
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.value_or("(absent)"));
        EXPECT_EQ(shell::window_label(c.label), c.expected);
    }
}

TEST(DefaultWindowTitle, GivenTitleStandsAndAbsentIsThePersianName)
{
    EXPECT_EQ(shell::default_window_title(std::nullopt), "کلمو");
    // An empty title counts as given; only nullopt selects the default.
    EXPECT_EQ(shell::default_window_title(std::string()), "");
    EXPECT_EQ(shell::default_window_title(std::string(" Game <1> ")), " Game <1> ");
}

}  // namespace

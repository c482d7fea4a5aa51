/*
 * Passes a table of texts through shell::script_literal and compares each whole result,
 * surrounding quotes included, with the expected script source. Visible characters and the plain
 * space come through as they are, while quotes, backslashes, controls, combining marks and
 * invisible characters come out as escapes.
 */
#include "script_literal.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ScriptLiteral, EscapesWhatCouldEndOrHideInTheLiteral)
{
    using namespace std::string_literals;
    // text is a std::string so that the rows with the s suffix keep their embedded NUL; expected
    // can be a plain C string because an escaped result holds none. "\xff" "a" is split since the
    // hex escape would otherwise take the a as a third digit.
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        { "", R"("")" },
        { "https://app.kelmo.ir/app/dravik?standalone=1&sv=1.0.0.14", R"("https://app.kelmo.ir/app/dravik?standalone=1&sv=1.0.0.14")" },
        { "a\"b\\c'd", R"("a\"b\\c'd")" },
        { "\t\r\n", R"("\t\r\n")" },
        { "a\0b"s, R"("a\0b")" },
        // A NUL before a digit would be read as an octal escape.
        { "a\0" "1"s, R"("a\u{0}1")" },
        { "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")" },
        { "\u2028\u2029", R"("\u{2028}\u{2029}")" },
        { "a\u00a0b\u3000c d", R"("a\u{a0}b\u{3000}c d")" },
        { "\u200b\u200e\ufeff", R"("\u{200b}\u{200e}\u{feff}")" },
        { "\ue000\U000f0000", R"("\u{e000}\u{f0000}")" },
        { "\U000e01ef\U000e0100", R"("\u{e01ef}\u{e0100}")" },
        // U+0378 is unassigned.
        { "\u0378", R"("\u{378}")" },
        { "e\u0301", R"("e\u{301}")" },
        { "\u0301leading mark", R"("\u{301}leading mark")" },
        // ZWNJ is Cf; the Persian kasra is a combining mark.
        { "صنعتِ\u200cدراویک", "\"صنعت\\u{650}\\u{200c}دراویک\"" },
        { "😀 €", "\"😀 €\"" },
        { "\xff" "a", R"("\u{fffd}a")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(shell::script_literal(c.text), c.expected);
    }
}

}  // namespace

/*
 * Checks how the shell picks its window title and its boot language from the locale variables.
 * Most cases hand a LocaleEnv straight to the functions, so they do not depend on the machine's
 * settings. Two tests instead change the real process environment and call the overloads without
 * arguments, and one of them also changes ICU's default locale. Those changes outlast the test, so
 * each such test first sets or clears the variables its result depends on.
 */
#include "locale_rules.h"

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

namespace {

using shell::LocaleEnv;
using std::nullopt;

struct TitleCase {
    const char* name;
    // Filled by position: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. nullopt means unset, which differs
    // from a blank string.
    LocaleEnv env;
    bool persian;
};

TEST(LocalizedTitle, ChoosesByLocaleAndFirstLanguageEntry)
{
    // Two steps decide a row: the first non-blank value of LC_ALL, LC_MESSAGES and LANG gives the
    // locale, then LANGUAGE may override it unless that locale is unset, C or POSIX. With LANGUAGE
    // "en:fa" and LANG "fa_IR.UTF-8", the entry "en" decides and the title is English, although
    // both values also name Persian.
    const TitleCase cases[] = {
        { "nothing set", {}, false },
        { "LANGUAGE alone is not enough", { "fa", nullopt, nullopt, nullopt }, false },
        { "LANG fa_IR", { nullopt, nullopt, nullopt, "fa_IR.UTF-8" }, true },
        { "LANGUAGE first entry fa", { "fa:en", nullopt, nullopt, "en_US.UTF-8" }, true },
        { "only the first LANGUAGE entry counts", { "en:fa", nullopt, nullopt, "fa_IR.UTF-8" }, false },
        { "C.UTF-8 blocks LANGUAGE", { "fa", nullopt, nullopt, "C.UTF-8" }, false },
        { "LC_ALL C wins", { nullopt, "C", nullopt, "fa_IR" }, false },
        { "blank LC_ALL does not hide LC_MESSAGES", { nullopt, " \t", "fa_IR", nullopt }, true },
        { "invalid LC_ALL counts as unset", { nullopt, nullopt, nullopt, "fa_IR" }, true },
        { "POSIX", { nullopt, nullopt, nullopt, "POSIX" }, false },
        { "lower-case posix is not the POSIX rule", { "fa", nullopt, nullopt, "posix" }, true },
        { "C@euro does not block LANGUAGE", { "fa", nullopt, nullopt, "C@euro" }, true },
        { "blank LANGUAGE entries are skipped", { " : :fa", nullopt, nullopt, "en_US" }, true },
        { "LANGUAGE of a colon falls back to the locale", { ":", nullopt, nullopt, "fa_IR" }, true },
        { "locale trimmed of Unicode white space", { nullopt, nullopt, nullopt, "\u00a0fa_IR\u3000" }, true },
        { "LANGUAGE entry trimmed", { "\u2003fa\u2003:en", nullopt, nullopt, "en_US" }, true },
        { "C with white space around is still C", { "fa", " C\n", nullopt, nullopt }, false },
        { "FA", { nullopt, nullopt, nullopt, "FA" }, true },
        { "fa-AF", { nullopt, nullopt, nullopt, "fa-AF" }, true },
        { "fas@latin", { nullopt, nullopt, nullopt, "fas@latin" }, true },
        { "prs_AF", { nullopt, nullopt, nullopt, "prs_AF" }, true },
        { "per", { nullopt, nullopt, nullopt, "per" }, true },
        { "farsi", { nullopt, nullopt, nullopt, "farsi" }, false },
        { "a colon does not end the code", { nullopt, nullopt, nullopt, "fa:" }, false },
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::localized_title(c.env), c.persian ? shell::PERSIAN_TITLE : shell::ENGLISH_TITLE);
    }
}

TEST(LocalizedTitle, ReadsTheProcessEnvironmentAndSkipsInvalidUtf8)
{
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LC_ALL", "C\xff", 1);
    ::setenv("LANG", "fa_IR.UTF-8", 1);
    // The byte 0xff makes LC_ALL invalid UTF-8, so it counts as unset and LANG decides.
    EXPECT_EQ(shell::localized_title(), shell::PERSIAN_TITLE);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // LANG still names Persian here; a valid LC_ALL hides it.
    EXPECT_EQ(shell::localized_title(), shell::ENGLISH_TITLE);
}

// The whole language code must match, after trimming and cutting the suffix: " PES.UTF-8 " becomes
// "pes" and matches, while "f" and "fass" do not.
TEST(IsPersianLocale, TrimsAndLowerCasesOnlyAscii)
{
    const struct {
        const char* text;
        bool persian;
    } cases[] = {
        { "", false }, { " \t\n", false }, { "fa", true }, { " PES.UTF-8 ", true }, { "Fa_IR", true },
        { "fr", false }, { "f", false }, { "fass", false },
        // Only ASCII letters are lower-cased: a Kelvin sign stays what it is.
        { "fA", true }, { "\u212aa", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell::is_persian_locale(c.text), c.persian);
    }
}

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds)
{
    // Several of these characters take two or three bytes in UTF-8, so trimming has to go by code
    // point. The space between a and b stays.
    EXPECT_EQ(shell::trim_white_space("\t\n\r \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000"), "a b");
    // Zero-width space and the byte-order mark are not White_Space.
    EXPECT_EQ(shell::trim_white_space("\u200bx\ufeff"), "\u200bx\ufeff");
    EXPECT_EQ(shell::trim_white_space("\u00a0 "), "");
}

// A code of another length passes the choice on to the next variable, unlike the title's rule,
// where C in LC_ALL settles it: "C.UTF-8" is cut to "C", one byte, so LANG "de_DE.UTF-8" gives
// "de".
TEST(BootLanguage, FirstVariableWhoseLowerCasedCodeIsTwoBytes)
{
    const struct {
        const char* name;
        LocaleEnv env;
        // Empty when no variable yields a two-byte code.
        const char* expected;
    } cases[] = {
        { "nothing", {}, "" },
        { "LANG fa_IR", { nullopt, nullopt, nullopt, "fa_IR.UTF-8" }, "fa" },
        { "C.UTF-8 is one byte, passed over", { nullopt, "C.UTF-8", nullopt, "de_DE.UTF-8" }, "de" },
        { "empty LC_ALL passed over", { nullopt, "", nullopt, "en_US" }, "en" },
        { "LC_MESSAGES before LANG", { nullopt, nullopt, "it_IT", "de_DE" }, "it" },
        { "LANGUAGE is not read", { "fr", nullopt, nullopt, nullopt }, "" },
        { "FA-ir", { nullopt, nullopt, nullopt, "FA-ir" }, "fa" },
        { "eng_US is three bytes", { nullopt, nullopt, nullopt, "eng_US" }, "" },
        { "a leading space counts", { nullopt, nullopt, nullopt, " fa_IR" }, "" },
        { "POSIX", { nullopt, nullopt, nullopt, "POSIX" }, "" },
        { "cut at @", { nullopt, nullopt, nullopt, "SR@latin" }, "sr" },
        { "capital E acute is one two-byte letter", { nullopt, nullopt, nullopt, "\u00c9_X" }, "\u00e9" },
        // The root locale's mapping: a dotted capital I becomes "i" plus a
        // combining dot (three bytes), and a plain I is "i" whatever the
        // user's language.
        { "dotted capital I is three bytes", { nullopt, "\u0130", nullopt, "TR_tr" }, "tr" },
        { "I is i", { nullopt, nullopt, nullopt, "IT" }, "it" },
        // The Kelvin sign (three bytes) lower-cases to an ASCII k.
        { "Kelvin sign shrinks to k", { nullopt, nullopt, nullopt, "\u212aA" }, "ka" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::boot_language(c.env), c.expected);
    }
}

TEST(BootLanguage, IgnoresTheDefaultTurkishLocale)
{
    // With Turkish rules "I" would lower-case to a dotless i (two bytes),
    // making "ID" three bytes long.
    UErrorCode status = U_ZERO_ERROR;
    // The default is process-wide, and ICU calls return at once if status already holds a failure,
    // hence its start at U_ZERO_ERROR.
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "ID_id.UTF-8", 1);
    // LANGUAGE needs no clearing, since boot_language does not read it. Under Turkish rules the
    // three-byte code would be passed over and the result would be empty.
    EXPECT_EQ(shell::boot_language(), "id");
}

}  // namespace

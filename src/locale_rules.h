// The window title and the page's boot language, both chosen from the
// user's locale settings in the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr char ENGLISH_TITLE[] = "Dravik Industry";
inline constexpr char PERSIAN_TITLE[] = "صنعتِ دراویک";

// The locale variables as read from the environment. A variable that is
// unset or whose value is not valid UTF-8 is nothing here.
struct LocaleEnv {
    std::optional<std::string> language;     // LANGUAGE
    std::optional<std::string> lc_all;       // LC_ALL
    std::optional<std::string> lc_messages;  // LC_MESSAGES
    std::optional<std::string> lang;         // LANG
};

// Reads the four variables afresh through the environment lock.
LocaleEnv read_locale_env();

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Whether the text names the Persian language ("fa_IR.UTF-8", "prs-AF",
// "FA"...): the code before the first "-", ".", "@" or "_", ASCII-lower-cased,
// is one of fa, fas, per, pes, prs.
bool is_persian_locale(std::string_view text);

// The main window's title for these settings: Persian when the first
// non-blank LANGUAGE entry (or, without one, the locale) names Persian and
// the locale is set and is not C or POSIX; English otherwise.
std::string localized_title(const LocaleEnv& env);
// The same for the process environment, read at each call.
std::string localized_title();

// The page's two-byte boot language: the first of LC_ALL, LC_MESSAGES,
// LANG whose part before "_", ".", "-" or "@", lower-cased by the full
// Unicode mapping with the root locale, is exactly two bytes long; empty
// when none is.
std::string boot_language(const LocaleEnv& env);
std::string boot_language();

}  // namespace shell

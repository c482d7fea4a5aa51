#include "locale_rules.h"

#include <array>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "signin/env.h"

namespace shell {

namespace {

// Decodes the code point that starts at i, or ends at end, and reports
// whether it has the White_Space property. Text given here is valid UTF-8
// (the environment reader rejects anything else).
bool white_space_at(std::string_view text, int32_t& i)
{
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool white_space_before(std::string_view text, int32_t& end)
{
    UChar32 c;
    U8_PREV(text.data(), 0, end, c);
    return c >= 0 && u_isUWhiteSpace(c);
}

// The text up to the first of the given separators, or all of it.
std::string_view cut_before_any(std::string_view text, std::string_view separators)
{
    return text.substr(0, text.find_first_of(separators));
}

bool is_blank(const std::optional<std::string>& value)
{
    return !value.has_value() || trim_white_space(*value).empty();
}

}  // namespace

LocaleEnv read_locale_env()
{
    return LocaleEnv {
        signin::read_env_utf8("LANGUAGE"),
        signin::read_env_utf8("LC_ALL"),
        signin::read_env_utf8("LC_MESSAGES"),
        signin::read_env_utf8("LANG"),
    };
}

std::string_view trim_white_space(std::string_view text)
{
    int32_t start = 0;
    while (start < static_cast<int32_t>(text.size())) {
        int32_t next = start;
        if (!white_space_at(text, next))
            break;
        start = next;
    }
    int32_t end = static_cast<int32_t>(text.size());
    while (end > start) {
        int32_t prev = end;
        if (!white_space_before(text, prev))
            break;
        end = prev;
    }
    return text.substr(start, end - start);
}

bool is_persian_locale(std::string_view text)
{
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty())
        return false;
    std::string code(cut_before_any(trimmed, "-.@_"));
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 5> persian_codes { "fa", "fas", "per", "pes", "prs" };
    for (std::string_view persian : persian_codes) {
        if (code == persian)
            return true;
    }
    return false;
}

std::string localized_title(const LocaleEnv& env)
{
    // A blank LC_ALL must not hide LC_MESSAGES or LANG, so the first
    // non-blank one of the three is the locale.
    std::string_view locale;
    for (const auto* value : { &env.lc_all, &env.lc_messages, &env.lang }) {
        if (!is_blank(*value)) {
            locale = trim_white_space(**value);
            break;
        }
    }
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return ENGLISH_TITLE;

    std::string_view candidate = locale;
    if (!is_blank(env.language)) {
        std::string_view rest = trim_white_space(*env.language);
        while (true) {
            const size_t colon = rest.find(':');
            const std::string_view piece = trim_white_space(rest.substr(0, colon));
            if (!piece.empty()) {
                candidate = piece;
                break;
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return is_persian_locale(candidate) ? PERSIAN_TITLE : ENGLISH_TITLE;
}

std::string localized_title()
{
    return localized_title(read_locale_env());
}

std::string boot_language(const LocaleEnv& env)
{
    for (const auto* value : { &env.lc_all, &env.lc_messages, &env.lang }) {
        if (!value->has_value())
            continue;
        const std::string_view cut = cut_before_any(**value, "_.-@");
        // Lower-casing never drops a code point, so a result of two bytes
        // comes from at most two code points (eight bytes); longer parts can
        // be passed over without converting them.
        if (cut.empty() || cut.size() > 16)
            continue;

        UErrorCode status = U_ZERO_ERROR;
        std::array<UChar, 64> wide {};
        int32_t wide_len = 0;
        u_strFromUTF8(wide.data(), wide.size(), &wide_len, cut.data(), static_cast<int32_t>(cut.size()), &status);
        if (U_FAILURE(status))
            continue;
        // The root locale ("") keeps the mapping independent of the user's
        // language: a Turkish locale must not change how "I" lower-cases.
        std::array<UChar, 64> lower {};
        const int32_t lower_len = u_strToLower(lower.data(), lower.size(), wide.data(), wide_len, "", &status);
        if (U_FAILURE(status))
            continue;
        std::array<char, 256> utf8 {};
        int32_t utf8_len = 0;
        u_strToUTF8(utf8.data(), utf8.size(), &utf8_len, lower.data(), lower_len, &status);
        if (U_FAILURE(status))
            continue;
        if (utf8_len == 2)
            return std::string(utf8.data(), 2);
    }
    return {};
}

std::string boot_language()
{
    return boot_language(read_locale_env());
}

}  // namespace shell

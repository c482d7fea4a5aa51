// Runs every case of the shared web-platform-tests URL table through
// parse(): failures must fail, every other case must give each component.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url_test_data.h"
#include "weburl/url.h"

namespace {

// Both keys must exist, because operator[] on a const json object has undefined behaviour for a
// missing key. A null base is fine and is left out of the text.
std::string describe(const nlohmann::json& c) {
    std::string s = "input <" + c["input"].get<std::string>() + ">";
    if (c["base"].is_string()) s += " base <" + c["base"].get<std::string>() + ">";
    return s;
}

// Returns the mismatches of one case, empty when it passes.
std::string check_case(const nlohmann::json& c) {
    const std::string input = c["input"].get<std::string>();
    std::optional<weburl::Url> base;
    if (c["base"].is_string()) {
        auto parsed_base = weburl::parse(c["base"].get<std::string>());
        if (!parsed_base.has_value()) {
            // When the base itself is invalid nothing can be resolved against it, so a case marked
            // as a failure has already been met.
            return c.value("failure", false) ? "" : "base failed to parse";
        }
        base = *parsed_base;
    }
    const auto url = base.has_value() ? weburl::parse(input, *base) : weburl::parse(input);
    if (c.value("failure", false)) {
        return url.has_value() ? "parsed as <" + std::string(url->href()) + "> but must fail" : "";
    }
    if (!url.has_value()) return "failed with " + std::string(weburl::to_string(url.error()));
    std::string mismatches;
    // Collects differences instead of stopping at the first, so one run shows every component that
    // is wrong. A key the case does not give is skipped, not treated as empty.
    auto compare = [&](const char* key, std::string_view actual) {
        if (!c.contains(key)) return;
        const std::string expected = c[key].get<std::string>();
        if (expected != actual) {
            mismatches += std::string(key) + ": expected <" + expected + "> got <" + std::string(actual) + ">; ";
        }
    };
    compare("href", url->href());
    // The outer check avoids calling origin() at all for a case without that key; compare alone
    // would skip only after the call.
    if (c.contains("origin")) compare("origin", url->origin());
    compare("protocol", url->protocol());
    compare("username", url->username());
    compare("password", url->password());
    compare("host", url->host());
    compare("hostname", url->hostname());
    compare("port", url->port());
    compare("pathname", url->pathname());
    compare("search", url->search());
    compare("hash", url->hash());

    // A serialisation parses back to the same URL, whatever base it came
    // from; this catches offsets that do not match the href.
    const auto again = weburl::parse(url->href());
    // Returns before again is dereferenced, keeping the mismatches found so far in front of the
    // message.
    if (!again.has_value()) return mismatches + "href does not parse again";
    auto same = [&](const char* key, std::string_view first, std::string_view second) {
        if (first != second) {
            mismatches += std::string("reparsed ") + key + ": <" + std::string(second) + "> not <" +
                          std::string(first) + ">; ";
        }
    };
    same("href", url->href(), again->href());
    same("username", url->username(), again->username());
    same("password", url->password(), again->password());
    same("host", url->host(), again->host());
    same("pathname", url->pathname(), again->pathname());
    same("search", url->search(), again->search());
    same("hash", url->hash(), again->hash());
    return mismatches;
}

TEST(Conformance, UrlTestData) {
    const auto loaded = weburl_test::load_url_test_data(KELMO_URLTESTDATA);
    // Only a file that cannot be opened skips the test. One that opens but holds malformed JSON
    // makes the loader throw, which counts as a failure. The macro must expand to a string
    // literal, since it is joined to the message.
    if (!loaded.has_value()) GTEST_SKIP() << "conformance table not found at " KELMO_URLTESTDATA;
    const nlohmann::json& table = *loaded;
    ASSERT_TRUE(table.is_array());

    size_t cases = 0;
    for (const auto& c : table) {
        // The table also holds comment strings between its cases; they are neither run nor
        // counted.
        if (!c.is_object()) continue;
        ++cases;
        SCOPED_TRACE(describe(c));
        // Every case passes with ICU 72's data, so none is exempt.
        EXPECT_EQ(check_case(c), "");
    }
    // Without this floor an empty or cut-down table would pass, as the loop would have little or
    // nothing to check.
    EXPECT_GT(cases, 800u);
}

TEST(Conformance, LoneSurrogateEscapesBecomeReplacementCharacters) {
    struct Case {
        const char* json;
        const char* value;  // UTF-8
    };
    const Case cases[] = {
        {R"("a\uD800b")", "a\xEF\xBF\xBD" "b"},
        {R"("\uDC00")", "\xEF\xBF\xBD"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A"},
        {R"("\\uD800")", "\\uD800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The replacement has to run before parsing, because the JSON parser rejects a lone
        // surrogate escape with an exception.
        const auto parsed = nlohmann::json::parse(weburl_test::replace_lone_surrogates(c.json));
        EXPECT_EQ(parsed.get<std::string>(), c.value);
    }
}

}  // namespace

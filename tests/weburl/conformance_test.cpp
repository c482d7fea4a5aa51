// Runs every case of the shared web-platform-tests URL table through
// parse(): failures must fail, every other case must give each component.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "weburl/url.h"

namespace {

// Cases whose expectations need newer Unicode data than ICU 72 carries,
// keyed by input, with the reason.
const std::map<std::string, std::string> icu_limited = {
};

bool is_surrogate_escape(const std::string& s, size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    const unsigned v = static_cast<unsigned>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
    return v >= lo && v <= hi;
}

// The table holds some lone surrogates as \u escapes, which no UTF-8 string
// can carry. They become U+FFFD, as a browser's UTF-16 to UTF-8 conversion
// would make them; pairs are left alone.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text, i, 2);
            ++i;
            continue;
        }
        if (is_surrogate_escape(text, i, 0xD800, 0xDBFF) && is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
            out.append(text, i, 12);
            i += 11;
        } else if (is_surrogate_escape(text, i, 0xD800, 0xDFFF)) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out.append(text, i, 6);
            i += 5;
        }
    }
    return out;
}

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
    auto compare = [&](const char* key, std::string_view actual) {
        if (!c.contains(key)) return;
        const std::string expected = c[key].get<std::string>();
        if (expected != actual) {
            mismatches += std::string(key) + ": expected <" + expected + "> got <" + std::string(actual) + ">; ";
        }
    };
    compare("href", url->href());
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
    return mismatches;
}

TEST(Conformance, UrlTestData) {
    std::ifstream file(KELMO_URLTESTDATA);
    if (!file.is_open()) GTEST_SKIP() << "conformance table not found at " KELMO_URLTESTDATA;
    std::stringstream text;
    text << file.rdbuf();
    const auto table = nlohmann::json::parse(replace_lone_surrogates(text.str()));
    ASSERT_TRUE(table.is_array());

    size_t cases = 0;
    for (const auto& c : table) {
        if (!c.is_object()) continue;
        ++cases;
        SCOPED_TRACE(describe(c));
        const std::string mismatches = check_case(c);
        const auto limited = icu_limited.find(c["input"].get<std::string>());
        if (limited == icu_limited.end()) {
            EXPECT_EQ(mismatches, "");
        } else if (mismatches.empty()) {
            ADD_FAILURE() << "listed as beyond ICU's Unicode data (" << limited->second << ") but passes";
        }
    }
    EXPECT_GT(cases, 800u);
}

}  // namespace

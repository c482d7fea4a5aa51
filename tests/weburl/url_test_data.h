// Reads the shared web-platform-tests URL table (used by the conformance
// test and the benchmark).
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace weburl_test {

inline bool is_surrogate_escape(const std::string& s, size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    const unsigned v = static_cast<unsigned>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
    return v >= lo && v <= hi;
}

// The table holds some lone surrogates as \u escapes, which no UTF-8 string
// can carry and a strict JSON reader rejects. They become U+FFFD, as a
// browser's UTF-16 to UTF-8 conversion would make them; pairs stay.
inline std::string replace_lone_surrogates(const std::string& text) {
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

// The parsed table, or nothing when the file cannot be opened.
inline std::optional<nlohmann::json> load_url_test_data(const char* path) {
    std::ifstream file(path);
    if (!file.is_open()) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace weburl_test

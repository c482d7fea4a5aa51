// Glob matching shared by the authority's window and host patterns.
#pragma once

#include <cstddef>
#include <string_view>

namespace host::detail {

// Matches text against a glob whose only special character is "*" (any run
// of characters, none included). Greedy with one backtrack point: on a
// mismatch the last "*" takes one more character, so the run is linear in
// practice and never recursive.
inline bool glob_matches(std::string_view glob, std::string_view text)
{
    std::size_t g = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            star_text = t;
        } else if (g < glob.size() && glob[g] == text[t]) {
            ++g;
            ++t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

}  // namespace host::detail

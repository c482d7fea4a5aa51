// Checks of the fuzz targets. A property that does not hold prints what was
// expected and the values involved, then aborts; libFuzzer counts the abort
// as a crash and writes the input to its artifact file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace fuzz {

using Shown = std::pair<const char*, std::string_view>;

// Prints each value as a C string literal, so that control and non-ASCII
// bytes can be read in the report.
inline void show(const Shown& value)
{
    std::fprintf(stderr, "  %s = \"", value.first);
    for (unsigned char c : value.second) {
        if (c == '"' || c == '\\')
            std::fprintf(stderr, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fprintf(stderr, "\" (%zu bytes)\n", value.second.size());
}

[[noreturn]] inline void fail(const char* what, const char* file, int line, std::initializer_list<Shown> values)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    for (const auto& value : values)
        show(value);
    std::abort();
}

}  // namespace fuzz

// FUZZ_CHECK(condition, {{"name", text}, ...}) with the shown values optional.
#define FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                           \
        if (!(cond))                                                               \
            ::fuzz::fail(#cond, __FILE__, __LINE__, {__VA_ARGS__});                \
    } while (0)

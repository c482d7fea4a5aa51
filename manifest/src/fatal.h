// The manifest's one way to fail: the context is built from constants, so a
// failure is a broken build, and no partial context may ever be used.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace manifest::detail {

// Writes the message and a newline to standard error, then aborts.
[[noreturn]] inline void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace manifest::detail

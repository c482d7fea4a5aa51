/*
 * Gives two WebKitGTK environment switches a default value, reading and writing them through the
 * sign-in library's environment functions.
 */
#include "env_defaults.h"

#include <cstdio>
#include <cstdlib>

#include "signin/env.h"

namespace shell {

void set_env_to_one(const char* name)
{
    const auto written = signin::write_env(name, "1");
    if (!written.has_value()) {
        std::fprintf(stderr, "failed to set environment variable %s to \"1\": %s\n", name, written.error().c_str());
        std::abort();
    }
}

void apply_webkit_env_defaults()
{
    for (const char* name : { "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE" }) {
        // A variable set to "0" also counts as set and stays "0".
        if (!signin::read_env(name).has_value())
            set_env_to_one(name);
    }
}

}  // namespace shell

#include "signin/dir.h"

#include <cstdio>

#include "signin/env.h"

namespace signin {

namespace {
bool set_and_not_empty(const std::optional<std::string>& value)
{
    return value.has_value() && !value->empty();
}

// A base directory counts only as an absolute path: a relative one would put
// the sign-in directory under whatever directory each shell was started
// from, and shells started from different places would never meet.
bool usable_base(const std::optional<std::string>& value)
{
    return value.has_value() && value->starts_with('/');
}
}  // namespace

std::uint32_t signin_name_hash(std::string_view bytes)
{
    std::uint32_t h = 0x84222325u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x1B3u;
    }
    return h;
}

std::filesystem::path signin_dir_for(const SigninDirEnv& env)
{
    if (set_and_not_empty(env.signin_dir))
        return std::filesystem::path(*env.signin_dir);
    const std::filesystem::path base = usable_base(env.runtime_dir) ? std::filesystem::path(*env.runtime_dir)
                                       : usable_base(env.tmpdir)      ? std::filesystem::path(*env.tmpdir)
                                                                      : std::filesystem::path("/tmp");
    char name[32];
    std::snprintf(name, sizeof name, "kelmo-signin-%08x", static_cast<unsigned>(signin_name_hash(env.home.value_or(""))));
    return base / name;
}

std::filesystem::path signin_dir()
{
    return signin_dir_for(SigninDirEnv{
        .signin_dir = read_env("KELMO_SIGNIN_DIR"),
        .runtime_dir = read_env("XDG_RUNTIME_DIR"),
        .tmpdir = read_env("TMPDIR"),
        .home = read_env_utf8("HOME"),
    });
}

}  // namespace signin

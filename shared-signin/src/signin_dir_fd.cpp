#include "signin_dir_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "signin/dir.h"
#include "signin/env.h"

namespace signin::detail {

namespace {

// Lexically normal, without a trailing separator, so that "/tmp/" and
// "/tmp" compare equal.
std::filesystem::path normal(const std::filesystem::path& p)
{
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path())
        n = n.parent_path();
    return n;
}

bool same(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return normal(a) == normal(b);
}

}  // namespace

bool in_shared_temp(const std::filesystem::path& dir)
{
    if (auto named = read_env("KELMO_SIGNIN_DIR"); named.has_value() && !named->empty() && same(*named, dir))
        return false;
    const auto parent = normal(dir).parent_path();
    if (auto runtime = read_env("XDG_RUNTIME_DIR"); runtime.has_value() && !runtime->empty() && same(*runtime, parent))
        return false;
    return same(temporary_dir(), parent);
}

tl::expected<UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir)
{
    const bool shared = in_shared_temp(dir);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(dir.c_str(), flags));
    if (fd.get() < 0)
        return tl::unexpected(std::string("cannot open the sign-in directory: ") + std::strerror(errno));
    if (shared) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return tl::unexpected(std::string("cannot inspect the sign-in directory: ") + std::strerror(errno));
        if (st.st_uid != ::geteuid())
            return tl::unexpected(std::string("the sign-in directory belongs to another user"));
    }
    return fd;
}

}  // namespace signin::detail

#include "signin_dir_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace signin::detail {

namespace {

// The base and the last name of a path as the kernel would walk it:
// trailing separators dropped, nothing else rewritten, so that ".." and
// symbolic links in the base keep their meaning.
std::pair<std::string, std::string> split_last(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos)
        return {".", text};
    return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

tl::expected<UniqueFd, std::string> failure(const char* what)
{
    return tl::unexpected(std::string(what) + std::strerror(errno));
}

}  // namespace

tl::expected<UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    const auto [base, name] = split_last(dir.string());
    if (name.empty() || name == "." || name == "..") {
        // The root, or a name that is not an entry of its base: nothing of
        // it was created by anyone under our name.
        UniqueFd fd(::open(dir.c_str(), flags));
        if (fd.get() < 0)
            return failure("cannot open the sign-in directory: ");
        return fd;
    }

    UniqueFd base_fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (base_fd.get() < 0 || ::fstat(base_fd.get(), &st) != 0)
        return failure("cannot open the sign-in directory's base: ");
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();

    UniqueFd fd(::openat(base_fd.get(), name.c_str(), flags | (shared ? O_NOFOLLOW : 0)));
    if (fd.get() < 0)
        return failure("cannot open the sign-in directory: ");
    if (shared) {
        if (::fstat(fd.get(), &st) != 0)
            return failure("cannot inspect the sign-in directory: ");
        if (st.st_uid != ::geteuid())
            return tl::unexpected(std::string("the sign-in directory belongs to another user"));
    }
    return fd;
}

}  // namespace signin::detail

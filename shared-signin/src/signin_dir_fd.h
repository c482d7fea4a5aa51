// Internal: the sign-in directory opened as a descriptor, so that its lock
// and marker files are reached relative to the directory that was checked.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace signin::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// True when `dir` sits directly in the shared temporary directory and was
// not named by KELMO_SIGNIN_DIR or placed under XDG_RUNTIME_DIR: another
// local user may then have created that predictable name first.
bool in_shared_temp(const std::filesystem::path& dir);

// Opens the existing directory. In the shared temporary directory it must
// be the directory itself (no symbolic link is followed) and owned by the
// effective user; elsewhere it is opened as named. Fails with a short
// error text.
tl::expected<UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir);

}  // namespace signin::detail

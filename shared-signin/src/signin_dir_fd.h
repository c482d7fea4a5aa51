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

// Opens the existing directory. The directory it lies in (its base) is
// judged by what it is, whichever variable named it: when others than its
// owner may write to it (by its mode bits, sticky or not) or it does not
// belong to the effective user, someone else may have created the sign-in
// directory's name first, so it must then be the directory itself (no
// symbolic link is followed) and owned by the effective user. In a base of
// the user's own it is opened as named. Never waits on what lies at the
// name. Fails with a short error text.
tl::expected<UniqueFd, std::string> open_signin_dir(const std::filesystem::path& dir);

}  // namespace signin::detail

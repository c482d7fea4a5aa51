#include "update/dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signin/env.h"

namespace shell {

namespace {

tl::unexpected<std::string> os_error(int error)
{
    return tl::unexpected(std::string(std::strerror(error)));
}

// 0 when st describes a directory we may trust, else the errno to report.
int check_directory(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPERM;
    return 0;
}

// A name for a private directory: 96 random bits in hexadecimal after a
// prefix. It ends in a hex digit, so no installer name is ever the same.
tl::expected<std::string, int> random_dir_name()
{
    uint8_t bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(errno);
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string name = "install-";
    for (uint8_t b : bytes) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    return name;
}

// check_directory for an open descriptor, whose stat goes to st.
int check_open_directory(int fd, struct stat& st)
{
    if (::fstat(fd, &st) != 0)
        return errno;
    return check_directory(st);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool write_all(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string temp_root()
{
    // An empty TMPDIR would put the directory under the current working
    // directory; it counts as unset.
    auto value = signin::read_env("TMPDIR");
    if (!value.has_value() || value->empty())
        return "/tmp";
    return *value;
}

std::string update_dir_path(const std::string& root)
{
    std::string path = root;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(UPDATE_DIR_NAME);
    return path;
}

tl::expected<UpdateDir, std::string> UpdateDir::open(const std::string& path, CreateDir create)
{
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno != ENOENT || create == CreateDir::No)
            return os_error(errno);
        std::error_code error;
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, error);
        if (error)
            return tl::unexpected(error.message());
        // Someone may create the name between the lstat and here; the
        // checks below then judge whatever is there.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return os_error(errno);
        if (::lstat(path.c_str(), &before) != 0)
            return os_error(errno);
    }
    if (int error = check_directory(before); error != 0)
        return os_error(error);

    // O_NOFOLLOW and the second check on the open descriptor close the gap
    // between lstat and open: what we keep is what we checked.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return os_error(errno);
    struct stat opened {};
    if (int error = check_open_directory(fd.get(), opened); error != 0)
        return os_error(error);
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return os_error(EPERM);
    return UpdateDir(path, std::move(fd));
}

tl::expected<void, std::string> UpdateDir::create_empty_file(const std::string& name) const
{
    if (::unlinkat(m_fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return os_error(errno);
    return create_file(name, 0666).transform([](UniqueFd) { });
}

tl::expected<UpdateDir, std::string> UpdateDir::create_private_dir() const
{
    std::string name;
    // A name already taken is drawn again; with 96 random bits that only
    // happens when something plants names on purpose.
    for (int attempt = 0;; ++attempt) {
        auto drawn = random_dir_name();
        if (!drawn.has_value())
            return os_error(drawn.error());
        name = std::move(*drawn);
        if (::mkdirat(m_fd.get(), name.c_str(), 0700) == 0)
            break;
        if (errno != EEXIST || attempt == 7)
            return os_error(errno);
    }
    UniqueFd fd(::openat(m_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return os_error(errno);
    // The umask may have taken bits the owner needs to fill the directory.
    if (::fchmod(fd.get(), 0700) != 0)
        return os_error(errno);
    struct stat st {};
    if (int error = check_open_directory(fd.get(), st); error != 0)
        return os_error(error);
    return UpdateDir(m_path + "/" + name, std::move(fd));
}

tl::expected<UniqueFd, std::string> UpdateDir::create_file(const std::string& name, mode_t mode) const
{
    UniqueFd file(::openat(m_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid())
        return os_error(errno);
    return file;
}

tl::expected<UniqueFd, std::string> UpdateDir::open_file(const std::string& name, int flags) const
{
    UniqueFd file(::openat(m_fd.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return os_error(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return os_error(errno);
    // Only a regular file is ever a download.
    if (!S_ISREG(st.st_mode))
        return os_error(EINVAL);
    return file;
}

tl::expected<UniqueFd, std::string> UpdateDir::open_for_append(const std::string& name) const
{
    return open_file(name, O_WRONLY | O_APPEND);
}

tl::expected<UniqueFd, std::string> UpdateDir::open_for_reading(const std::string& name) const
{
    return open_file(name, O_RDONLY);
}

}  // namespace shell

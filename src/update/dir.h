// The download directory of the self-update path, used in a form that a
// local attacker cannot steer.
//
// The directory "kelmo-update" sits under the shared temporary directory,
// a name anyone can predict and plant first. So it is created 0700, and
// before every use it must be a real directory (no symbolic link) owned by
// the effective user and writable by no one else. Files in it are reached
// only through the directory's descriptor and never through a symbolic
// link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <sys/types.h>

#include <tl/expected.hpp>

namespace shell {

inline constexpr char UPDATE_DIR_NAME[] = "kelmo-update";

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Writes all bytes, going on after short writes and interruptions. On
// failure errno tells why; some bytes may have been written.
[[nodiscard]] bool write_all(int fd, const uint8_t* data, size_t length);

// TMPDIR when it is set and not empty, else "/tmp". Read through the
// environment lock.
std::string temp_root();

// root followed by "/kelmo-update".
std::string update_dir_path(const std::string& root);

enum class CreateDir : bool { No, Yes };

// The download directory, checked and open. Errors are the operating
// system's error texts: a symbolic link gives "Too many levels of symbolic
// links", another owner or a mode writable by group or others "Operation
// not permitted".
class UpdateDir {
public:
    // Opens the directory at path after the checks; with CreateDir::Yes a
    // missing directory is made first (its parents as usual, itself 0700).
    [[nodiscard]] static tl::expected<UpdateDir, std::string> open(const std::string& path, CreateDir create);

    // Removes whatever entry has this name, then creates the file afresh
    // and exclusively (mode 0666 before the umask), so the new file is
    // empty and ours. The file is closed again.
    [[nodiscard]] tl::expected<void, std::string> create_empty_file(const std::string& name) const;

    // Makes a new directory inside this one, with a random name that no
    // installer name can take (it has none of their endings) and mode
    // 0700, created exclusively and opened without following a symbolic
    // link; answers it, checked as open() checks.
    [[nodiscard]] tl::expected<UpdateDir, std::string> create_private_dir() const;

    // Creates a new file for writing, exclusively and without following a
    // symbolic link, with the given mode before the umask.
    [[nodiscard]] tl::expected<UniqueFd, std::string> create_file(const std::string& name, mode_t mode) const;

    // Opens an existing regular file of the directory for appending, or
    // for reading, without following a symbolic link.
    [[nodiscard]] tl::expected<UniqueFd, std::string> open_for_append(const std::string& name) const;
    [[nodiscard]] tl::expected<UniqueFd, std::string> open_for_reading(const std::string& name) const;

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

private:
    UpdateDir(std::string path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) { }
    [[nodiscard]] tl::expected<UniqueFd, std::string> open_file(const std::string& name, int flags) const;

    std::string m_path;
    UniqueFd m_fd;
};

}  // namespace shell

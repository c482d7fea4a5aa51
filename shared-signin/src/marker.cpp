#include "signin/marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "signin/clock.h"
#include "signin_dir_fd.h"

namespace signin {

namespace {

constexpr char MARKER_FILE_NAME[] = "signed-out-at";

// Opens the marker without ever waiting: O_NONBLOCK keeps the open of a
// named pipe or a device from blocking, and only a regular file is used, so
// that a pipe, a socket or a directory planted at the name can neither hang
// a reader nor take a write.
detail::UniqueFd open_marker(int dir_fd, int flags)
{
    detail::UniqueFd fd(::openat(dir_fd, MARKER_FILE_NAME, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.reset();
    return fd;
}

std::int64_t read_marker_at(int dir_fd)
{
    const detail::UniqueFd fd = open_marker(dir_fd, O_RDONLY);
    if (fd.get() < 0)
        return 0;
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_signed_out_at(text);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir)
{
    auto dir_fd = detail::open_signin_dir(dir);
    if (!dir_fd.has_value())
        return 0;
    return read_marker_at(dir_fd->get());
}

void write_signed_out_at(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto dir_fd = detail::open_signin_dir(dir);
    if (!dir_fd.has_value())
        return;
    const std::int64_t now = now_ms();
    const std::int64_t stamp = next_signed_out_at(read_marker_at(dir_fd->get()), now);

    // Truncated only once it has proved to be a regular file.
    const detail::UniqueFd fd = open_marker(dir_fd->get(), O_WRONLY | O_CREAT);
    if (fd.get() < 0 || ::ftruncate(fd.get(), 0) != 0)
        return;
    const std::string text = std::to_string(stamp) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace signin

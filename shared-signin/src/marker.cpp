#include "signin/marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "signin/clock.h"
#include "signin_dir_fd.h"

namespace signin {

namespace {

constexpr char MARKER_FILE_NAME[] = "signed-out-at";

std::int64_t read_marker_at(int dir_fd)
{
    detail::UniqueFd fd(::openat(dir_fd, MARKER_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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

    detail::UniqueFd fd(::openat(dir_fd->get(), MARKER_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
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

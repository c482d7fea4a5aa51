#include "signin/lock.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "lock_steps.h"
#include "signin_dir_fd.h"

namespace signin {

namespace detail {

namespace {

LockFileId id_of(const struct stat& st)
{
    return LockFileId{
        .dev = static_cast<std::uint64_t>(st.st_dev),
        .ino = static_cast<std::uint64_t>(st.st_ino),
        .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
    };
}

// A name in the sign-in directory that no other process uses: the process
// id, a counter of this process and a random number.
std::string aside_name()
{
    static std::atomic<unsigned> counter{0};
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint64_t>(realtime_ns());
    return std::string(".device.lock.") + std::to_string(::getpid()) + "." + std::to_string(counter++) + "."
        + std::to_string(random);
}

}  // namespace

std::int64_t realtime_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool is_stale(std::int64_t mtime_ns, std::int64_t now_ns)
{
    constexpr std::int64_t stale_ns = std::chrono::nanoseconds(STALE_LOCK_AGE).count();
    return mtime_ns < now_ns && now_ns - mtime_ns > stale_ns;
}

std::optional<LockFileId> lock_file_id(int dir_fd)
{
    struct stat st {};
    if (::fstatat(dir_fd, LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return id_of(st);
}

Removal remove_lock_if(int dir_fd, const LockFileId& expected, bool require_stale)
{
    const std::string aside = aside_name();
    if (::renameat(dir_fd, LOCK_FILE_NAME, dir_fd, aside.c_str()) != 0)
        return errno == ENOENT ? Removal::Gone : Removal::Kept;

    struct stat st {};
    const bool same = ::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id_of(st) == expected
        && (!require_stale || is_stale(id_of(st).mtime_ns, realtime_ns()));
    if (same) {
        ::unlinkat(dir_fd, aside.c_str(), 0);
        return Removal::Removed;
    }
    // Another process's lock: put it back. link() fails rather than replace
    // a lock file that a third process created while the path was free; the
    // file moved aside is then nobody's lock file any more and goes.
    ::linkat(dir_fd, aside.c_str(), dir_fd, LOCK_FILE_NAME, 0);
    ::unlinkat(dir_fd, aside.c_str(), 0);
    return Removal::Kept;
}

}  // namespace detail

DeviceLock::DeviceLock(std::filesystem::path path, int dir_fd, LockFileId id)
    : m_path(std::move(path))
    , m_armed(true)
    , m_dir_fd(dir_fd)
    , m_id(id)
{
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_armed(std::exchange(other.m_armed, false))
    , m_dir_fd(std::exchange(other.m_dir_fd, -1))
    , m_id(other.m_id)
{
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_armed = std::exchange(other.m_armed, false);
        m_dir_fd = std::exchange(other.m_dir_fd, -1);
        m_id = other.m_id;
    }
    return *this;
}

DeviceLock::~DeviceLock()
{
    release();
}

void DeviceLock::release()
{
    if (m_armed) {
        // Only our own file goes: after STALE_LOCK_AGE another process may
        // have taken the lock over, and its file must stay.
        detail::remove_lock_if(m_dir_fd, m_id, false);
        m_armed = false;
    }
    if (m_dir_fd >= 0) {
        ::close(m_dir_fd);
        m_dir_fd = -1;
    }
}

tl::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait)
{
    auto error = [](std::string text) { return tl::unexpected(LockFailure{LockFailure::Kind::Error, std::move(text)}); };

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return error("cannot create the sign-in directory: " + ec.message());
    auto dir_fd = detail::open_signin_dir(dir);
    if (!dir_fd.has_value())
        return error(dir_fd.error());
    (void)::fchmod(dir_fd->get(), 0700);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int fd = ::openat(dir_fd->get(), detail::LOCK_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // An empty lock file is a valid lock, so a failed write is ignored.
            const std::string pid = std::to_string(::getpid()) + "\n";
            (void)!::write(fd, pid.data(), pid.size());
            struct stat st {};
            const bool known = ::fstat(fd, &st) == 0;
            ::close(fd);
            if (!known) {
                const int saved = errno;
                ::unlinkat(dir_fd->get(), detail::LOCK_FILE_NAME, 0);
                return error(std::string("cannot inspect the lock file: ") + std::strerror(saved));
            }
            return DeviceLock(dir / detail::LOCK_FILE_NAME, dir_fd->release(), detail::id_of(st));
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return error(std::string("cannot create the lock file: ") + std::strerror(errno));

        // A lock file whose time cannot be read (it may have just vanished)
        // or lies in the future is live.
        if (auto id = detail::lock_file_id(dir_fd->get()); id.has_value() && detail::is_stale(id->mtime_ns, detail::realtime_ns())) {
            const auto removal = detail::remove_lock_if(dir_fd->get(), *id, true);
            if (removal != detail::Removal::Kept)
                continue;
        }
        if (std::chrono::steady_clock::now() - start >= wait)
            return tl::unexpected(LockFailure{LockFailure::Kind::TimedOut, {}});
        std::this_thread::sleep_for(LOCK_RETRY_INTERVAL);
    }
}

}  // namespace signin

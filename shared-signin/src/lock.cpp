#include "signin/lock.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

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
        // A directory planted at the lock's name goes too when it is empty.
        ::unlinkat(dir_fd, aside.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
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

namespace {

// The locks this process holds, each with its sign-in directory, so that
// end_device_locks can remove them when the process ends while a holder is
// still at work. One mutex covers the table and the creation of lock files,
// so that no lock is ever created and not yet listed when the table is
// emptied.
struct HeldLocks {
    std::mutex mutex;
    std::map<std::uint64_t, std::pair<int, LockFileId>> locks;  // token -> (directory, lock file)
    std::uint64_t next_token = 1;
    bool ended = false;
};

HeldLocks& held_locks()
{
    static HeldLocks* held = new HeldLocks;  // lives until exit: holders may release during it
    return *held;
}

}  // namespace

DeviceLock::DeviceLock(std::filesystem::path path, std::uint64_t token, LockFileId id)
    : m_path(std::move(path))
    , m_token(token)
    , m_id(id)
{
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_token(std::exchange(other.m_token, 0))
    , m_id(other.m_id)
{
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_token = std::exchange(other.m_token, 0);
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
    if (m_token != 0) {
        HeldLocks& held = held_locks();
        std::lock_guard guard(held.mutex);
        // Gone from the table when end_device_locks has removed it already.
        if (auto it = held.locks.find(m_token); it != held.locks.end()) {
            // Only our own file goes: after STALE_LOCK_AGE another process
            // may have taken the lock over, and its file must stay.
            detail::remove_lock_if(it->second.first, it->second.second, false);
            ::close(it->second.first);
            held.locks.erase(it);
        }
        m_token = 0;
    }
}

void end_device_locks()
{
    HeldLocks& held = held_locks();
    std::lock_guard guard(held.mutex);
    held.ended = true;
    for (const auto& [token, lock] : held.locks) {
        detail::remove_lock_if(lock.first, lock.second, false);
        ::close(lock.first);
    }
    held.locks.clear();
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
    HeldLocks& held = held_locks();
    for (;;) {
        int created_errno = 0;
        {
            std::lock_guard guard(held.mutex);
            if (held.ended)
                return error("the process is ending");
            // O_EXCL never opens what lies at the name, so a pipe, socket or
            // directory there is an existing lock file and cannot block us.
            const int fd =
                ::openat(dir_fd->get(), detail::LOCK_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            created_errno = errno;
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
                const std::uint64_t token = held.next_token++;
                held.locks.emplace(token, std::pair{dir_fd->release(), detail::id_of(st)});
                return DeviceLock(dir / detail::LOCK_FILE_NAME, token, detail::id_of(st));
            }
        }
        if (created_errno == EINTR)
            continue;
        if (created_errno != EEXIST)
            return error(std::string("cannot create the lock file: ") + std::strerror(created_errno));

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

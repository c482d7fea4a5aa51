// device.lock: the cross-process lock around every change of the shared
// sign-in. Whoever holds it may read, replace or remove the keyring record
// and write the sign-out marker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace signin {

// A lock file whose modification time is more than this in the past is
// taken over.
inline constexpr std::chrono::seconds STALE_LOCK_AGE{20};
// The pause between two attempts on a live lock.
inline constexpr std::chrono::milliseconds LOCK_RETRY_INTERVAL{40};

// What identifies one lock file: device and inode alone do not (a freed
// inode number is soon given to the next file created), so the modification
// time in nanoseconds is compared as well.
struct LockFileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const LockFileId&, const LockFileId&) = default;
};

struct LockFailure {
    enum class Kind {
        TimedOut,  // a live lock was still held when the wait had passed
        Error,     // the directory or the lock file cannot be used at all
    };
    Kind kind;
    // The system's error text for Kind::Error; empty for TimedOut.
    std::string message;
};

// A held lock. Move-only; releases on destruction when not released before.
// Releasing removes the lock file only when it is still the file this guard
// created, so a holder that was taken over (after STALE_LOCK_AGE) never
// removes its successor's lock.
class DeviceLock {
public:
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    // Removes the lock file once; later calls do nothing. Failures are
    // ignored.
    void release();

    const std::filesystem::path& path() const { return m_path; }
    bool armed() const { return m_token != 0; }
    // The identity of the lock file this guard created.
    const LockFileId& file_id() const { return m_id; }

private:
    friend tl::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path&, std::chrono::milliseconds);
    DeviceLock(std::filesystem::path path, std::uint64_t token, LockFileId id);

    std::filesystem::path m_path;
    // The lock's entry in the process's table of held locks, which keeps the
    // sign-in directory open; 0 once released.
    std::uint64_t m_token = 0;
    LockFileId m_id;
};

// Takes device.lock in `dir`, creating the directory (mode 0700) when
// needed. Makes its first attempt at once and then one every
// LOCK_RETRY_INTERVAL while the lock is live; gives TimedOut on the first
// live attempt that ends `wait` or later after the start. A stale lock is
// taken over at once. A directory or lock file that cannot be used at all
// gives Error at once. When the directory it lies in may be written by
// others than its owner, or is not the effective user's, the sign-in
// directory must be a real directory owned by the effective user, else
// Error. Whatever lies at the lock's name (a pipe, a socket, a directory)
// counts as a lock file and is never opened. Blocks the calling thread; any
// thread may call it.
[[nodiscard]] tl::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait);

// For the end of the process: removes every lock file this process still
// holds, each only when it is still the file its guard created, and makes
// every later acquire_device_lock fail at once with Error. The guards stay
// valid; releasing them then does nothing. Any thread may call it, but not
// from a signal handler.
void end_device_locks();

}  // namespace signin

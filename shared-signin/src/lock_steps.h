// Internal steps of device.lock, declared here so that tests can stage the
// interleavings of several processes.
#pragma once

#include <cstdint>
#include <optional>

#include "signin/lock.h"

namespace signin::detail {

inline constexpr char LOCK_FILE_NAME[] = "device.lock";

// The wall clock in nanoseconds since the epoch.
std::int64_t realtime_ns();

// Whether a lock file modified at `mtime_ns` is stale at `now_ns`: it lies in
// the past and more than STALE_LOCK_AGE before now.
bool is_stale(std::int64_t mtime_ns, std::int64_t now_ns);

// The identity of device.lock in the directory, without following a
// symbolic link; nothing when it is missing or cannot be inspected.
std::optional<LockFileId> lock_file_id(int dir_fd);

enum class Removal {
    Removed,  // the file was the expected one and is gone
    Gone,     // there was no lock file any more
    Kept,     // the lock file is another one (or cannot be moved); it stays
};

// Removes device.lock only when it is the file `expected` (and, with
// `require_stale`, still stale). The file is first moved aside under a name
// of its own, so that the check and the removal concern one file; when it
// proves to be another one it is linked back, which never replaces a lock
// file created in the meantime.
Removal remove_lock_if(int dir_fd, const LockFileId& expected, bool require_stale);

}  // namespace signin::detail

// The wall clock as the shared record and the sign-out marker count it.
#pragma once

#include <cstdint>
#include <ctime>

namespace signin {

// Milliseconds since the Unix epoch: whole seconds times 1000 plus the
// nanoseconds divided by 1,000,000, the remainder dropped. A clock that
// stands before the epoch gives 0.
std::int64_t now_ms();

// The same rule applied to one reading of the clock.
std::int64_t ms_since_epoch(const timespec& t);

}  // namespace signin

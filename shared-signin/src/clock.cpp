#include "signin/clock.h"

namespace signin {

std::int64_t ms_since_epoch(const timespec& t)
{
    if (t.tv_sec < 0)
        return 0;
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec) / 1'000'000;
}

std::int64_t now_ms()
{
    timespec t{};
    if (clock_gettime(CLOCK_REALTIME, &t) != 0)
        return 0;
    return ms_since_epoch(t);
}

}  // namespace signin

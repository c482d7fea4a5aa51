// The progress of an update download as the page sees it.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

inline constexpr char UPDATE_PROGRESS_EVENT[] = "kelmo://update-progress";

struct UpdateProgress {
    uint64_t received = 0;
    uint64_t total = 0;
    int32_t percent = -1;
};

// -1 when total is 0; else written / total * 100 in double precision,
// rounded half away from zero and capped at 100.
int32_t progress_percent(uint64_t written, uint64_t total);

// The event's payload, compact, members in this order:
// {"received":1048576,"total":4194304,"percent":25}
std::string progress_payload(const UpdateProgress& progress);

}  // namespace shell

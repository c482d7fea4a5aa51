#include "update/progress.h"

#include <cmath>

namespace shell {

int32_t progress_percent(uint64_t written, uint64_t total)
{
    if (total == 0)
        return -1;
    const double percent = std::round(static_cast<double>(written) / static_cast<double>(total) * 100.0);
    // written may grow past total; anything above 100 (however large)
    // is capped before the conversion, which would otherwise overflow.
    if (percent >= 100.0)
        return 100;
    return static_cast<int32_t>(percent);
}

std::string progress_payload(const UpdateProgress& progress)
{
    return "{\"received\":" + std::to_string(progress.received) + ",\"total\":" + std::to_string(progress.total)
        + ",\"percent\":" + std::to_string(progress.percent) + "}";
}

}  // namespace shell

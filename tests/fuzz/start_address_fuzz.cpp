// The start-address rule on any first argument: the result is the argument
// itself only when it parses as an https URL on the panel's host, and the
// built-in panel address otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "start_address.h"
#include "weburl/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string argument(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = {"kelmo-dravik", argument, "ignored"};
    const std::string chosen = shell::choose_start_address(args);

    static const auto panel = weburl::parse(shell::PANEL_ADDRESS);
    FUZZ_CHECK(panel.has_value());
    const auto url = weburl::parse(argument);
    const bool taken = url.has_value() && url->scheme() == "https" && url->hostname() == panel->hostname();
    FUZZ_CHECK(chosen == (taken ? argument : std::string(shell::PANEL_ADDRESS)), {"argument", argument},
               {"chosen", chosen});
    return 0;
}

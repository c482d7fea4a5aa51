#include "start_address.h"

#include "weburl/url.h"

namespace shell {

std::string choose_start_address(std::span<const std::string> args)
{
    const std::string panel_copy(PANEL_ADDRESS);
    if (args.size() < 2)
        return panel_copy;
    const std::string& candidate = args[1];
    const auto parsed = weburl::parse(candidate);
    const auto panel = weburl::parse(PANEL_ADDRESS);
    if (!parsed.has_value() || !panel.has_value())
        return panel_copy;
    if (parsed->scheme() != "https" || !parsed->has_host())
        return panel_copy;
    if (parsed->hostname() != panel->hostname())
        return panel_copy;
    // The address is handed on as typed, not as the parser rewrote it.
    return candidate;
}

}  // namespace shell

/*
 * Decides whether a call comes from the shell's own page: the window's address, the calling
 * frame's origin and the window's label must all pass.
 */
#include "own_page.h"

#include "start_address.h"
#include "weburl/url.h"

namespace shell {

namespace {

// True when the address parses, is https and names the panel host.
bool https_on_panel_host(std::string_view address, const weburl::Url& panel)
{
    auto parsed = weburl::parse(address);
    return parsed.has_value() && parsed->scheme() == "https" && parsed->has_host() &&
           parsed->hostname() == panel.hostname();
}

}  // namespace

bool is_own_page(const host::WindowHandle& window, std::string_view caller_origin)
{
    // Parsed like the other two addresses, so that host names compare in one normal form.
    auto panel = weburl::parse(PANEL_ADDRESS);
    if (!panel.has_value()) {
        return false;
    }
    auto current = window.url();
    if (!current.has_value() || !https_on_panel_host(*current, *panel)) {
        return false;
    }
    if (!https_on_panel_host(caller_origin, *panel)) {
        return false;
    }
    // Another window showing the same panel page is still refused.
    return window.label() == "main";
}

}  // namespace shell

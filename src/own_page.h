// Whether a call comes from the shell's own page, the check that the gate,
// readiness and sign-in commands make before they act.
#pragma once

#include <string_view>

#include "host/window.h"

namespace shell {

// Whether the caller is the shell's own page: the window labelled "main"
// whose current address is https on the panel host, and the calling frame's
// origin, as the channel reports it, https on the panel host too. The
// webview's address alone would race navigations: it names the next page
// while the old one still runs. Never fails; every failure reads as false.
bool is_own_page(const host::WindowHandle& window, std::string_view caller_origin);

}  // namespace shell

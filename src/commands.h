// The page commands of the shell: the router, the own-page check, and the
// gate, readiness and second-shell commands.
#pragma once

#include <string_view>

#include "host/call.h"
#include "host/window.h"

namespace shell {

// The application's one page-command handler; the framework calls it on the
// main thread for every admitted call with a bare key. True when it took
// the call (answered now or later), false to give it back, which the
// framework answers with its command-not-found error.
bool command_handler(host::Call& call);

// Whether the caller is the shell's own page: the window labelled "main"
// whose current address is https on the panel host, and the calling frame's
// origin, as the channel reports it, https on the panel host too. The
// webview's address alone would race navigations: it names the next page
// while the old one still runs. Never fails; every failure reads as false.
bool is_own_page(const host::WindowHandle& window, std::string_view caller_origin);

}  // namespace shell

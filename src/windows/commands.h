// The window commands of the page: kelmo_window_ctl, which changes the
// calling window, and kelmo_open_window, which opens or raises a second
// window on the panel host. Both run as detached tasks on the application's
// task pool and reach the windows through the host's window requests.
#pragma once

#include <string>

#include "host/call.h"

namespace shell {

// Move the call into a new detached task and return at once; the task reads
// the arguments and answers the call when it ends. Main thread (the
// command handler).
void spawn_window_ctl(host::Call& call);
void spawn_open_window(host::Call& call);

// The one initialisation script of every second window: __KL_PANEL_URL set
// to the panel address in the URL parser's normal form, quoted as a script
// literal, then the page script. The same for every such window.
std::string window_init_script();

}  // namespace shell

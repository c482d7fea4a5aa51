// The page commands of the shell: the router, and the gate, readiness and
// second-shell commands.
#pragma once

#include "host/call.h"

namespace shell {

// The application's one page-command handler; the framework calls it on the
// main thread for every admitted call with a bare key. True when it took
// the call (answered now or later), false to give it back, which the
// framework answers with its command-not-found error.
bool command_handler(host::Call& call);

}  // namespace shell

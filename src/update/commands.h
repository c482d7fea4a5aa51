// The page commands of the self-update path over the application's one
// UpdateSlot: begin, chunk and install. Each reads its arguments from the
// call and answers it; install answers once the installer has been verified
// and started, or refused.
#pragma once

#include "host/call.h"

namespace shell {

// Arguments: filename (required text), total (optional unsigned 64-bit).
// Answers the download file's path.
void update_begin_command(host::Call& call);

// Arguments: data (required text, base64). Appends the decoded bytes,
// sends the progress event to every webview and the application's
// listeners, and answers the new number of bytes written.
void update_chunk_command(host::Call& call);

// Checks the download on the main thread, then fetches its signature and
// makes a private copy of the download verified against it on the blocking
// pool so that the windows stay responsive, and back on the main thread
// starts that copy and asks the application to exit 900 ms later. Answers
// the copy's path.
void update_install_command(host::Call& call);

}  // namespace shell

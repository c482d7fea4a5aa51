// The three speech page commands as the command handler runs them: each
// reads its arguments from the call, runs its body from speech.h and
// answers. Main thread only.
#pragma once

#include "host/call.h"

namespace shell {

// Answers true or false; the first call's answer holds for the process.
void tts_available_command(host::Call& call);
// Reads text (required), lang (optional text) and rate (optional number),
// in that order; the first argument that fails is the answer. Then speaks
// and answers null, or the speech error.
void tts_speak_command(host::Call& call);
// Cancels speech in progress; always answers null.
void tts_stop_command(host::Call& call);

}  // namespace shell

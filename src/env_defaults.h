// Environment defaults of the webview engine, set at start-up.
#pragma once

namespace shell {

// Sets the variable to "1" under the environment lock, replacing any value.
// A refusal of the operating system is a fatal stop: the variable, the
// value and the system's error go to standard error, then abort.
void set_env_to_one(const char* name);

// WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE, are
// set to "1" each only when not set at all; a set variable keeps its value,
// empty or not. Call before the webview engine starts.
void apply_webkit_env_defaults();

}  // namespace shell

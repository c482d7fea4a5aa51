// The setup step: everything that makes up the running shell's main window.
#pragma once

#include <string>
#include <string_view>

#include "host/app.h"

namespace shell {

// The title and the start address, handed from the entry to the setup step.
struct SetupCapture {
    std::string title;
    std::string start_url;
};

// The main window's one initialisation script: the two page globals
// __KL_PANEL_URL and __KL_BOOT_LANG, quoted as script literals, then the
// page script.
std::string main_init_script(std::string_view start_url, std::string_view boot_language);

// Runs once on the main thread when the application is ready: registers the
// update slot, runs the start-up hand-off, builds the main window with its
// webview settings and permission policy. Gives the window builder's error
// when the main window cannot be created.
[[nodiscard]] host::Result<void> app_setup(host::AppHandle& app, SetupCapture capture);

}  // namespace shell

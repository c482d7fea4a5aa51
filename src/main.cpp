// kelmo-dravik: the program entry. It reads the arguments and the locale,
// chooses the start address and the title, and hands them to the window
// module, which it loads only now: this executable links no GTK or
// WebKitGTK library of its own.
#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "env_defaults.h"
#include "locale_rules.h"
#include "manifest/identity.h"
#include "signin/modes.h"
#include "start_address.h"
#include "window_module.h"

namespace {

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// The module is looked for beside the executable (the build tree), then in
// the private library folder it is installed into. Only these two places
// are tried: a search path from the environment would let another library
// stand in for ours.
std::filesystem::path find_window_module()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        fatal("kelmo-dravik: cannot find the own executable through /proc/self/exe: " + error.message());
    }
    const std::filesystem::path dir = self.parent_path();
    const std::filesystem::path beside = dir / KELMO_WINDOW_MODULE_FILE;
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    return (dir / KELMO_WINDOW_MODULE_RELATIVE_DIR / KELMO_WINDOW_MODULE_FILE).lexically_normal();
}

int run_window_module(const std::string& title, const std::string& start_url)
{
    const std::filesystem::path module = find_window_module();
    // Bound lazily, as the dynamic linker binds a program that links these
    // libraries itself, so that the start pays for no binding such a program
    // would not do. The module is linked with --no-undefined, so every
    // symbol it needs is known to exist in the libraries it was built with.
    void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        fatal("kelmo-dravik: cannot load the window module " + module.string() + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<KelmoWindowMain>(dlsym(handle, KELMO_WINDOW_MAIN_SYMBOL));
    if (entry == nullptr) {
        fatal("kelmo-dravik: the window module " + module.string() + " has no entry point " +
              KELMO_WINDOW_MAIN_SYMBOL);
    }
    const KelmoSetupCapture capture{title.data(), title.size(), start_url.data(), start_url.size()};
    // The module stays loaded until the process ends: its threads and
    // handlers may still run during exit.
    return entry(&capture);
}

}  // namespace

int main(int argc, char** argv)
{
    // The program's name is the application's identifier from the first
    // line on: GLib's messages carry it, and GTK, which keeps a name that is
    // already set, gives it to every window as the Wayland application id
    // and the X11 WM_CLASS, the name of the desktop entry that the desktop
    // ties the windows to.
    g_set_prgname(manifest::APP_IDENTIFIER);

    std::vector<std::string> args(argv, argv + argc);

    // MODE SCAN. The sign-in command-line modes ("--kelmo-signin-state",
    // "--kelmo-signout") are looked for here, over the whole argument list,
    // before anything below runs; each mode prints its line and ends the
    // process without setting an environment default or loading the window
    // module.
    switch (shell::scan_signin_mode(args)) {
    case shell::SigninMode::State:
        shell::print_signin_state();
    case shell::SigninMode::Signout:
        shell::signout_from_cli();
    case shell::SigninMode::None:
        break;
    }

    // Read by WebKitGTK when its engine starts, so set before the module
    // loads it.
    shell::apply_webkit_env_defaults();

    const std::string start_url = shell::choose_start_address(args);
    const std::string title = shell::localized_title();
    return run_window_module(title, start_url);
}

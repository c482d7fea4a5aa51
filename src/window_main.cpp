// The window module's entry: the application built from the manifest, with
// the shell's command handler and setup step, run on the main thread.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_setup.h"
#include "commands.h"
#include "host/app.h"
#include "manifest/manifest.h"
#include "signin/lock.h"
#include "signin/signals.h"
#include "window_module.h"

extern "C" __attribute__((visibility("default"))) int kelmo_window_main(const KelmoSetupCapture* capture)
{
    shell::SetupCapture setup{std::string(capture->title, capture->title_size),
                              std::string(capture->start_url, capture->start_url_size)};
    // Until the setup step has run (the start-up hand-off holds device.lock
    // on the main thread, before any window exists) a signal removes the
    // lock and ends the process; from then on it ends the shell like a
    // closed window does.
    shell::watch_end_signals();

    host::AppBuilder builder;
    builder.command_handler(shell::command_handler);
    builder.setup([setup = std::move(setup)](host::AppHandle& app) mutable {
        auto done = shell::app_setup(app, std::move(setup));
        shell::on_end_signal([app] { app.exit(0); });
        return done;
    });

    host::AppContext context = manifest::build_on_manifest_thread(manifest::make_asset_table());
    auto app = builder.build(std::move(context));
    if (!app.has_value()) {
        std::fprintf(stderr, "error while running kelmo desktop shell: %s\n", app.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    const int code = app->run();
    // A worker may still hold device.lock; the process ends now, so its lock
    // goes with it.
    shell::on_end_signal(nullptr);
    signin::end_device_locks();
    return code;
}

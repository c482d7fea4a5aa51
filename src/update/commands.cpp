#include "update/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <kelmo/build_config.h>

#include "host/app.h"
#include "host/main_loop.h"
#include "signin/net.h"
#include "update/dir.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/progress.h"
#include "update/slot.h"

namespace shell {

namespace {

// The managed slot, named in the framework's error when it is missing.
constexpr char SLOT_ARGUMENT[] = "slot";

// An install between its checks on the main thread and its start there.
struct InstallJob {
    host::Call call;
    host::AppHandle app;
    PendingInstall pending;
};

// Step 5 of an install, on a blocking thread: the installer's signature from
// the service, then the private copy of the download, checked against it
// and the trusted keys as it is made. A signature the service does not give
// (no such file, an error status, no answer) is a missing signature.
tl::expected<VerifiedInstaller, std::string> verify_pending(const PendingInstall& pending)
{
    auto client = signin::http_client();
    std::optional<std::string> signature;
    if (auto fetched = signin::fetch_update_signature(client, pending.name); fetched.has_value())
        signature = std::move(*fetched);
    return verify_pending_install(pending, signature, kelmo::config::UPDATE_PUBLIC_KEYS);
}

// Steps 6 to 9, back on the main thread.
void finish_install(InstallJob& job, const tl::expected<VerifiedInstaller, std::string>& verified)
{
    if (!verified.has_value()) {
        job.call.fail(verified.error());
        return;
    }
    auto started = start_verified_install(*verified, [app = job.app] { app.exit(0); });
    if (!started.has_value()) {
        job.call.fail(started.error());
        return;
    }
    job.call.answer(*started);
}

}  // namespace

void update_begin_command(host::Call& call)
{
    auto slot = call.state<UpdateSlot>(SLOT_ARGUMENT);
    if (!slot.has_value()) {
        call.fail(slot.error());
        return;
    }
    auto filename = call.required_text("filename");
    if (!filename.has_value()) {
        call.fail(filename.error());
        return;
    }
    auto total = call.optional_u64("total");
    if (!total.has_value()) {
        call.fail(total.error());
        return;
    }
    auto path = update_begin(**slot, temp_root(), *filename, *total);
    if (!path.has_value()) {
        call.fail(path.error());
        return;
    }
    call.answer(*path);
}

void update_chunk_command(host::Call& call)
{
    const host::AppHandle app = call.app();
    auto slot = call.state<UpdateSlot>(SLOT_ARGUMENT);
    if (!slot.has_value()) {
        call.fail(slot.error());
        return;
    }
    // A chunk is large: it is read where the call holds it.
    auto data = call.required_text_view("data");
    if (!data.has_value()) {
        call.fail(data.error());
        return;
    }
    auto progress = update_chunk(**slot, *data);
    if (!progress.has_value()) {
        call.fail(progress.error());
        return;
    }
    // The page's download goes on whether or not the event reaches anyone.
    const auto payload = nlohmann::ordered_json::parse(progress_payload(*progress));
    (void)app.emit_ordered(UPDATE_PROGRESS_EVENT, payload);
    call.answer(progress->received);
}

void update_install_command(host::Call& call)
{
    host::AppHandle app = call.app();
    auto slot = call.state<UpdateSlot>(SLOT_ARGUMENT);
    if (!slot.has_value()) {
        call.fail(slot.error());
        return;
    }
    auto pending = prepare_install(**slot);
    if (!pending.has_value()) {
        call.fail(pending.error());
        return;
    }

    // The job owns the call and the open download until the install is
    // answered.
    // A job the pool drops at shutdown, or whose result cannot reach the
    // main loop any more, is destroyed with its call unanswered, which
    // answers the page with the framework's error; nothing is started.
    auto job = std::make_shared<InstallJob>(InstallJob { std::move(call), app, std::move(*pending) });
    app.blocking().submit(
        [job] {
            auto verified = verify_pending(job->pending);
            (void)host::post_to_main([job, verified = std::move(verified)] { finish_install(*job, verified); });
        },
        [] { });
}

}  // namespace shell

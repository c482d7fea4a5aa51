#include "signin/commands.h"

#include <array>
#include <utility>

#include "host/app.h"
#include "own_page.h"
#include "signin/dir.h"
#include "signin/marker.h"
#include "start_address.h"
#include "weburl/url.h"

namespace shell {

namespace {

enum class Share { Mint, Adopt };

// A worker's outcome as the page sees it, or "worker" when the pool dropped
// the job before it ran (the runtime shutting down).
template <class Done>
CommandOutcome outcome_of(Done done)
{
    if (!done.has_value()) {
        return tl::unexpected(std::string("worker"));
    }
    if (!done->has_value()) {
        return tl::unexpected(std::string(done->error().word()));
    }
    return **done;
}

void answer(host::Call& call, const CommandOutcome& outcome)
{
    if (outcome.has_value()) {
        call.answer(*outcome);
    } else {
        call.fail(outcome.error());
    }
}

struct ShareJob {
    Share kind;
    std::filesystem::path dir;
    std::string argument;
    SigninOutcome operator()()
    {
        return kind == Share::Mint ? mint_worker(std::move(dir), std::move(argument))
                                   : adopt_worker(std::move(dir), std::move(argument));
    }
};

// The call's own tests (window, argument, own page, switch) have passed in
// the handler; only the pool work and the answer are left.
host::Task share_task(host::Call call, ShareJob job, host::BlockingPool& pool)
{
    auto done = co_await pool.run(std::move(job));
    answer(call, outcome_of(std::move(done)));
}

host::Task forget_task(host::Call call, host::BlockingPool& pool)
{
    CommandOutcome outcome = co_await forget_shared(pool);
    answer(call, outcome);
}

host::Task forget_here_task(host::Call call, host::WindowHandle window, host::BlockingPool& pool)
{
    CommandOutcome outcome = co_await forget_shared(pool);
    if (outcome.has_value()) {
        // This shell's own sign-out wrote the marker a moment ago; taking its
        // stamp now keeps the watcher and the focus check from reacting to
        // it a second time.
        signin::last_seen_signout.exchange(signin::read_signed_out_at(signin::signin_dir()));
        log_signin("forget: this app clears its cookies now");
        // Both requests are posted to the event loop in this order; their
        // failures change nothing of the answer.
        (void)window.clear_all_browsing_data();
        if (auto panel = weburl::parse(PANEL_ADDRESS); panel.has_value()) {
            (void)window.navigate(std::string(panel->href()));
        }
    }
    answer(call, outcome);
}

// Whether the calling window is the shell's own page; answers the call with
// the framework's error or "no" when it is not.
std::optional<host::WindowHandle> own_page_window(host::Call& call)
{
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        return std::nullopt;
    }
    if (!is_own_page(*window, call.origin())) {
        call.fail("no");
        return std::nullopt;
    }
    return std::move(*window);
}

void signin_state(host::Call& call)
{
    if (!own_page_window(call).has_value()) {
        return;
    }
    bool signed_in = false;
    if (signin::shared_signin_enabled()) {
        // A keyring error and a stored text that is no record both read as
        // signed out; the page never sees why.
        signin::SigninContext context(signin::signin_dir());
        auto loaded = context.vault.load();
        signed_in = loaded.has_value() && loaded->has_value();
    }
    call.answer(nlohmann::json{{"signed_in", signed_in}});
}

void signin_share(host::Call& call, Share kind)
{
    // The window and the argument come first: their errors are the
    // framework's own and precede the own-page test.
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        return;
    }
    auto argument = call.required_text(kind == Share::Mint ? "access" : "ticket");
    if (!argument.has_value()) {
        call.fail(argument.error());
        return;
    }
    if (!is_own_page(*window, call.origin())) {
        call.fail("no");
        return;
    }
    if (!signin::shared_signin_enabled()) {
        call.answer(false);
        return;
    }
    const host::AppHandle app = call.app();
    ShareJob job{kind, signin::signin_dir(), std::move(*argument)};
    app.spawn(share_task(std::move(call), std::move(job), app.blocking()));
}

void signin_forget_here(host::Call& call)
{
    auto window = own_page_window(call);
    if (!window.has_value()) {
        return;
    }
    const host::AppHandle app = call.app();
    app.spawn(forget_here_task(std::move(call), std::move(*window), app.blocking()));
}

void signin_forget(host::Call& call)
{
    const host::AppHandle app = call.app();
    app.spawn(forget_task(std::move(call), app.blocking()));
}

constexpr std::array<std::string_view, 5> SIGNIN_COMMANDS = {
    "kelmo_signin_state", "kelmo_signin_mint", "kelmo_signin_share", "kelmo_signin_forget",
    "kelmo_signin_forget_here"};

}  // namespace

SigninOutcome ForgetJob::operator()() const
{
    return forget_worker(dir);
}

ForgetShared::ForgetShared(host::BlockingPool& pool)
{
    if (signin::shared_signin_enabled()) {
        m_job.emplace(pool, ForgetJob{signin::signin_dir()});
    }
}

CommandOutcome ForgetShared::await_resume()
{
    if (!m_job.has_value()) {
        return false;
    }
    return outcome_of(m_job->await_resume());
}

bool is_signin_command(std::string_view name)
{
    for (std::string_view command : SIGNIN_COMMANDS) {
        if (command == name) {
            return true;
        }
    }
    return false;
}

void run_signin_command(host::Call& call)
{
    const std::string& name = call.name();
    if (name == "kelmo_signin_state") {
        signin_state(call);
    } else if (name == "kelmo_signin_mint") {
        signin_share(call, Share::Mint);
    } else if (name == "kelmo_signin_share") {
        signin_share(call, Share::Adopt);
    } else if (name == "kelmo_signin_forget") {
        signin_forget(call);
    } else if (name == "kelmo_signin_forget_here") {
        signin_forget_here(call);
    }
}

}  // namespace shell

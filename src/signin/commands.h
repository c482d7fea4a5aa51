// The page commands of the shared sign-in: state, mint, share, forget and
// forget-here.
//
// The command handler calls these on the main thread. kelmo_signin_state
// answers at once (one keyring read on the main thread); the other four
// start a detached task on the host's task pool whose blocking work runs on
// the blocking pool, and answer when it ends. A pool job that never ran is
// answered "worker".
#pragma once

#include <coroutine>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "host/call.h"
#include "host/runtime.h"
#include "signin/context.h"
#include "signin/workers.h"

namespace shell {

// True when the name is one of the five sign-in commands.
bool is_signin_command(std::string_view name);

// Runs or starts the named sign-in command for the call. The name must be
// one that is_signin_command accepts.
void run_signin_command(host::Call& call);

// What a sign-in command answers: true or false, or its error word.
using CommandOutcome = tl::expected<bool, std::string>;

// The job forget_shared hands the blocking pool.
struct ForgetJob {
    std::filesystem::path dir;
    SigninOutcome operator()() const;
};

// Signing out everywhere for the two forget commands, awaited in a task:
//   CommandOutcome outcome = co_await forget_shared(pool);
// False at once, with no job, no marker and no line, when shared sign-in is
// off; otherwise forget_worker on the blocking pool, whose true, false or
// failure word is the outcome, or "worker" when the job never ran.
class ForgetShared {
public:
    explicit ForgetShared(host::BlockingPool& pool);
    bool await_ready() const noexcept { return !m_job.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { m_job->await_suspend(waiting); }
    CommandOutcome await_resume();

private:
    std::optional<host::BlockingPool::Awaiter<ForgetJob>> m_job;
};

[[nodiscard]] inline ForgetShared forget_shared(host::BlockingPool& pool)
{
    return ForgetShared(pool);
}

}  // namespace shell

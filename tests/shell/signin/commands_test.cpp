// forget_shared on the host's pools: its answer when shared sign-in is off,
// and "worker" when the blocking pool drops the job.
#include "signin/commands.h"

#include <stdlib.h>

#include <future>
#include <gtest/gtest.h>

namespace shell {
namespace {

host::Task forget_into(host::BlockingPool& pool, std::promise<CommandOutcome>& done)
{
    done.set_value(co_await forget_shared(pool));
}

CommandOutcome forget_on(host::TaskPool& tasks, host::BlockingPool& pool)
{
    std::promise<CommandOutcome> done;
    auto answer = done.get_future();
    tasks.spawn(forget_into(pool, done));
    return answer.get();
}

TEST(ForgetShared, SwitchedOffIsFalseWithoutAJobAndLostJobsAreWorker)
{
    host::TaskPool tasks(2);
    host::BlockingPool pool(tasks, 4);
    // A pool that takes no more jobs reports each one lost at once.
    ASSERT_TRUE(pool.shutdown());

    char dir[] = "/tmp/kelmo-forget-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ASSERT_EQ(::setenv("KELMO_SIGNIN_DIR", dir, 1), 0);

    struct Case {
        const char* shared;
        CommandOutcome expected;
    };
    const Case cases[] = {
        {"0", false},
        {" 0\n", false},
        {"1", tl::unexpected(std::string("worker"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shared);
        ASSERT_EQ(::setenv("KELMO_SHARED_SIGNIN", c.shared, 1), 0);
        testing::internal::CaptureStderr();
        const CommandOutcome outcome = forget_on(tasks, pool);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is logged for either";
        EXPECT_EQ(outcome, c.expected);
    }
    // Neither ran sign_out_everywhere: no marker was written.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "signed-out-at"));
    std::filesystem::remove_all(dir);
    tasks.shutdown();
}

}  // namespace
}  // namespace shell

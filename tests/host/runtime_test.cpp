// The task pool and the blocking pool: tasks that wait on blocking work do
// not hold task threads, and jobs lost at shutdown reach their tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "host/runtime.h"

using namespace std::chrono_literals;

namespace {

host::Task wait_then_count(host::BlockingPool& pool, std::atomic<int>& done, std::latch& finished)
{
    auto slept = co_await pool.run([] {
        std::this_thread::sleep_for(200ms);
        return 1;
    });
    if (slept.has_value()) {
        done += *slept;
    }
    finished.count_down();
}

TEST(RuntimeTest, WaitingTasksDoNotStarveThePool)
{
    // Two task threads, forty tasks each waiting 200 ms on a blocking job:
    // if a waiting task held its thread this would take 4 s.
    host::TaskPool tasks(2);
    host::BlockingPool blocking(tasks, 64);
    std::atomic<int> done{0};
    std::latch finished(40);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        tasks.spawn(wait_then_count(blocking, done, finished));
    }
    // A task that needs no blocking work runs meanwhile.
    std::promise<void> quick;
    tasks.post([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(100ms), std::future_status::ready);
    finished.wait();
    EXPECT_EQ(done.load(), 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

host::Task record_outcome(host::BlockingPool& pool, std::promise<std::string>& outcome, std::latch& gate)
{
    auto r = co_await pool.run([&gate] { gate.wait(); });
    outcome.set_value(r.has_value() ? "ran" : "worker");
}

TEST(RuntimeTest, JobLostAtShutdownIsReported)
{
    host::TaskPool tasks(2);
    auto blocking = std::make_unique<host::BlockingPool>(tasks, 1);
    std::latch gate(1);
    std::promise<std::string> first;
    std::promise<std::string> second;
    tasks.spawn(record_outcome(*blocking, first, gate));
    std::this_thread::sleep_for(50ms);  // the first job now holds the one thread
    tasks.spawn(record_outcome(*blocking, second, gate));
    std::this_thread::sleep_for(50ms);
    // The queued second job never starts: shutdown reports it lost, while
    // the running first job is left to finish.
    EXPECT_FALSE(blocking->shutdown());
    auto lost = second.get_future();
    ASSERT_EQ(lost.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(lost.get(), "worker");
    gate.count_down();
    EXPECT_EQ(first.get_future().get(), "ran");
    blocking.reset();
    // A job submitted after shutdown is lost at once.
    host::BlockingPool closed(tasks, 1);
    (void)closed.shutdown();
    std::latch open_gate(0);
    std::promise<std::string> late;
    tasks.spawn(record_outcome(closed, late, open_gate));
    EXPECT_EQ(late.get_future().get(), "worker");
}

}  // namespace

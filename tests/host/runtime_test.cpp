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
    // Were the task threads held, it would wait for twenty rounds of 200 ms.
    EXPECT_EQ(quick.get_future().wait_for(1s), std::future_status::ready);
    finished.wait();
    EXPECT_EQ(done.load(), 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

host::Task record_outcome(host::BlockingPool& pool, std::promise<std::string>& outcome, std::latch& gate,
                          std::atomic<bool>& started)
{
    auto r = co_await pool.run([&] {
        started = true;
        gate.wait();
    });
    outcome.set_value(r.has_value() ? "ran" : "worker");
}

TEST(RuntimeTest, JobLostAtShutdownIsReported)
{
    // One task thread runs queued work in order, so work posted after a
    // spawn runs once the spawned task has handed its job to the pool.
    host::TaskPool tasks(1);
    auto blocking = std::make_unique<host::BlockingPool>(tasks, 1);
    auto after_queued_work = [&tasks] {
        std::promise<void> reached;
        tasks.post([&reached] { reached.set_value(); });
        reached.get_future().wait();
    };
    std::latch gate(1);
    std::promise<std::string> first;
    std::promise<std::string> second;
    std::atomic<bool> first_started{false};
    std::atomic<bool> second_started{false};
    tasks.spawn(record_outcome(*blocking, first, gate, first_started));
    // The first job holds the one blocking thread once it has started.
    for (int i = 0; i < 1000 && !first_started; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(first_started);
    tasks.spawn(record_outcome(*blocking, second, gate, second_started));
    after_queued_work();
    // The queued second job never starts: shutdown reports it lost, while
    // the running first job is left to finish.
    EXPECT_FALSE(blocking->shutdown());
    auto lost = second.get_future();
    ASSERT_EQ(lost.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(lost.get(), "worker");
    gate.count_down();
    EXPECT_EQ(first.get_future().get(), "ran");
    blocking.reset();
    EXPECT_FALSE(second_started);
    // A job submitted after shutdown is lost at once.
    host::BlockingPool closed(tasks, 1);
    (void)closed.shutdown();
    std::latch open_gate(0);
    std::promise<std::string> late;
    std::atomic<bool> late_started{false};
    tasks.spawn(record_outcome(closed, late, open_gate, late_started));
    EXPECT_EQ(late.get_future().get(), "worker");
    EXPECT_FALSE(late_started);
}

}  // namespace

// The runtime of task commands: a small task pool that runs coroutines and
// an elastic blocking pool for their blocking work (locks, keyring, network).
//
// A task is a C++20 coroutine returning host::Task. It awaits blocking work
// with `co_await blocking_pool.run(fn)`: the coroutine suspends, fn runs on
// a blocking-pool thread, and the coroutine resumes on a task-pool thread
// with fn's value. While it waits it holds no thread, so a task pool of a
// few threads serves any number of waiting tasks and never starves.
//
// Example:
//   host::Task lookup(host::Call call, host::BlockingPool& pool)
//   {
//       auto value = co_await pool.run([] { return read_keyring(); });
//       if (!value.has_value()) { call.fail("worker"); co_return; }
//       call.answer(*value);
//   }
//   app.spawn(lookup(std::move(call), app.blocking()));
//
// Both pools are thread-safe and owned by the application; they stop when
// the application's loop has ended.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

namespace host {

// A blocking job that never ran to its end: the pool shut down first.
struct JobLost {};

class TaskPool;

// A detached coroutine. It starts when handed to TaskPool::spawn() and frees
// itself when it ends. Dropping a Task that was never spawned destroys the
// coroutine unstarted.
class [[nodiscard]] Task {
public:
    struct promise_type {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // Commands answer failures as values; an exception escaping a task
        // is a broken invariant.
        void unhandled_exception() { std::terminate(); }
    };

    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task()
    {
        if (m_handle) {
            m_handle.destroy();
        }
    }

private:
    friend class TaskPool;
    explicit Task(std::coroutine_handle<promise_type> h) : m_handle(h) {}
    std::coroutine_handle<promise_type> m_handle;
};

// A fixed set of threads running queued closures in order of arrival.
class TaskPool {
public:
    explicit TaskPool(std::size_t threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts the task on a pool thread and detaches it. Any thread.
    void spawn(Task task);
    // Queues fn. After shutdown() fn runs on the calling thread instead, so
    // that a resumed coroutine always reaches its end and answers.
    void post(std::function<void()> fn);
    // Lets the queued work finish and joins the threads. Idempotent.
    void shutdown();

private:
    void work();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    bool m_closed = false;
};

// Threads for blocking work, started when no idle thread is free and
// ended after a while without work. Jobs that have not started when the
// pool shuts down are dropped, and their awaiters get JobLost.
class BlockingPool {
public:
    BlockingPool(TaskPool& resume_on, std::size_t max_threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <class F>
    class Awaiter;

    // An awaitable that runs fn on a blocking thread and resumes the
    // awaiting coroutine on the task pool with tl::expected<R, JobLost>.
    template <class F>
    Awaiter<F> run(F fn)
    {
        return Awaiter<F>(*this, std::move(fn));
    }

    // Queues a job. `lost` runs instead of `job` when the pool shuts down
    // before the job starts (or has already shut down). Any thread.
    void submit(std::function<void()> job, std::function<void()> lost);
    // Refuses new jobs and reports the queued ones lost. True when no job is
    // still running; otherwise a job may still touch the pool, which must
    // stay alive (the destructor waits for it).
    bool shutdown();

    TaskPool& resume_pool() { return m_resume_on; }

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> lost;
    };
    void work();
    TaskPool& m_resume_on;
    std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_done;
    std::deque<Job> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;
    bool m_closed = false;
};

template <class F>
class BlockingPool::Awaiter {
public:
    using Value = std::invoke_result_t<F&>;
    using Outcome = tl::expected<std::conditional_t<std::is_void_v<Value>, void, Value>, JobLost>;

    Awaiter(BlockingPool& pool, F fn) : m_pool(pool), m_fn(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The job and its lost-report each hold the handle; exactly one of
        // them runs, and it resumes the coroutine on the task pool.
        m_pool.submit(
            [this, waiting] {
                if constexpr (std::is_void_v<Value>) {
                    m_fn();
                    m_outcome.emplace();
                } else {
                    m_outcome.emplace(m_fn());
                }
                m_pool.resume_pool().post([waiting] { waiting.resume(); });
            },
            [this, waiting] {
                m_outcome.emplace(tl::unexpected(JobLost{}));
                m_pool.resume_pool().post([waiting] { waiting.resume(); });
            });
    }
    Outcome await_resume() { return std::move(*m_outcome); }

private:
    BlockingPool& m_pool;
    F m_fn;
    std::optional<Outcome> m_outcome;
};

}  // namespace host

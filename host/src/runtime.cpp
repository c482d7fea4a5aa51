// The task pool and the elastic blocking pool.
#include "host/runtime.h"

#include <chrono>

namespace host {

TaskPool::TaskPool(std::size_t threads)
{
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

TaskPool::~TaskPool()
{
    shutdown();
}

void TaskPool::spawn(Task task)
{
    auto handle = std::exchange(task.m_handle, {});
    post([handle] { handle.resume(); });
}

void TaskPool::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_queue.push_back(std::move(fn));
            m_wake.notify_one();
            return;
        }
    }
    fn();
}

void TaskPool::work()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        fn();
    }
}

void TaskPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_wake.notify_all();
    }
    for (auto& t : m_threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
    m_threads.clear();
}

BlockingPool::BlockingPool(TaskPool& resume_on, std::size_t max_threads)
    : m_resume_on(resume_on), m_max_threads(max_threads)
{
}

BlockingPool::~BlockingPool()
{
    if (!shutdown()) {
        std::unique_lock lock(m_mutex);
        m_all_done.wait(lock, [this] { return m_threads == 0; });
    }
}

void BlockingPool::submit(std::function<void()> job, std::function<void()> lost)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_queue.push_back(Job{std::move(job), std::move(lost)});
            if (m_idle > 0) {
                m_wake.notify_one();
            } else if (m_threads < m_max_threads) {
                ++m_threads;
                // Detached: a job may block for as long as it likes (a
                // keyring prompt); shutdown never waits for it.
                std::thread([this] { work(); }).detach();
            }
            return;
        }
    }
    lost();
}

void BlockingPool::work()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        bool woke = m_wake.wait_for(lock, 10s, [this] { return m_closed || !m_queue.empty(); });
        --m_idle;
        if (!woke || m_queue.empty()) {
            break;
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        job.run();
        job = {};
        lock.lock();
        --m_busy;
    }
    --m_threads;
    m_all_done.notify_all();
}

bool BlockingPool::shutdown()
{
    std::deque<Job> dropped;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        dropped.swap(m_queue);
        m_wake.notify_all();
    }
    for (auto& job : dropped) {
        job.lost();
    }
    // Idle threads leave at once. A thread still inside a job may never come
    // back (a job that hangs), so the pool does not wait for it; its owner
    // must then keep the pool alive.
    std::unique_lock lock(m_mutex);
    m_all_done.wait(lock, [this] { return m_threads == m_busy; });
    return m_busy == 0;
}

}  // namespace host

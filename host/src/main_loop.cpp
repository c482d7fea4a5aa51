// The main-thread queue: closures posted from any thread, run in order on
// the default main context by one idle source that exists only while the
// queue holds work.
#include "host/main_loop.h"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

#include "main_loop_internal.h"

namespace host {
namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false;
    bool closed = true;
    std::thread::id main_thread;
};

MainQueue& queue()
{
    static MainQueue* q = new MainQueue;  // lives until exit, used by any thread
    return *q;
}

gboolean drain_cb(gpointer)
{
    auto& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
        q.scheduled = false;
    }
    for (auto& fn : batch) {
        fn();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

bool is_main_thread()
{
    return std::this_thread::get_id() == queue().main_thread;
}

bool post_to_main(std::function<void()> fn)
{
    auto& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) {
            return false;
        }
        q.items.push_back(std::move(fn));
        if (q.scheduled) {
            return true;
        }
        q.scheduled = true;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, nullptr, nullptr);
    return true;
}

namespace detail {

void open_main_queue()
{
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.main_thread = std::this_thread::get_id();
    q.closed = false;
}

void close_main_queue()
{
    auto& q = queue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(q.mutex);
        q.closed = true;
        dropped.swap(q.items);
    }
    // Destroyed outside the lock: a closure's destructor may wake a waiter
    // that posts again (and is refused).
    dropped.clear();
}

}  // namespace detail
}  // namespace host

#include "signin/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "signin/lock.h"
#include "store_test_util.h"

namespace {

using namespace std::chrono_literals;

// A lock holder in a child process: it watches the end signals, takes
// device.lock in `dir`, tells the parent (one byte, "L") and waits. With
// `quit_request`, the first end signal writes "Q" to the parent instead of
// ending the process.
class Holder {
public:
    Holder(const std::filesystem::path& dir, bool quit_request, bool ignore_hangup = false)
    {
        int to_parent[2];
        if (::pipe(to_parent) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(to_parent[0]);
            const int out = to_parent[1];
            ::alarm(20);  // never outlives a broken test
            if (ignore_hangup)
                ::signal(SIGHUP, SIG_IGN);
            shell::watch_end_signals();
            if (quit_request)
                shell::on_end_signal([out] { (void)!::write(out, "Q", 1); });
            auto lock = signin::acquire_device_lock(dir, 0ms);
            if (!lock.has_value())
                ::_exit(3);
            (void)!::write(out, "L", 1);
            // Ends on its own after a while when no signal ended it (the
            // sleep goes on through the handler's interruptions).
            std::this_thread::sleep_for(3s);
            lock->release();
            ::_exit(0);
        }
        ::close(to_parent[1]);
        m_from_child = to_parent[0];
    }
    ~Holder()
    {
        if (m_pid > 0 && !m_status.has_value()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_from_child >= 0)
            ::close(m_from_child);
    }

    // The next byte from the child, or 0 when none came within 5 s.
    char next_word()
    {
        pollfd p{m_from_child, POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, 5000) == 1 && ::read(m_from_child, &c, 1) == 1)
            return c;
        return 0;
    }

    void send(int signal) { ::kill(m_pid, signal); }

    // The child's wait status once it has ended, within 5 s.
    std::optional<int> ended()
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!m_status.has_value() && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else
                ::usleep(5000);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_from_child = -1;
    std::optional<int> m_status;
};

bool lock_free_at_once(const std::filesystem::path& dir)
{
    auto lock = signin::acquire_device_lock(dir, 0ms);
    return lock.has_value();
}

TEST(EndSignals, RemoveTheHeldLockThenEndByTheSignal)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        signin::test::TempDir tmp;
        Holder holder(tmp.path(), false);
        ASSERT_EQ(holder.next_word(), 'L');
        ASSERT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
        holder.send(signal);
        const auto status = holder.ended();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "status " << *status;
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock"));
        EXPECT_TRUE(lock_free_at_once(tmp.path()));
    }
}

TEST(EndSignals, AHangupIgnoredAtStartStaysIgnored)
{
    signin::test::TempDir tmp;
    Holder holder(tmp.path(), false, true);
    ASSERT_EQ(holder.next_word(), 'L');
    holder.send(SIGHUP);
    const auto status = holder.ended();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// With a quit request the first signal only asks the program to end (the
// holder keeps its lock until its work ends); a second ends it at once.
TEST(EndSignals, FirstAskTheShellToQuitThenEndAtOnce)
{
    signin::test::TempDir tmp;
    Holder holder(tmp.path(), true);
    ASSERT_EQ(holder.next_word(), 'L');
    holder.send(SIGTERM);
    EXPECT_EQ(holder.next_word(), 'Q');
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
    holder.send(SIGINT);
    const auto status = holder.ended();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
    EXPECT_TRUE(lock_free_at_once(tmp.path()));
}

}  // namespace

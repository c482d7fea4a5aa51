#include "signin/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "signin/lock.h"

namespace shell {

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 until watch_end_signals.
int g_signal_pipe = -1;

struct QuitRequest {
    std::mutex mutex;
    std::function<void()> quit;
};

QuitRequest& quit_request()
{
    static QuitRequest* request = new QuitRequest;  // used by the watching thread until exit
    return *request;
}

// Async-signal-safe: one write(2) on a non-blocking pipe, errno kept. A full
// pipe drops the byte; the signals already in it are acted on all the same.
void on_signal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(g_signal_pipe, &byte, 1);
    errno = saved;
}

[[noreturn]] void end_by(int number)
{
    signin::end_device_locks();
    // End the way the signal's default action would have, so that whoever
    // started us sees which signal it was.
    std::signal(number, SIG_DFL);
    ::raise(number);
    ::_exit(128 + number);
}

void watch(int read_end)
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(read_end, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return;
        std::function<void()> quit;
        {
            QuitRequest& request = quit_request();
            std::lock_guard guard(request.mutex);
            quit = std::exchange(request.quit, nullptr);
        }
        if (!quit)
            end_by(byte);
        quit();
    }
}

}  // namespace

void watch_end_signals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    g_signal_pipe = ends[1];
    std::thread(watch, ends[0]).detach();

    for (const int number : END_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)::sigaction(number, &action, nullptr);
    }
}

void on_end_signal(std::function<void()> quit)
{
    QuitRequest& request = quit_request();
    std::lock_guard guard(request.mutex);
    request.quit = std::move(quit);
}

}  // namespace shell

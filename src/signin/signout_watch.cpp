#include "signin/signout_watch.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "signin/context.h"
#include "signin/dir.h"
#include "signin/marker.h"
#include "signin/workers.h"
#include "weburl/url.h"

namespace shell {

namespace {

// Sleeps on the monotonic clock until an absolute deadline, so that neither
// a change of the wall clock nor a signal shortens the period.
void sleep_monotonic(std::chrono::milliseconds period)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
    deadline.tv_sec += static_cast<time_t>(total_ns / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(total_ns % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

bool check_signed_out_elsewhere(const SignoutWatch& watch)
{
    const std::int64_t stamp = signin::read_signed_out_at(signin::signin_dir());
    // A load, a comparison and a swap rather than one compare-and-swap: when
    // the watcher and a focus check meet the same stamp, both may react,
    // and the second reaction only repeats the first.
    if (stamp > signin::last_seen_signout.load()) {
        signin::last_seen_signout.exchange(stamp);
        log_signin("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        (void)watch.window.clear_all_browsing_data();
        if (auto start = weburl::parse(watch.start_url); start.has_value()) {
            return watch.window.navigate(std::string(start->href())).has_value();
        }
    }
    // Whether the window still exists; its address itself is not needed.
    return watch.window.url().has_value();
}

void run_signout_watcher(SignoutWatch watch)
{
    do {
        sleep_monotonic(SIGNOUT_WATCH_PERIOD);
    } while (check_signed_out_elsewhere(watch));
}

void on_main_window_event(const SignoutWatch& watch, const host::WindowEvent& event)
{
    const auto* focused = std::get_if<host::window_event::Focused>(&event);
    if (focused != nullptr && focused->gained) {
        (void)check_signed_out_elsewhere(watch);
    }
}

void install_signout_watch(const host::WindowHandle& main_window, const std::string& start_url)
{
    if (!signin::shared_signin_enabled()) {
        return;
    }
    SignoutWatch focus_watch{main_window, start_url};
    (void)main_window.on_event([watch = std::move(focus_watch)](const host::WindowEvent& event) {
        on_main_window_event(watch, event);
    });
    try {
        std::thread(run_signout_watcher, SignoutWatch{main_window, start_url}).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "cannot start the sign-out watcher thread: %s\n", error.what());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace shell

// The application's life: setup step, run, exit requests from any thread,
// a failing setup, and a build without a display. Each case runs in a child
// process (this binary again, one disabled test), since it ends the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <csignal>
#include <thread>

#include "gui.h"
#include "host/main_loop.h"

namespace {

// At most one of exit_code and signal is replaced, depending on how the child ended. The defaults
// keep the two apart: a child killed by a signal still shows exit_code -1.
struct ChildOutcome {
    int exit_code = -1;
    int signal = 0;
    std::string stderr_text;
};

ChildOutcome run_child(const std::string& test, bool without_display = false)
{
    // The DISABLED_ prefix keeps the children out of a normal run, so the filter has to name the
    // full test and the extra flag has to switch it on.
    std::string filter = "--gtest_filter=AppChild.DISABLED_" + test;
    // The link is resolved by the forked child, which at that point still is this binary, so no
    // path to the test program is needed.
    const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
    // This is a copy of the environment, so the removals below touch the child alone. Each
    // g_environ_unsetenv call hands back the array to go on with, and g_strfreev releases it at
    // the end.
    char** env = g_get_environ();
    if (without_display) {
        env = g_environ_unsetenv(env, "DISPLAY");
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    }
    char* err = nullptr;
    int status = 0;
    GError* error = nullptr;
    // Waits for the child to end. Its stdout is thrown away and its stderr is collected in err,
    // where the abort message of a failing setup is looked for.
    gboolean ok = g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                               nullptr, &err, &status, &error);
    g_strfreev(env);
    ChildOutcome out;
    // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (WIFEXITED(status)) {
        out.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    // err is still null when nothing was spawned, and a std::string must not be built from null.
    out.stderr_text = err ? err : "";
    g_free(err);
    return out;
}

host::Result<host::App> build(host::AppBuilder builder)
{
    host_test::TestAssets* assets = new host_test::TestAssets(std::vector<host_test::Page>{{"/index.html", "<p>stub</p>"}});  // lives to exit
    return builder.build(host_test::context_for(assets->table(), {}));
}

TEST(AppTest, ExitFromAnotherThreadGivesItsCode)
{
    // The codes expected from the children (7, 9 and 3) differ from gtest's own 0 and 1, so a
    // child that merely passed or failed as a test is not taken for the right outcome.
    EXPECT_EQ(run_child("ExitFromAnotherThread").exit_code, 7);
}

TEST(AppTest, ExitAfterTheLoopEndedStillEndsWithItsCode)
{
    EXPECT_EQ(run_child("ExitAfterLoop").exit_code, 9);
}

TEST(AppTest, FailingSetupAbortsWithItsError)
{
    auto out = run_child("SetupFails");
    EXPECT_EQ(out.signal, SIGABRT);
    EXPECT_NE(out.stderr_text.find("the application's setup step failed: no window for you"), std::string::npos)
        << out.stderr_text;
}

TEST(AppTest, NoDisplayIsABuildError)
{
    EXPECT_EQ(run_child("NoDisplay", true).exit_code, 3);
}

// The children.

TEST(AppChild, DISABLED_ExitFromAnotherThread)
{
    int setups = 0;
    auto app = build(host::AppBuilder().setup([&](host::AppHandle& handle) -> host::Result<void> {
        ++setups;
        // An error from setup aborts the process, so the parent would see a signal and exit_code
        // -1 instead of 7.
        if (!host::is_main_thread()) {
            return host::fail("setup off the main thread");
        }
        auto w = host::WindowBuilder(handle, "main", host::AppPage{"index.html"}).build();
        if (!w.has_value()) {
            return host::fail(w.error());
        }
        // The handle is copied into the thread, which may outlive the setup call and its reference
        // parameter. It is detached because destroying a joinable std::thread ends the program.
        std::thread([handle] { handle.exit(7); }).detach();
        return {};
    }));
    ASSERT_TRUE(app.has_value());
    int code = app->run();
    // _exit skips destructors, exit handlers and gtest's report, so the code reaches the parent
    // unchanged. It is 7 only if setup ran once; no run gives 100 and two give 102.
    _exit(setups == 1 ? code : 100 + setups);
}

TEST(AppChild, DISABLED_ExitAfterLoop)
{
    auto app = build(host::AppBuilder().setup([](host::AppHandle& handle) -> host::Result<void> {
        // Asking for exit during setup makes run() come back with 0, which leaves an ended loop
        // and a living process for the second request.
        handle.exit(0);
        return {};
    }));
    ASSERT_TRUE(app.has_value());
    ASSERT_EQ(app->run(), 0);
    auto handle = app->handle();
    std::thread([handle] { handle.exit(9); }).join();
    _exit(1);  // not reached: the exit request ends the process
}

TEST(AppChild, DISABLED_SetupFails)
{
    auto app = build(host::AppBuilder().setup(
        [](host::AppHandle&) -> host::Result<void> { return host::fail("no window for you"); }));
    ASSERT_TRUE(app.has_value());
    app->run();
    // Reached only if run() returns; the parent then sees a normal exit with 1 and no SIGABRT.
    _exit(1);
}

TEST(AppChild, DISABLED_NoDisplay)
{
    auto app = build(host::AppBuilder());
    // 3 needs both a failed build and a non-empty error text; a build that succeeds or fails
    // silently gives 1.
    _exit(!app.has_value() && !app.error().empty() ? 3 : 1);
}

}  // namespace

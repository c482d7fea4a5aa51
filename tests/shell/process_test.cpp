#include "process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_fixture.h"

namespace {

using shell::Command;
using shell::StreamMode;

TEST(RunAndWait, ReportsExitCodesSignalsAndStartFailures)
{
    shell_test::StandInPath path;
    path.write_script("ok", "exit 0");
    path.write_script("three", "exit 3");
    path.write_script("killed", "kill -TERM $$");
    path.write_script("not-executable", "exit 0", 0644);

    const auto ok = shell::run_and_wait(Command { "ok", {} });
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->success());

    const auto three = shell::run_and_wait(Command { "three", {} });
    ASSERT_TRUE(three.has_value());
    EXPECT_TRUE(three->exited);
    EXPECT_EQ(three->code, 3);

    const auto killed = shell::run_and_wait(Command { "killed", {} });
    ASSERT_TRUE(killed.has_value());
    EXPECT_FALSE(killed->exited);
    EXPECT_EQ(killed->code, SIGTERM);

    const auto missing = shell::run_and_wait(Command { "no-such-program", {} });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    const auto refused = shell::run_and_wait(Command { "not-executable", {} });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Permission denied");

    // A path with "/" is used as it stands, not searched.
    const auto by_path = shell::run_and_wait(Command { path.path_of("three"), {} });
    ASSERT_TRUE(by_path.has_value());
    EXPECT_EQ(by_path->code, 3);
}

TEST(RunAndWait, PassesArgumentsUnchangedWithoutAShell)
{
    shell_test::StandInPath path;
    path.write_recorder("rec");
    const std::vector<std::string> args { "--", "$HOME", "a b", "`id`; echo x", "", "*", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85" };
    ASSERT_TRUE(shell::run_and_wait(Command { "rec", args }).has_value());
    const auto records = path.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], args);
}

std::set<std::string> open_descriptors(pid_t pid)
{
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.insert(entry.path().filename().string());
    return out;
}

// Waits until the child runs the program itself. Under a sanitizer the spawn
// may return before the child has executed, while it still holds the
// parent's descriptors.
bool wait_until_running(pid_t pid, const std::string& program)
{
    for (int i = 0; i < 400; ++i) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe == program)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string descriptor_target(pid_t pid, int fd)
{
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).string();
}

TEST(StartDetached, ClosesDescriptorsAboveTwoAndDiscardsStreamsPerStream)
{
    // A descriptor the shell forgot to mark close-on-exec must not reach
    // the child.
    const int leaked = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 3);

    const auto pid = shell::start_detached(Command { "/bin/sleep", { "5" }, StreamMode::Discard, StreamMode::Inherit });
    ASSERT_TRUE(pid.has_value()) << pid.error();
    ASSERT_TRUE(wait_until_running(*pid, std::filesystem::canonical("/bin/sleep")));
    // The program opens files of its own while it starts (the C library's
    // locale data, for one) and closes them again; an inherited descriptor
    // would stay. So wait, within a bound, for the set to settle.
    const std::set<std::string> standard_only { "0", "1", "2" };
    std::set<std::string> open = open_descriptors(*pid);
    for (int i = 0; i < 400 && open != standard_only; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        open = open_descriptors(*pid);
    }
    EXPECT_EQ(open, standard_only);
    EXPECT_EQ(descriptor_target(*pid, 1), "/dev/null");
    EXPECT_EQ(descriptor_target(*pid, 2), descriptor_target(::getpid(), 2));
    EXPECT_EQ(descriptor_target(*pid, 0), descriptor_target(::getpid(), 0));

    ::kill(*pid, SIGKILL);
    ::close(leaked);
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

TEST(StartDetached, ReapsChildrenNobodyWaitsFor)
{
    shell_test::StandInPath path;
    path.write_recorder("quick");
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        const auto pid = shell::start_detached(Command { "quick", { std::to_string(i) } });
        ASSERT_TRUE(pid.has_value());
        pids.push_back(*pid);
    }
    EXPECT_EQ(path.wait_for_records(20).size(), 20u);
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
    // Each reaper waited on its own pid; a waited run started meanwhile
    // still sees its own exit status.
    path.write_script("seven", "exit 7");
    const auto seven = shell::run_and_wait(Command { "seven", {} });
    ASSERT_TRUE(seven.has_value());
    EXPECT_EQ(seven->code, 7);
    for (pid_t pid : pids)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
}

// The search of PATH, as execvp does it: a directory or a file we may not
// run is passed over for a later entry, and an empty entry is the current
// directory.
TEST(FindProgram, PassesOverWhatCannotRunAndTakesEmptyEntriesAsTheCurrentDirectory)
{
    shell_test::StandInPath first;
    shell_test::StandInPath second;
    first.write_script("plain", "exit 0", 0644);
    std::filesystem::create_directory(first.path_of("dir"));
    std::filesystem::create_directory(first.path_of("only-dir"));
    for (const char* name : { "plain", "dir", "here" })
        second.write_script(name, "exit 0");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(second.dir());
    struct Case {
        std::string path;
        std::string name;
        std::string found;  // or the error text
    } cases[] = {
        { first.dir() + ":" + second.dir(), "plain", second.path_of("plain") },
        { first.dir() + ":" + second.dir(), "dir", second.path_of("dir") },
        { first.dir(), "only-dir", "Permission denied" },
        { first.dir(), "missing", "No such file or directory" },
        { first.dir() + "::/nonexistent", "here", "./here" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        const auto found = shell::find_program(c.name);
        EXPECT_EQ(found.has_value() ? *found : found.error(), c.found);
    }
    std::filesystem::current_path(cwd);
}

}  // namespace

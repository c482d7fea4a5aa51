#include "signin/lock.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "lock_steps.h"
#include "signin_dir_fd.h"
#include "store_test_util.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using signin::LockFailure;

using signin::test::read_file;
using signin::test::write_file;

// Sets the file's modification time to now plus `offset`.
void set_age(const std::filesystem::path& path, std::chrono::nanoseconds offset)
{
    const std::int64_t ns = signin::detail::realtime_ns() + offset.count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string own_pid_line()
{
    return std::to_string(::getpid()) + "\n";
}

std::vector<std::string> directory_names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(DeviceLock, FreeLockIsTakenAtOnceAndReleasedOnce)
{
    signin::test::TempDir tmp;
    const auto dir = tmp.path() / "a" / "b";
    const auto start = Clock::now();
    auto lock = signin::acquire_device_lock(dir, 3s);
    ASSERT_TRUE(lock.has_value());
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(lock->path(), dir / "device.lock");
    EXPECT_EQ(read_file(dir / "device.lock"), own_pid_line());
    EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);

    // Moving the guard moves the duty to release.
    signin::DeviceLock held = std::move(*lock);
    EXPECT_FALSE(lock->armed());
    EXPECT_TRUE(held.armed());

    held.release();
    EXPECT_FALSE(held.armed());
    EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));

    // A second release, and the destructor, leave the next holder's file alone.
    write_file(dir / "device.lock", "next\n");
    held.release();
    { signin::DeviceLock gone = std::move(held); }
    EXPECT_EQ(read_file(dir / "device.lock"), "next\n");
}

TEST(DeviceLock, StalenessNeedsMoreThanTwentySecondsInThePast)
{
    const std::int64_t now = 1'800'000'000'000'000'000;
    struct Case {
        std::chrono::nanoseconds age;
        bool stale;
    };
    const Case cases[] = {
        {0ns, false}, {19s, false}, {20s, false}, {20s + 1ns, true}, {20s + 1ms, true}, {21s, true}, {-5s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        EXPECT_EQ(signin::detail::is_stale(now - c.age.count(), now), c.stale);
    }
}

TEST(DeviceLock, TakesOverOnlyAStaleLock)
{
    struct Case {
        const char* what;
        std::chrono::nanoseconds mtime_offset;
        bool taken;
    };
    const Case cases[] = {
        {"19 s old", -19s, false},
        {"21 s old", -21s, true},
        {"in the future", 60s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signin::test::TempDir tmp;
        const auto path = tmp.path() / "device.lock";
        write_file(path, "4242\n");
        set_age(path, c.mtime_offset);
        const auto start = Clock::now();
        auto lock = signin::acquire_device_lock(tmp.path(), 200ms);
        const auto elapsed = Clock::now() - start;
        if (c.taken) {
            ASSERT_TRUE(lock.has_value());
            EXPECT_LT(elapsed, 150ms);  // at once, without a pause
            EXPECT_EQ(read_file(path), own_pid_line());
        } else {
            ASSERT_FALSE(lock.has_value());
            EXPECT_EQ(lock.error().kind, LockFailure::Kind::TimedOut);
            EXPECT_GE(elapsed, 200ms);
            EXPECT_EQ(read_file(path), "4242\n");
        }
    }
}

// Whatever lies at the lock's name counts as a lock file and is never
// opened: live while fresh (timed out once the wait has passed), taken over
// once stale, a planted directory removed with it. Nothing waits on it.
TEST(DeviceLock, AnythingAtTheLockPathIsALockFile)
{
    constexpr auto wait = 200ms;
    for (const auto& planted : signin::test::NOT_A_FILE) {
        for (const bool stale : {false, true}) {
            SCOPED_TRACE(std::string(planted.what) + (stale ? ", stale" : ", fresh"));
            signin::test::TempDir tmp;
            const auto path = tmp.path() / "device.lock";
            ASSERT_TRUE(planted.make(path));
            set_age(path, stale ? -25s : 0s);
            const auto start = Clock::now();
            // 0: taken (the file is then this child's lock, released when
            // the guard goes), 1: timed out.
            const auto code = signin::test::exit_code_within(5s, [&] {
                auto lock = signin::acquire_device_lock(tmp.path(), wait);
                if (lock.has_value())
                    return read_file(path) == own_pid_line() ? 0 : 2;
                return lock.error().kind == LockFailure::Kind::TimedOut ? 1 : 3;
            });
            const auto elapsed = Clock::now() - start;
            if (stale) {
                EXPECT_EQ(code, 0);
                EXPECT_LT(elapsed, wait);
                EXPECT_TRUE(directory_names(tmp.path()).empty());
            } else {
                EXPECT_EQ(code, 1);
                EXPECT_GE(elapsed, wait);
                EXPECT_EQ(std::filesystem::symlink_status(path).type(), planted.type);
            }
        }
    }
}

TEST(DeviceLock, LiveLockTimesOutAfterTheWaitNotSooner)
{
    signin::test::TempDir tmp;
    auto holder = signin::acquire_device_lock(tmp.path(), 3s);
    ASSERT_TRUE(holder.has_value());
    const auto start = Clock::now();
    auto second = signin::acquire_device_lock(tmp.path(), 3s);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, LockFailure::Kind::TimedOut);
    EXPECT_GE(elapsed, 3s);
    EXPECT_LT(elapsed, 4s);
    EXPECT_TRUE(holder->armed());
    EXPECT_EQ(read_file(tmp.path() / "device.lock"), own_pid_line());
}

// The waiting thread sleeps once between two attempts on a held lock, and
// each sleep lasts at least the retry interval, so in a one-second wait it
// sleeps 25 times at most; a busy machine only makes the sleeps longer.
TEST(DeviceLock, AHeldLockIsTriedAgainEveryFortyMilliseconds)
{
    signin::test::TempDir tmp;
    auto holder = signin::acquire_device_lock(tmp.path(), 1s);
    ASSERT_TRUE(holder.has_value());
    rusage before {};
    rusage after {};
    ASSERT_EQ(::getrusage(RUSAGE_THREAD, &before), 0);
    auto second = signin::acquire_device_lock(tmp.path(), 1s);
    ASSERT_EQ(::getrusage(RUSAGE_THREAD, &after), 0);
    ASSERT_FALSE(second.has_value());
    const long sleeps = after.ru_nvcsw - before.ru_nvcsw;
    EXPECT_TRUE(sleeps >= 12 && sleeps <= 27) << sleeps << " sleeps between the attempts of a one-second wait";
}

TEST(DeviceLock, UnusableDirectoryFailsAtOnce)
{
    signin::test::TempDir tmp;
    write_file(tmp.path() / "file", "x");
    const auto start = Clock::now();
    auto lock = signin::acquire_device_lock(tmp.path() / "file" / "dir", 3s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::Error);
    EXPECT_FALSE(lock.error().message.empty());
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(DeviceLock, ReleaseLeavesASuccessorsLockInPlace)
{
    signin::test::TempDir tmp;
    const auto path = tmp.path() / "device.lock";
    auto first = signin::acquire_device_lock(tmp.path(), 0ms);
    ASSERT_TRUE(first.has_value());
    // The holder overran STALE_LOCK_AGE and another process took over: its
    // file replaced the first holder's, possibly under the same inode number,
    // and was written more than 20 s after it.
    std::filesystem::remove(path);
    write_file(path, "successor\n");
    set_age(path, 21s);
    first->release();
    EXPECT_EQ(read_file(path), "successor\n");
    EXPECT_EQ(directory_names(tmp.path()), std::vector<std::string>{"device.lock"});
}

// At the end of the process its own locks go; a successor's lock that
// replaced one of them stays, and no lock can be taken any more.
TEST(DeviceLock, EndingTheProcessRemovesOnlyItsOwnLocks)
{
    signin::test::TempDir a, b, c;
    const auto code = signin::test::exit_code_within(5s, [&] {
        auto first = signin::acquire_device_lock(a.path(), 0ms);
        auto second = signin::acquire_device_lock(b.path(), 0ms);
        if (!first.has_value() || !second.has_value())
            return 1;
        std::filesystem::remove(b.path() / "device.lock");
        write_file(b.path() / "device.lock", "successor\n");
        set_age(b.path() / "device.lock", 21s);
        signin::end_device_locks();
        if (std::filesystem::exists(a.path() / "device.lock") || read_file(b.path() / "device.lock") != "successor\n")
            return 2;
        auto later = signin::acquire_device_lock(c.path(), 0ms);
        if (later.has_value() || later.error().kind != LockFailure::Kind::Error)
            return 3;
        first->release();
        second->release();
        return read_file(b.path() / "device.lock") == "successor\n" ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(directory_names(a.path()).empty());
    EXPECT_TRUE(directory_names(c.path()).empty());
}

// Two processes judge the same old lock file stale. The first takes it over
// and creates its own lock; the second, coming late with its judgement,
// must not remove the first one's lock, and goes on waiting.
TEST(DeviceLock, LateTakeoverKeepsTheNewHoldersLock)
{
    signin::test::TempDir tmp;
    const auto path = tmp.path() / "device.lock";
    write_file(path, "999999\n");
    set_age(path, -25s);
    signin::detail::UniqueFd dir_fd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir_fd.get(), 0);
    const auto judged = signin::detail::lock_file_id(dir_fd.get());
    ASSERT_TRUE(judged.has_value());

    auto first = signin::acquire_device_lock(tmp.path(), 0ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(read_file(path), own_pid_line());

    EXPECT_EQ(signin::detail::remove_lock_if(dir_fd.get(), *judged, true), signin::detail::Removal::Kept);
    EXPECT_EQ(signin::detail::lock_file_id(dir_fd.get()), first->file_id());
    EXPECT_EQ(read_file(path), own_pid_line());
    EXPECT_EQ(directory_names(tmp.path()), std::vector<std::string>{"device.lock"});

    auto second = signin::acquire_device_lock(tmp.path(), 100ms);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, LockFailure::Kind::TimedOut);
    EXPECT_TRUE(first->armed());
    EXPECT_EQ(signin::detail::lock_file_id(dir_fd.get()), first->file_id());

    // The judged file itself is still removed when it is what lies there.
    first->release();
    write_file(path, "old\n");
    set_age(path, -25s);
    const auto old = signin::detail::lock_file_id(dir_fd.get());
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(signin::detail::remove_lock_if(dir_fd.get(), *old, true), signin::detail::Removal::Removed);
    EXPECT_TRUE(directory_names(tmp.path()).empty());
    EXPECT_EQ(signin::detail::remove_lock_if(dir_fd.get(), *old, true), signin::detail::Removal::Gone);
}

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

TEST(DeviceLock, ProcessesNeverHoldItTogether)
{
    constexpr int processes = 16;
    constexpr int rounds = 100;
    signin::test::TempDir tmp;
    const auto dir = tmp.path() / "signin";
    const auto log = tmp.path() / "log";
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = spawn({SIGNIN_STORE_HELPER, "lock-loop", dir.string(), log.string(), std::to_string(rounds)});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // Every acquisition is followed by the release of the same process
    // before any other acquisition.
    std::ifstream in(log);
    std::string kind, pid, holder;
    std::map<std::string, int> taken;
    int lines = 0;
    while (in >> kind >> pid) {
        ++lines;
        if (kind == "A") {
            ASSERT_EQ(holder, "") << "line " << lines << ": " << pid << " took the lock held by " << holder;
            holder = pid;
            ++taken[pid];
        } else {
            ASSERT_EQ(kind, "R");
            ASSERT_EQ(holder, pid) << "line " << lines;
            holder.clear();
        }
    }
    EXPECT_EQ(lines, 2 * processes * rounds);
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(processes));
    EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace

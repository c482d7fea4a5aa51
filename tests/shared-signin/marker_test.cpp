#include "signin/marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "signin/clock.h"
#include "signin/dir.h"
#include "signin/lock.h"
#include "store_test_util.h"

namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

using signin::test::read_file;
using signin::test::write_file;

TEST(SignedOutAt, ParsesOneSignedNumber)
{
    struct Case {
        std::string text;
        std::int64_t value;
    };
    const Case cases[] = {
        {" 123 \n", 123},
        {"+5", 5},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807\n", MAX},
        {"-9223372036854775808", MIN},
        {"\xe3\x80\x80\t42\xe2\x80\xa9", 42},  // Unicode white space around
        {"12a", 0},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {" \n", 0},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"--5", 0},
        {"1 2", 0},
        {"0x10", 0},
        {"\xd9\xa1", 0},  // a digit, but not an ASCII one
        {"5\xff", 0},     // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(signin::parse_signed_out_at(c.text), c.value);
    }
}

TEST(SignedOutAt, NextStampExceedsThePreviousOne)
{
    struct Case {
        std::int64_t previous;
        std::int64_t now;
        std::int64_t next;
    };
    const Case cases[] = {
        {5000, 4000, 5001},
        {0, 4000, 4000},
        {3999, 4000, 4000},
        {4000, 4000, 4001},
        {-10, -20, -9},
        {MAX, 4000, 4000},  // the addition wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous);
        EXPECT_EQ(signin::next_signed_out_at(c.previous, c.now), c.next);
    }
}

TEST(SignedOutAt, ClockCountsWholeMillisecondsSinceTheEpoch)
{
    EXPECT_EQ(signin::ms_since_epoch({-1, 999'999'999}), 0);
    EXPECT_EQ(signin::ms_since_epoch({-86400, 0}), 0);
    EXPECT_EQ(signin::ms_since_epoch({0, 999'999}), 0);
    EXPECT_EQ(signin::ms_since_epoch({1, 999'999'999}), 1999);
    EXPECT_EQ(signin::ms_since_epoch({1'700'000'000, 123'456'789}), 1'700'000'000'123);
}

TEST(SignedOutAt, WritesGrowingStampsToTheFile)
{
    signin::test::TempDir tmp;
    const auto dir = tmp.path() / "new" / "dir";
    EXPECT_EQ(signin::read_signed_out_at(dir), 0);

    const auto before = signin::now_ms();
    signin::write_signed_out_at(dir);
    const auto after = signin::now_ms();
    const auto first = signin::read_signed_out_at(dir);
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(first) + "\n");

    // Two sign-outs within one millisecond still give increasing stamps.
    signin::write_signed_out_at(dir);
    const auto second = signin::read_signed_out_at(dir);
    signin::write_signed_out_at(dir);
    const auto third = signin::read_signed_out_at(dir);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);

    // A marker ahead of the clock is outgrown by one.
    const std::int64_t ahead = signin::now_ms() + 1'000'000;
    std::string padded = " ";
    padded += std::to_string(ahead);
    padded += " \n";
    write_file(dir / "signed-out-at", padded);
    signin::write_signed_out_at(dir);
    EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(ahead + 1) + "\n");
}

TEST(SignedOutAt, FollowsNoSymbolicLink)
{
    signin::test::TempDir tmp;
    write_file(tmp.path() / "elsewhere", "777\n");
    std::filesystem::create_symlink(tmp.path() / "elsewhere", tmp.path() / "signed-out-at");
    EXPECT_EQ(signin::read_signed_out_at(tmp.path()), 0);
    signin::write_signed_out_at(tmp.path());
    EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "777\n");
}

// Whatever else lies at the marker's name reads as 0 at once, and a sign-out
// leaves it as it is; neither ever waits on it.
TEST(SignedOutAt, OnlyARegularFileIsUsed)
{
    using namespace std::chrono_literals;
    for (const auto& planted : signin::test::NOT_A_FILE) {
        SCOPED_TRACE(planted.what);
        signin::test::TempDir tmp;
        const auto marker = tmp.path() / "signed-out-at";
        ASSERT_TRUE(planted.make(marker));
        EXPECT_EQ(signin::test::exit_code_within(5s, [&] { return signin::read_signed_out_at(tmp.path()) == 0 ? 0 : 1; }),
                  0);
        EXPECT_EQ(signin::test::exit_code_within(5s, [&] {
                      signin::write_signed_out_at(tmp.path());
                      return 0;
                  }),
                  0);
        EXPECT_EQ(std::filesystem::symlink_status(marker).type(), planted.type);
    }
}

// A device at the marker's name is not read either: one without an end, as
// /dev/zero, would be read for ever. Only root can make one.
TEST(SignedOutAt, AnEndlessDeviceReadsAsZero)
{
    using namespace std::chrono_literals;
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device needs root";
    signin::test::TempDir tmp;
    const auto marker = tmp.path() / "signed-out-at";
    ASSERT_EQ(::mknod(marker.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << std::strerror(errno);
    const int probe = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "devices cannot be opened here: " << std::strerror(errno);
    ::close(probe);
    // In children with a short deadline, so that a reader that does not stop
    // ends there, before it has taken much memory.
    EXPECT_EQ(signin::test::exit_code_within(2s, [&] { return signin::read_signed_out_at(tmp.path()) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(signin::test::exit_code_within(2s, [&] {
                  signin::write_signed_out_at(tmp.path());
                  return 0;
              }),
              0);
    EXPECT_EQ(std::filesystem::symlink_status(marker).type(), std::filesystem::file_type::character);
}

// The sign-in directory's base is judged by what it is, whichever variable
// named it. Where others than its owner may write to it, or it is not the
// user's, the predictable name may have been taken first (by a symbolic
// link to a victim directory, or a directory of another user), and neither
// is used. In the user's own base, the name is the user's choice.
TEST(SigninDirBase, SharedBasesGetTheChecksOfTheSharedTemporaryDirectory)
{
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* what;
        const char* variable;
        mode_t mode;
        bool other_owner;
        bool shared;
    };
    const Case cases[] = {
        {"world-writable runtime directory", "XDG_RUNTIME_DIR", 01777, false, true},
        {"world-writable runtime directory, not sticky", "XDG_RUNTIME_DIR", 0777, false, true},
        {"group-writable temporary directory", "TMPDIR", 0770, false, true},
        {"world-writable temporary directory", "TMPDIR", 01777, false, true},
        {"named directory in a world-writable base", "KELMO_SIGNIN_DIR", 01777, false, true},
        {"runtime directory of another user", "XDG_RUNTIME_DIR", 0755, true, true},
        {"own runtime directory", "XDG_RUNTIME_DIR", 0700, false, false},
        {"own temporary directory", "TMPDIR", 0755, false, false},
        {"named directory in an own base", "KELMO_SIGNIN_DIR", 0700, false, false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        if (c.other_owner && !root)
            continue;  // only root can make a directory of another user
        SCOPED_TRACE(c.what);
        signin::test::TempDir tmp;
        const auto base = tmp.path() / "base";
        const auto victim = tmp.path() / "victim";
        ASSERT_TRUE(std::filesystem::create_directory(base));
        ASSERT_EQ(::chmod(base.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(base.c_str(), OTHER, OTHER), 0);
        }
        ASSERT_TRUE(std::filesystem::create_directory(victim));
        ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
        write_file(victim / "signed-out-at", "777\n");

        signin::test::ScopedEnv env;
        env.set("KELMO_SIGNIN_DIR", std::nullopt);
        env.set("XDG_RUNTIME_DIR", std::nullopt);
        env.set("TMPDIR", std::nullopt);
        env.set("HOME", "/home/alice");
        env.set(c.variable, std::string(c.variable) == "KELMO_SIGNIN_DIR" ? (base / "mine").string() : base.string());
        const auto dir = signin::signin_dir();
        ASSERT_EQ(dir.parent_path(), base);

        // A symbolic link at the name.
        std::filesystem::create_directory_symlink(victim, dir);
        auto lock = signin::acquire_device_lock(dir, std::chrono::seconds(3));
        EXPECT_EQ(lock.has_value(), !c.shared);
        if (c.shared) {
            EXPECT_EQ(lock.error().kind, signin::LockFailure::Kind::Error);
            EXPECT_EQ(signin::read_signed_out_at(dir), 0);
            signin::write_signed_out_at(dir);
            EXPECT_EQ(read_file(victim / "signed-out-at"), "777\n");
            EXPECT_FALSE(std::filesystem::exists(victim / "device.lock"));
            EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0755));
        } else {
            EXPECT_EQ(signin::read_signed_out_at(dir), 777);
            EXPECT_TRUE(std::filesystem::exists(victim / "device.lock"));
        }
        lock = tl::unexpected(signin::LockFailure{});
        std::filesystem::remove(dir);

        // A directory of another user at the name.
        if (root) {
            ASSERT_TRUE(std::filesystem::create_directory(dir));
            write_file(dir / "signed-out-at", "777\n");
            ASSERT_EQ(::chown(dir.c_str(), OTHER, OTHER), 0);
            EXPECT_EQ(signin::acquire_device_lock(dir, std::chrono::seconds(3)).has_value(), !c.shared);
            EXPECT_EQ(signin::read_signed_out_at(dir), c.shared ? 0 : 777);
            std::filesystem::remove_all(dir);
        }

        // The user's own directory is used in every base.
        auto own = signin::acquire_device_lock(dir, std::chrono::seconds(3));
        ASSERT_TRUE(own.has_value());
        signin::write_signed_out_at(dir);
        EXPECT_GT(signin::read_signed_out_at(dir), 777);
        own->release();
        EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
    }
}

}  // namespace

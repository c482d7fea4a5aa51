#include "signin/marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// In the shared temporary directory the sign-in directory's name is
// predictable, so another user may have created it first.
class SharedTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("KELMO_SIGNIN_DIR", std::nullopt);
        m_env.set("XDG_RUNTIME_DIR", std::nullopt);
        m_env.set("TMPDIR", m_tmp.path().string());
        m_env.set("HOME", "/home/alice");
        m_dir = signin::signin_dir();
        ASSERT_EQ(m_dir.parent_path(), m_tmp.path());
        std::filesystem::create_directory(m_elsewhere);
        write_file(m_elsewhere / "signed-out-at", "777\n");
    }

    void expect_refused(const std::filesystem::path& files)
    {
        auto lock = signin::acquire_device_lock(m_dir, std::chrono::seconds(3));
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().kind, signin::LockFailure::Kind::Error);
        EXPECT_EQ(signin::read_signed_out_at(m_dir), 0);
        signin::write_signed_out_at(m_dir);
        EXPECT_EQ(read_file(files / "signed-out-at"), "777\n");
        EXPECT_FALSE(std::filesystem::exists(files / "device.lock"));
    }

    signin::test::TempDir m_tmp;
    signin::test::ScopedEnv m_env;
    std::filesystem::path m_dir;
    std::filesystem::path m_elsewhere = m_tmp.path() / "elsewhere";
};

TEST_F(SharedTempDir, OwnDirectoryIsUsed)
{
    auto lock = signin::acquire_device_lock(m_dir, std::chrono::seconds(3));
    ASSERT_TRUE(lock.has_value());
    signin::write_signed_out_at(m_dir);
    EXPECT_GT(signin::read_signed_out_at(m_dir), 0);
}

TEST_F(SharedTempDir, SymbolicLinkIsRefused)
{
    std::filesystem::create_directory_symlink(m_elsewhere, m_dir);
    expect_refused(m_elsewhere);
}

TEST_F(SharedTempDir, DirectoryOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a directory owned by another user";
    std::filesystem::create_directory(m_dir);
    write_file(m_dir / "signed-out-at", "777\n");
    ASSERT_EQ(::chown(m_dir.c_str(), 65534, 65534), 0);
    expect_refused(m_dir);
}

TEST_F(SharedTempDir, NamedDirectoryIsTheUsersChoice)
{
    std::filesystem::create_directory_symlink(m_elsewhere, m_dir);
    m_env.set("KELMO_SIGNIN_DIR", m_dir.string());
    EXPECT_EQ(signin::read_signed_out_at(m_dir), 777);
    auto lock = signin::acquire_device_lock(m_dir, std::chrono::seconds(3));
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(std::filesystem::exists(m_elsewhere / "device.lock"));
}

}  // namespace

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_fixture.h"
#include "update/base64.h"
#include "update/name.h"
#include "update/progress.h"
#include "update/slot.h"

namespace {

namespace fs = std::filesystem;
using shell_test::read_file;

TEST(SanitizeInstallerName, KeepsTheSafeTailAndChecksTheKind)
{
    const std::string longest = std::string(124, 'a').append(".deb");
    const struct {
        std::string given;
        std::string stored;  // empty when it fails
        const char* error;
    } cases[] = {
        { "../../My Setup.EXE", "MySetup.EXE", nullptr },
        { "...app.deb...", "app.deb", nullptr },
        { "C:\\Users\\me\\x.msi", "x.msi", nullptr },
        { "dir\\sub/Tool-1.2_x86.AppImage", "Tool-1.2_x86.AppImage", nullptr },
        { "na\xc3\xafve\t$(rm).deb", "naverm.deb", nullptr },
        { "report.pdf", "", "unsupported installer kind" },
        { "setup.exe.txt", "", "unsupported installer kind" },
        { "deb", "", "unsupported installer kind" },
        { "///", "", "bad installer name" },
        { "...", "", "bad installer name" },
        { "", "", "bad installer name" },
        { "a.deb/", "", "bad installer name" },
        { longest, longest, nullptr },
        { std::string("b").append(longest), "", "bad installer name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto name = shell::sanitize_installer_name(c.given);
        if (c.error == nullptr) {
            ASSERT_TRUE(name.has_value()) << name.error();
            EXPECT_EQ(*name, c.stored);
        } else {
            ASSERT_FALSE(name.has_value());
            EXPECT_EQ(name.error(), c.error);
        }
    }
}

TEST(InstallerKind, ByTheLowerCasedEnding)
{
    EXPECT_EQ(shell::installer_kind("MySetup.EXE"), shell::InstallerKind::Exe);
    EXPECT_EQ(shell::installer_kind("x.Msi"), shell::InstallerKind::Msi);
    EXPECT_EQ(shell::installer_kind("Tool.APPIMAGE"), shell::InstallerKind::AppImage);
    EXPECT_EQ(shell::installer_kind("app.deb"), shell::InstallerKind::Deb);
}

TEST(Base64Lenient, DecodesTheChunkForms)
{
    const struct {
        std::string data;
        std::optional<std::string> bytes;
    } cases[] = {
        { "YWJj", "abc" },
        { "YQ==", "a" },
        { "YQ", "a" },
        { "YQ==junk", "a" },
        { "YQ=\xff", "a" },
        { "Y", "" },
        { "", "" },
        { "YW Jj\n", "abc" },
        { "\tY\rW\nJ j", "abc" },
        { "YWJj-", std::nullopt },
        { "YW_j", std::nullopt },
        { "YW\xc3\xa9j", std::nullopt },
        { "YWJjZA", "abcd" },
        { "YWJjZGU", "abcde" },
        { "YWJjZGVmZ2hpamtsbW5vcA==", "abcdefghijklmnop" },
        { "+/+/", "\xfb\xff\xbf" },
        { "AAAAAAAAAAAA", std::string(9, '\0') },
        // The fast path breaks at a space inside a group of eight.
        { "YWJjZGVm Z2hp", "abcdefghi" },
        { "YWJjZGVmZ2hp!", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto decoded = shell::decode_base64_lenient(c.data);
        if (!c.bytes.has_value()) {
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    }
}

TEST(Base64Lenient, PiecesDecodeLikeTheWholeTextWithinTheirCapacity)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo" + std::string(i % 7 == 0 ? "\n" : "");
    const auto whole = shell::decode_base64_lenient(text);
    ASSERT_TRUE(whole.has_value());
    for (size_t step : { 1u, 2u, 3u, 5u, 7u, 64u, 1000u }) {
        SCOPED_TRACE(step);
        shell::Base64Decoder decoder;
        std::vector<uint8_t> out;
        for (size_t at = 0; at < text.size(); at += step) {
            const std::string_view piece = std::string_view(text).substr(at, step);
            // Exactly the capacity, so that writing past it shows up under
            // the address sanitizer.
            std::vector<uint8_t> buffer(shell::base64_decoded_capacity(piece.size()));
            const auto n = decoder.feed(piece, buffer.data());
            ASSERT_TRUE(n.has_value());
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
        }
        uint8_t tail[3];
        const size_t n = decoder.finish(tail);
        out.insert(out.end(), tail, tail + n);
        EXPECT_EQ(out, *whole);
    }
}

// Long runs of plain characters take the block path; a space, an "=" or a
// bad byte at any offset of such a run must act as it does elsewhere.
TEST(Base64Lenient, LongRunsActLikeShortOnesAtEveryOffset)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>((i * 167 + 13) & 0xff);
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                               uint8_t(bytes[i + 2]);
        for (int k = 3; k >= 0; --k)
            text += alphabet[(group >> (6 * k)) & 63];
    }
    const auto as_text = [](const std::optional<std::vector<uint8_t>>& d) {
        return d.has_value() ? std::optional<std::string>(std::string(d->begin(), d->end())) : std::nullopt;
    };
    EXPECT_EQ(as_text(shell::decode_base64_lenient(text)), bytes);
    for (size_t at = 0; at < 160; ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(as_text(shell::decode_base64_lenient(text.substr(0, at) + " " + text.substr(at))), bytes);
        EXPECT_EQ(as_text(shell::decode_base64_lenient(text.substr(0, at) + "=" + text.substr(at))),
                  bytes.substr(0, at * 6 / 8));
        std::string broken = text;
        broken.replace(at, 2, "\n\x01");
        EXPECT_EQ(as_text(shell::decode_base64_lenient(broken)), std::nullopt);
    }
    // Every byte outside the alphabet, at every offset of a block of 32.
    for (int b = 0; b < 256; ++b) {
        if (std::strchr(alphabet, b) != nullptr || b == 0 || std::strchr("\t\n\r =", b) != nullptr)
            continue;
        for (size_t at = 0; at < 32; ++at) {
            std::string broken = text;
            broken[at] = static_cast<char>(b);
            EXPECT_EQ(as_text(shell::decode_base64_lenient(broken)), std::nullopt) << "byte " << b << " at " << at;
        }
    }
}

TEST(UpdateProgress, PercentRuleAndCompactPayload)
{
    const struct {
        uint64_t written;
        uint64_t total;
        int32_t percent;
    } cases[] = {
        { 0, 0, -1 }, { 5, 0, -1 }, { 1, 200, 1 }, { 0, 200, 0 }, { 199, 200, 100 }, { 5, 3, 100 },
        { 1, 3, 33 }, { 2, 3, 67 }, { UINT64_MAX, 1, 100 }, { 1048576, 4194304, 25 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + "/" + std::to_string(c.total));
        EXPECT_EQ(shell::progress_percent(c.written, c.total), c.percent);
    }
    EXPECT_EQ(shell::progress_payload({ 1048576, 4194304, 25 }), R"({"received":1048576,"total":4194304,"percent":25})");
    EXPECT_EQ(shell::progress_payload({ 0, 0, -1 }), R"({"received":0,"total":0,"percent":-1})");
}

TEST(TempRoot, TmpdirWhenSetAndNotEmpty)
{
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(shell::temp_root(), "/var/tmp/x");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(shell::temp_root(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(shell::temp_root(), "/tmp");
    EXPECT_EQ(shell::update_dir_path("/tmp"), "/tmp/kelmo-update");
    EXPECT_EQ(shell::update_dir_path("/tmp/"), "/tmp/kelmo-update");
}

class UpdateDownloadTest : public ::testing::Test {
protected:
    std::string dir() const { return m_root.path() + "/kelmo-update"; }

    shell_test::TempDir m_root;
    shell::UpdateSlot m_slot;
};

TEST_F(UpdateDownloadTest, BeginCreatesAPrivateEmptyFileAndChunksAppend)
{
    const auto path = shell::update_begin(m_slot, m_root.path(), "../../My Setup.EXE", 6);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, dir() + "/MySetup.EXE");
    struct stat st {};
    ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::file_size(*path), 0u);

    const auto first = shell::update_chunk(m_slot, "YWJj");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->received, 3u);
    EXPECT_EQ(first->total, 6u);
    EXPECT_EQ(first->percent, 50);
    const auto empty = shell::update_chunk(m_slot, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->received, 3u);
    const auto bad = shell::update_chunk(m_slot, "ZGVm-");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "bad base64");
    const auto second = shell::update_chunk(m_slot, "ZGVm\n");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->received, 6u);
    EXPECT_EQ(read_file(*path), "abcdef");

    // The same name again empties the file; another name leaves the first
    // file where it is and moves the slot on.
    ASSERT_TRUE(shell::update_begin(m_slot, m_root.path(), "MySetup.EXE", std::nullopt).has_value());
    EXPECT_EQ(fs::file_size(*path), 0u);
    ASSERT_TRUE(shell::update_chunk(m_slot, "YWJj").has_value());
    const auto other = shell::update_begin(m_slot, m_root.path(), "other.deb", std::nullopt);
    ASSERT_TRUE(other.has_value());
    const auto third = shell::update_chunk(m_slot, "eHl6");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->received, 3u);
    EXPECT_EQ(third->percent, -1);
    EXPECT_EQ(read_file(*path), "abc");
    EXPECT_EQ(read_file(*other), "xyz");
}

TEST_F(UpdateDownloadTest, ChunkAndInstallBeforeBeginAndBadNames)
{
    const auto chunk = shell::update_chunk(m_slot, "YWJj");
    ASSERT_FALSE(chunk.has_value());
    EXPECT_EQ(chunk.error(), "no download in progress");
    const auto install = shell::prepare_install(m_slot);
    ASSERT_FALSE(install.has_value());
    EXPECT_EQ(install.error(), "no download in progress");
    // A bad chunk is judged before the slot is looked at.
    EXPECT_EQ(shell_test::error_of(shell::update_chunk(m_slot, "&")), "bad base64");

    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "report.pdf", 1)), "unsupported installer kind");
    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "...", 1)), "bad installer name");
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(UpdateDownloadTest, PrepareInstallChecksSizes)
{
    const auto path = shell::update_begin(m_slot, m_root.path(), "a.deb", 1000);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "incomplete download");  // empty file

    std::string data;
    for (int i = 0; i < 333; ++i)
        data += "YWJj";
    ASSERT_TRUE(shell::update_chunk(m_slot, data).has_value());
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "size mismatch");  // 999 of 1000

    ASSERT_TRUE(shell::update_begin(m_slot, m_root.path(), "a.deb", std::nullopt).has_value());
    ASSERT_TRUE(shell::update_chunk(m_slot, data).has_value());
    ASSERT_EQ(::truncate(path->c_str(), 500), 0);
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "incomplete download");
    fs::remove(*path);
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "incomplete download");
}

TEST_F(UpdateDownloadTest, RefusesAPlantedDirectorySymlinkOrForeignDirectory)
{
    shell_test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), dir());
    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "a.deb", 3)), "Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    fs::remove(dir());

    // A directory others can write to is refused even when it is ours.
    fs::create_directory(dir());
    fs::permissions(dir(), fs::perms::all);
    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "a.deb", 3)), "Operation not permitted");
    fs::permissions(dir(), fs::perms::owner_all);
    ASSERT_TRUE(shell::update_begin(m_slot, m_root.path(), "a.deb", 3).has_value());

    // Swapping the directory for a symlink after the begin stops the chunk
    // and the install as well.
    fs::rename(dir(), m_root.path() + "/moved");
    fs::create_directory_symlink(m_root.path() + "/moved", dir());
    EXPECT_EQ(shell_test::error_of(shell::update_chunk(m_slot, "YWJj")), "Too many levels of symbolic links");
    EXPECT_EQ(fs::file_size(m_root.path() + "/moved/a.deb"), 0u);
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "incomplete download");
}

TEST_F(UpdateDownloadTest, RefusesADirectoryOwnedByAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    fs::create_directory(dir());
    fs::permissions(dir(), fs::perms::owner_all);
    ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "a.deb", 3)), "Operation not permitted");
    EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(UpdateDownloadTest, NeverFollowsASymlinkAtTheFileName)
{
    shell_test::TempDir elsewhere;
    const std::string target = elsewhere.path() + "/victim";
    shell_test::write_file(target, "precious");
    fs::create_directory(dir());
    fs::permissions(dir(), fs::perms::owner_all);
    fs::create_symlink(target, dir() + "/a.deb");

    // Begin removes the planted link instead of emptying its target.
    ASSERT_TRUE(shell::update_begin(m_slot, m_root.path(), "a.deb", 3).has_value());
    EXPECT_FALSE(fs::is_symlink(dir() + "/a.deb"));
    EXPECT_EQ(read_file(target), "precious");

    fs::remove(dir() + "/a.deb");
    fs::create_symlink(target, dir() + "/a.deb");
    EXPECT_EQ(shell_test::error_of(shell::update_chunk(m_slot, "YWJj")), "Too many levels of symbolic links");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "incomplete download");
}

TEST_F(UpdateDownloadTest, AHolderThatThrewPoisonsTheSlot)
{
    ASSERT_TRUE(shell::update_begin(m_slot, m_root.path(), "a.deb", 3).has_value());
    try {
        auto state = m_slot.lock();
        ASSERT_TRUE(state.has_value());
        (*state)->written = 99;
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(shell_test::error_of(shell::update_chunk(m_slot, "YWJj")), "state poisoned");
    EXPECT_EQ(shell_test::error_of(shell::prepare_install(m_slot)), "state poisoned");
    EXPECT_EQ(shell_test::error_of(shell::update_begin(m_slot, m_root.path(), "b.deb", 3)), "state poisoned");
}

TEST(LossyUtf8, ReplacesEachBadSequence)
{
    EXPECT_EQ(shell::lossy_utf8("/tmp/\xff\xfe/a\xc3\xa9"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/a\xc3\xa9");
    EXPECT_EQ(shell::lossy_utf8("\xe2\x82"), "\xEF\xBF\xBD");
}

}  // namespace

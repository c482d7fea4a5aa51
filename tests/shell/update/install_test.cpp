#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_fixture.h"
#include "process.h"
#include "update/dir.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/slot.h"

namespace {

namespace fs = std::filesystem;
using shell_test::read_file;
using shell_test::write_file;

// Key pairs and signatures made by the real minisign command.
class Minisign {
public:
    explicit Minisign(std::string dir) : m_dir(std::move(dir))
    {
        const auto found = shell::find_program("minisign");
        if (!found.has_value())
            throw std::runtime_error("the minisign command is needed for these tests");
        m_program = *found;
    }

    // Makes the key pair "name" without a password; answers the base64
    // line of its public key.
    std::string make_key(const std::string& name) const
    {
        run({ "-G", "-f", "-W", "-p", pub(name), "-s", secret(name) });
        const std::string file = read_file(pub(name));
        const size_t start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    }

    // Signs file with key "name" into file + ".minisig"; extra arguments
    // such as "-l" (legacy form) or "-t" and a comment go before the rest.
    std::string sign(const std::string& name, const std::string& file, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args { "-S", "-s", secret(name), "-m", file, "-x", file + ".minisig" };
        args.insert(args.end(), extra.begin(), extra.end());
        run(args);
        return read_file(file + ".minisig");
    }

private:
    std::string pub(const std::string& name) const { return m_dir + "/" + name + ".pub"; }
    std::string secret(const std::string& name) const { return m_dir + "/" + name + ".key"; }
    void run(const std::vector<std::string>& args) const
    {
        const auto status = shell::run_and_wait(shell::Command { m_program, args, shell::StreamMode::Discard, shell::StreamMode::Discard });
        if (!status.has_value() || !status->success())
            throw std::runtime_error("minisign failed");
    }

    std::string m_dir;
    std::string m_program;
};

class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_trusted = m_minisign.make_key("trusted");
        m_other = m_minisign.make_key("other");
        m_file = m_dir.path() + "/Tool-2.0.AppImage";
        write_file(m_file, std::string(3 << 20, 'x') + "tail");
    }

    // The signature checks, then the file's digest fed in uneven pieces.
    tl::expected<void, std::string> verify(const std::string& path, const std::optional<std::string>& signature, const std::string& keys) const
    {
        const auto checked = shell::check_installer_signature(fs::path(path).filename().string(), signature, keys);
        if (!checked.has_value())
            return tl::unexpected(checked.error());
        const std::string bytes = read_file(path);
        shell::Blake2b512 hash;
        for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
            piece = std::min(piece, bytes.size() - at);
            EXPECT_TRUE(hash.update(reinterpret_cast<const uint8_t*>(bytes.data()) + at, piece));
        }
        const auto digest = hash.finish();
        EXPECT_TRUE(digest.has_value());
        return checked->verify_digest(digest.value_or(shell::Blake2b512::Digest {}));
    }

    shell_test::TempDir m_dir;
    Minisign m_minisign { m_dir.path() };
    std::string m_trusted;
    std::string m_other;
    std::string m_file;
};

TEST_F(MinisignTest, AcceptsPrehashedSignaturesOfATrustedKey)
{
    const std::string signature = m_minisign.sign("trusted", m_file);
    EXPECT_TRUE(verify(m_file, signature, m_trusted).has_value());
    // Among several keys, with white space around the entries.
    EXPECT_TRUE(verify(m_file, signature, " " + m_other + " ; " + m_trusted + ";").has_value());
    // With CR LF line ends.
    std::string crlf;
    for (char c : signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(m_file, crlf, m_trusted).has_value());
}

TEST_F(MinisignTest, RefusesWhatIsNotTheSignedInstaller)
{
    const std::string good = m_minisign.sign("trusted", m_file);
    const std::string trusted_line = "\ntrusted comment: ";
    const size_t comment = good.find(trusted_line) + trusted_line.size();

    std::string tampered_comment = good;
    tampered_comment.replace(comment, 10, "timestamp:");  // unchanged text...
    tampered_comment.insert(comment, "x");                // ...then one byte more

    std::string bad_base64 = good;
    bad_base64[good.find('\n') + 5] = '-';

    const std::string copy = m_dir.path() + "/Other-2.0.AppImage";
    fs::copy_file(m_file, copy);
    const std::string for_other_name = m_minisign.sign("trusted", copy);
    const std::string untrusted = m_minisign.sign("other", copy);
    const std::string legacy = m_minisign.sign("trusted", copy, { "-l", "-t", "file:Tool-2.0.AppImage" });

    const struct {
        const char* name;
        std::optional<std::string> signature;
        std::string keys;
        const char* error;
    } cases[] = {
        { "no signature", std::nullopt, m_trusted, "installer signature missing" },
        { "empty signature", " \n", m_trusted, "installer signature missing" },
        { "no trusted keys", good, "", "installer not verifiable: no trusted keys" },
        { "malformed trusted key", good, m_trusted + ";RWQ", "installer not verifiable: bad trusted key" },
        { "legacy form", legacy, m_trusted, "installer signature invalid" },
        { "tampered trusted comment", tampered_comment, m_trusted, "installer signature invalid" },
        { "not base64", bad_base64, m_trusted, "installer signature invalid" },
        { "truncated", good.substr(0, good.rfind("trusted comment")), m_trusted, "installer signature invalid" },
        { "garbage", "hello", m_trusted, "installer signature invalid" },
        { "untrusted key", untrusted, m_trusted, "installer signature by an untrusted key" },
        { "made for another file name", for_other_name, m_trusted, "installer signature for another file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = verify(m_file, c.signature, c.keys);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.error);
    }
}

TEST_F(MinisignTest, RefusesAFlippedByteAnywhereInTheFile)
{
    const std::string signature = m_minisign.sign("trusted", m_file);
    for (off_t at : { off_t { 0 }, off_t { (3 << 20) - 1 }, off_t { (3 << 20) + 3 } }) {
        SCOPED_TRACE(at);
        const int fd = ::open(m_file.c_str(), O_RDWR | O_CLOEXEC);
        char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
        byte ^= 0x01;
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        EXPECT_EQ(shell_test::error_of(verify(m_file, signature, m_trusted)), "installer signature invalid");
        byte ^= 0x01;
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
        EXPECT_TRUE(verify(m_file, signature, m_trusted).has_value());
    }
}

TEST(MinisignParse, KeyFileAndLine)
{
    // A key of all-zero bytes, in both of its written forms.
    const std::string line = "RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    ASSERT_TRUE(shell::parse_minisign_key(line).has_value());
    EXPECT_TRUE(shell::parse_minisign_key("untrusted comment: minisign public key 0\n" + line + "\n").has_value());
    EXPECT_FALSE(shell::parse_minisign_key(line.substr(0, 55)).has_value());
    EXPECT_FALSE(shell::parse_minisign_key("RUQ" + line.substr(3)).has_value());  // "ED" is no key form
    EXPECT_FALSE(shell::parse_minisign_key("comment\n" + line).has_value());
}

// The whole install path: the checks, the verified copy and its start,
// with stand-ins that record how they were started.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_key = m_minisign.make_key("trusted");
        // xdg-open records its argument and the bytes it could read there,
        // as the same user that runs the shell.
        m_path.write_recorder("record");
        m_path.write_script("xdg-open", "exec \"${0%/*}/record\" \"$1\" \"$(/bin/cat \"$1\")\"");
    }

    std::string download(const std::string& name, const std::string& bytes)
    {
        const auto path = shell::update_begin(m_slot, m_root.path(), name, bytes.size());
        EXPECT_TRUE(path.has_value());
        // Written through a file of its own and sent as base64, as the
        // page would.
        write_file(m_keys.path() + "/" + name, bytes);
        const std::string b64 = base64_of(bytes);
        for (size_t at = 0; at < b64.size(); at += 4096)
            EXPECT_TRUE(shell::update_chunk(m_slot, std::string_view(b64).substr(at, 4096)).has_value());
        return *path;
    }

    std::string signature_of(const std::string& name) { return m_minisign.sign("trusted", m_keys.path() + "/" + name); }

    // The checks of an install and its verified copy, with the signature of
    // what was last downloaded under the pending file's name.
    tl::expected<shell::VerifiedInstaller, std::string> verified_copy()
    {
        auto pending = shell::prepare_install(m_slot);
        if (!pending.has_value())
            return tl::unexpected(pending.error());
        return shell::verify_pending_install(*pending, signature_of(pending->name), m_key);
    }

    // Every file under the download directory that anyone may run.
    std::vector<std::string> executables() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(m_root.path() + "/kelmo-update")) {
            if (entry.is_regular_file() && (fs::status(entry).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
                found.push_back(entry.path().string());
        }
        return found;
    }

    static std::string base64_of(const std::string& bytes)
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3) {
            const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
            for (int s : { 18, 12, 6, 0 })
                out += alphabet[(v >> s) & 63];
        }
        if (bytes.size() - i == 1) {
            const uint32_t v = uint8_t(bytes[i]) << 16;
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += "==";
        } else if (bytes.size() - i == 2) {
            const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
            for (int s : { 18, 12, 6 })
                out += alphabet[(v >> s) & 63];
            out += "=";
        }
        return out;
    }

    static mode_t mode_of(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // minisign is looked up before PATH becomes the stand-in directory.
    shell_test::TempDir m_keys;
    Minisign m_minisign { m_keys.path() };
    shell_test::StandInPath m_path;
    shell_test::TempDir m_root;
    std::string m_key;
    shell::UpdateSlot m_slot;
};

TEST_F(InstallTest, VerifiedAppImageRunsAsAPrivateCopyWithMode0500AndTheExitFollows)
{
    const std::string log = m_root.path() + "/ran";
    const std::string installer = "#!/bin/bash\nprintf '%s %s %s' \"$(/usr/bin/stat -c %a \"$0\")\" \"$#\" \"$0\" > '" + log + "'\n";
    const std::string path = download("Tool.AppImage", installer);

    const auto copy = verified_copy();
    ASSERT_TRUE(copy.has_value()) << copy.error();
    const std::string dir = fs::path(copy->path()).parent_path().string();
    EXPECT_EQ(fs::path(dir).parent_path().string(), fs::path(path).parent_path().string());
    EXPECT_EQ(fs::path(copy->path()).filename().string(), "Tool.AppImage");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(read_file(copy->path()), installer);

    // Shared with the exit thread, which may outlive a test that failed.
    const auto exit_after_ms = std::make_shared<std::atomic<long>>(-1);
    const auto started_at = std::chrono::steady_clock::now();
    const auto started = shell::start_verified_install(*copy, [exit_after_ms, started_at] {
        *exit_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at).count();
    });
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, copy->path());
    for (int i = 0; i < 300 && *exit_after_ms < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(*exit_after_ms, 900);
    EXPECT_LT(*exit_after_ms, 2500);
    EXPECT_EQ(read_file(log), "500 0 " + copy->path());
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

TEST_F(InstallTest, DebCopiesGoToXdgOpenAndExeStartFailureIsReported)
{
    // Two installs of one download: each verifies and hands on a copy of
    // its own, read-only, with the downloaded bytes.
    const std::string bytes = "not really a package";
    const std::string deb = download("app.deb", bytes);
    const auto exited = std::make_shared<std::atomic<int>>(0);
    std::vector<std::vector<std::string>> expected;
    for (int round = 0; round < 2; ++round) {
        const auto copy = verified_copy();
        ASSERT_TRUE(copy.has_value()) << copy.error();
        ASSERT_TRUE(shell::start_verified_install(*copy, [exited] { ++*exited; }).has_value());
        expected.push_back({ copy->path(), bytes });
        EXPECT_EQ(mode_of(copy->path()), 0400u);
        EXPECT_EQ(read_file(copy->path()), bytes);
    }
    // The two run at once, so their records come in either order.
    auto records = m_path.wait_for_records(2);
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);
    EXPECT_NE(expected[0][0], expected[1][0]);
    EXPECT_NE(expected[0][0], deb);
    EXPECT_NE(expected[1][0], deb);

    // An ".exe" is started as the file itself, which may only be read;
    // the error names the start failure and no exit follows.
    download("Setup.exe", "MZ");
    const auto copy = verified_copy();
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(mode_of(copy->path()), 0400u);
    const auto exe_exited = std::make_shared<std::atomic<bool>>(false);
    const auto started = shell::start_verified_install(*copy, [exe_exited] { *exe_exited = true; });
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Failed to start installer: Permission denied");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(*exited, 2);
    EXPECT_FALSE(*exe_exited);
}

TEST_F(InstallTest, ADownloadChangedAfterItsSizeCheckIsNeverStarted)
{
    const std::string installer = "#!/bin/bash\necho ran\n";
    const struct {
        const char* change;
        std::function<void(const std::string& path)> apply;
        const char* error;
    } cases[] = {
        { "a byte changed in place",
          [](const std::string& path) {
              shell::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
              ASSERT_EQ(::pwrite(fd.get(), "X", 1, 14), 1);
          },
          "installer signature invalid" },
        { "a chunk appended", [this](const std::string&) { ASSERT_TRUE(shell::update_chunk(m_slot, "IyBldmls").has_value()); },
          "incomplete download" },
        { "cut short", [](const std::string& path) { fs::resize_file(path, 5); }, "incomplete download" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string path = download("Tool.AppImage", installer);
        const std::string signature = signature_of("Tool.AppImage");
        auto pending = shell::prepare_install(m_slot);
        ASSERT_TRUE(pending.has_value()) << pending.error();
        c.apply(path);
        EXPECT_EQ(shell_test::error_of(shell::verify_pending_install(*pending, signature, m_key)), c.error);
    }
    EXPECT_EQ(executables(), std::vector<std::string> {});

    // A new begin of the same name makes a new file; the one that was
    // checked is still what gets copied, verified and started.
    download("Tool.AppImage", installer);
    const std::string signature = signature_of("Tool.AppImage");
    auto pending = shell::prepare_install(m_slot);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    download("Tool.AppImage", "#!/bin/bash\necho evil\n");
    const auto copy = shell::verify_pending_install(*pending, signature, m_key);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(read_file(copy->path()), installer);
}

// Installers write nowhere and read the shell's standard input.
TEST_F(InstallTest, InstallersDiscardTheirOutputAndKeepTheShellsInput)
{
    m_path.write_stream_recorder("xdg-open");
    const std::string log = m_root.path() + "/streams";
    const std::string installer = "#!/bin/bash\nprintf '%s\\n' \"$(/usr/bin/readlink /proc/$$/fd/0)\" \"$(/usr/bin/readlink /proc/$$/fd/1)\""
                                  " \"$(/usr/bin/readlink /proc/$$/fd/2)\" > '" + log + "'\n";
    shell_test::TempDir dir;
    std::vector<std::string> own;
    {
        shell_test::OwnStandardStreams streams(dir.path());
        own = streams.files();
        for (const char* name : { "app.deb", "Tool.AppImage" }) {
            download(name, installer);
            const auto copy = verified_copy();
            ASSERT_TRUE(copy.has_value()) << copy.error();
            ASSERT_TRUE(shell::start_verified_install(*copy, [] { }).has_value());
        }
    }
    const auto records = m_path.wait_for_records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(records[0].begin(), records[0].begin() + 3),
              (std::vector<std::string> { own[0], "/dev/null", "/dev/null" }));
    for (int i = 0; i < 500 && read_file(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(log), own[0] + "\n/dev/null\n/dev/null\n");
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

TEST_F(InstallTest, AFileThatFailsVerificationIsNeverMadeRunnable)
{
    const std::string installer = "#!/bin/bash\necho ran\n";
    download("Tool.AppImage", installer);
    const std::string signature = signature_of("Tool.AppImage");
    download("Tool.AppImage", installer + "# changed\n");
    auto pending = shell::prepare_install(m_slot);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(shell_test::error_of(shell::verify_pending_install(*pending, signature, m_key)), "installer signature invalid");
    // A signature that fails before the file is looked at costs no copy.
    EXPECT_EQ(shell_test::error_of(shell::verify_pending_install(*pending, std::nullopt, m_key)), "installer signature missing");
    size_t copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_root.path() + "/kelmo-update"))
        copies += entry.is_regular_file() && entry.path().parent_path().filename() != "kelmo-update";
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(executables(), std::vector<std::string> {});
}

}  // namespace

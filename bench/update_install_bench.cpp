// The cost of an install's verification for a 64 MiB installer: the
// private copy hashed as it is written against hashing the download in
// place, the work the verification did before copies were made.
//
// Writes 64 MiB of random bytes as a download under the temporary
// directory, signs it with the minisign command and a key made for the run,
// then times in turn, round by round: (a) the signature checks and
// BLAKE2b-512 over the download read through its descriptor in blocks of
// 1 MiB, and (b) the signature checks and copy_verified_installer (a fresh
// private directory, the copy written and hashed, the digest verified, the
// copy made read-only). Prints the median of each, the ratio b/a and the
// median added time. The copies are removed after each round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "update/dir.h"
#include "update/install.h"
#include "update/minisign.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t SIZE = 64u << 20;
constexpr int ROUNDS = 15;
constexpr char NAME[] = "Kelmo-2.0.AppImage";

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool minisign(const std::vector<std::string>& args)
{
    const auto status = shell::run_and_wait(shell::Command { "minisign", args, shell::StreamMode::Discard, shell::StreamMode::Discard });
    return status.has_value() && status->success();
}

// The old verification's reading: the whole download hashed in place.
bool hash_in_place(int fd, const shell::InstallerSignature& signature)
{
    constexpr size_t BLOCK = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(BLOCK);
    shell::Blake2b512 hash;
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer.get(), BLOCK, offset);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!hash.update(buffer.get(), static_cast<size_t>(n)))
            return false;
        offset += n;
    }
    const auto digest = hash.finish();
    return digest.has_value() && signature.verify_digest(*digest).has_value();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    const std::string work = shell::temp_root() + "/kelmo-install-bench-" + std::to_string(::getpid());
    const std::string downloads = work + "/kelmo-update";
    fs::create_directories(downloads);
    fs::permissions(downloads, fs::perms::owner_all);
    const std::string download = downloads + "/" + NAME;
    {
        std::vector<uint64_t> words(SIZE / sizeof(uint64_t));
        std::mt19937_64 random(17);
        for (auto& word : words)
            word = random();
        std::ofstream out(download, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(SIZE));
    }
    const std::string pub = work + "/bench.pub";
    const std::string key = work + "/bench.key";
    if (!minisign({ "-G", "-W", "-p", pub, "-s", key }) || !minisign({ "-S", "-s", key, "-m", download, "-x", download + ".minisig" })) {
        std::fprintf(stderr, "the minisign command is needed to sign the installer\n");
        fs::remove_all(work);
        return 1;
    }
    const std::string pub_file = read_text(pub);
    const size_t line = pub_file.find('\n') + 1;
    const std::string trusted = pub_file.substr(line, pub_file.find('\n', line) - line);
    const std::string signature_text = read_text(download + ".minisig");

    auto dir = shell::UpdateDir::open(downloads, shell::CreateDir::No);
    shell::UniqueFd fd(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dir.has_value() || !fd.valid()) {
        std::fprintf(stderr, "cannot open the download\n");
        return 1;
    }

    std::vector<double> in_place;
    std::vector<double> copied;
    std::vector<double> added;
    bool ok = true;
    for (int round = 0; round <= ROUNDS && ok; ++round) {
        auto start = Clock::now();
        const auto checked = shell::check_installer_signature(NAME, signature_text, trusted);
        ok = checked.has_value() && hash_in_place(fd.get(), *checked);
        const double a = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        start = Clock::now();
        const auto signature = shell::check_installer_signature(NAME, signature_text, trusted);
        const auto copy = signature.has_value()
            ? shell::copy_verified_installer(*dir, fd.get(), SIZE, NAME, *signature)
            : tl::unexpected(signature.error());
        const double b = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!copy.has_value()) {
            std::fprintf(stderr, "copy failed: %s\n", copy.error().c_str());
            ok = false;
            break;
        }
        fs::remove_all(fs::path(copy->path()).parent_path());
        // The first round warms the page cache and is not counted.
        if (round > 0) {
            in_place.push_back(a);
            copied.push_back(b);
            added.push_back(b - a);
        }
    }
    fs::remove_all(work);
    if (!ok) {
        std::fprintf(stderr, "verification failed\n");
        return 1;
    }
    const double a = median(in_place);
    const double b = median(copied);
    std::printf("64 MiB installer, median of %d rounds\n", ROUNDS);
    std::printf("  hashed in place (before):   %7.1f ms  (%.0f MiB/s)\n", a, 64e3 / a);
    std::printf("  copied, hashed (now):       %7.1f ms  (%.0f MiB/s)\n", b, 64e3 / b);
    std::printf("  added by the copy (median): %7.1f ms, ratio now/before %.2f\n", median(added), b / a);
    return 0;
}

#include "update/install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "process.h"
#include "update/name.h"

namespace shell {

namespace {

tl::unexpected<std::string> fail(const char* text)
{
    return tl::unexpected(std::string(text));
}

tl::unexpected<std::string> os_error(int error)
{
    return tl::unexpected(std::string(std::strerror(error)));
}

ssize_t pread_retrying(int fd, uint8_t* buffer, size_t length, uint64_t offset)
{
    ssize_t n;
    do
        n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

Command installer_command(const std::string& path, InstallerKind kind)
{
    switch (kind) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
        return Command { path, { "/S", "/UPDATE", "/R" }, StreamMode::Discard, StreamMode::Discard };
    case InstallerKind::AppImage:
        return Command { path, {}, StreamMode::Discard, StreamMode::Discard };
    case InstallerKind::Deb:
        break;
    }
    return Command { "xdg-open", { path }, StreamMode::Discard, StreamMode::Discard };
}

}  // namespace

tl::expected<VerifiedInstaller, std::string> copy_verified_installer(
    const UpdateDir& download_dir, int source, uint64_t size, const std::string& name, const InstallerSignature& signature)
{
    const auto dir = download_dir.create_private_dir();
    if (!dir.has_value())
        return tl::unexpected(dir.error());
    const auto copy = dir->create_file(name, 0600);
    if (!copy.has_value())
        return tl::unexpected(copy.error());

    // The bytes are read from the download once: what is hashed is exactly
    // what was just written to the copy, whatever happens to the download
    // meanwhile.
    constexpr size_t BLOCK = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(BLOCK);
    Blake2b512 hash;
    uint64_t copied = 0;
    while (copied < size) {
        const ssize_t n = pread_retrying(source, buffer.get(), static_cast<size_t>(std::min<uint64_t>(BLOCK, size - copied)), copied);
        if (n < 0)
            return os_error(errno);
        if (n == 0)
            return fail("incomplete download");
        if (!write_all(copy->get(), buffer.get(), static_cast<size_t>(n)))
            return os_error(errno);
        if (!hash.update(buffer.get(), static_cast<size_t>(n)))
            return fail("installer not verifiable: no digest");
        copied += static_cast<uint64_t>(n);
    }
    // A download that grew after its size was checked is no longer the
    // download that was checked.
    uint8_t more = 0;
    const ssize_t beyond = pread_retrying(source, &more, 1, size);
    if (beyond < 0)
        return os_error(errno);
    if (beyond > 0)
        return fail("incomplete download");

    const auto digest = hash.finish();
    if (!digest.has_value())
        return fail("installer not verifiable: no digest");
    if (auto verified = signature.verify_digest(*digest); !verified.has_value())
        return tl::unexpected(verified.error());

    // An AppImage is started as the file itself, so its owner may run it;
    // every other kind is only read.
    const mode_t mode = installer_kind(name) == InstallerKind::AppImage ? 0500 : 0400;
    if (::fchmod(copy->get(), mode) != 0)
        return os_error(errno);
    // The copy is closed when this returns: a file still open for writing
    // cannot be run ("Text file busy").
    return VerifiedInstaller(dir->path() + "/" + name, name);
}

tl::expected<VerifiedInstaller, std::string> verify_pending_install(
    const PendingInstall& pending, const std::optional<std::string>& signature_text, std::string_view trusted_keys)
{
    // The checks that need no file come first, so that a missing or foreign
    // signature costs no copy.
    const auto signature = check_installer_signature(pending.name, signature_text, trusted_keys);
    if (!signature.has_value())
        return tl::unexpected(signature.error());
    return copy_verified_installer(pending.dir, pending.fd.get(), pending.size, pending.name, *signature);
}

tl::expected<std::string, std::string> start_verified_install(const VerifiedInstaller& installer, std::function<void()> request_exit)
{
    const auto started = start_detached(installer_command(installer.path(), installer_kind(installer.name())));
    if (!started.has_value())
        return tl::unexpected("Failed to start installer: " + started.error());

    try {
        std::thread([exit = std::move(request_exit)] { exit_after_install(exit); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start the exit thread after the installer started: %s\n", e.what());
        std::abort();
    }
    return lossy_utf8(installer.path());
}

void exit_after_install(const std::function<void()>& request_exit, std::chrono::milliseconds delay)
{
    std::this_thread::sleep_for(delay);
    request_exit();
}

}  // namespace shell

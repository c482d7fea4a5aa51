// The second half of an install: a private copy of the download, verified
// as it is written, and the start of that copy.
//
// The download file stays within reach of the page's later commands: a new
// begin replaces it and a chunk extends it, even while an installer that
// was handed its path has not read it yet. So what gets verified and
// started is a copy in a fresh directory of its own, which no command
// ever writes to, and the signature is checked against the bytes of that
// copy, not of the download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "update/dir.h"
#include "update/minisign.h"
#include "update/slot.h"

namespace shell {

// A read-only copy of an installer whose bytes matched its signature.
// Only copy_verified_installer makes one.
class VerifiedInstaller {
public:
    const std::string& path() const { return m_path; }  // the copy's full path
    const std::string& name() const { return m_name; }  // the installer name, its last part

private:
    friend tl::expected<VerifiedInstaller, std::string> copy_verified_installer(
        const UpdateDir&, int, uint64_t, const std::string&, const InstallerSignature&);
    VerifiedInstaller(std::string path, std::string name) : m_path(std::move(path)), m_name(std::move(name)) { }

    std::string m_path;
    std::string m_name;
};

// Makes a fresh private directory inside download_dir and copies the
// download open at source, which must hold exactly size bytes, into a new
// file of that name there, hashing the bytes as they are written; then
// checks signature against that hash. Only a copy that matches is made
// read-only (0500 for an ".appimage" in any letter case, which is started
// as itself; 0400 otherwise) and answered. A copy that fails keeps mode
// 0600 and stays on disk; it is never started.
// Errors: the operating system's text when the directory or the copy
// cannot be made, read or written; "incomplete download" when source does
// not hold exactly size bytes any more; "installer signature invalid" when
// the copy is not the signed file; "installer not verifiable: no digest"
// when the digest cannot be computed.
// Blocks while the file is copied and hashed; call it off the event loop.
[[nodiscard]] tl::expected<VerifiedInstaller, std::string> copy_verified_installer(
    const UpdateDir& download_dir, int source, uint64_t size, const std::string& name, const InstallerSignature& signature);

// The verification of a pending install: the checks of the signature
// text that need no file (check_installer_signature), then the copy.
// Blocks as copy_verified_installer does.
[[nodiscard]] tl::expected<VerifiedInstaller, std::string> verify_pending_install(
    const PendingInstall& pending, const std::optional<std::string>& signature_text, std::string_view trusted_keys);

// Starts the verified copy and then, on a thread of its own, calls
// request_exit 900 ms later. ".exe" and ".msi" get "/S", "/UPDATE", "/R";
// ".appimage" is started with no argument; anything else goes to
// xdg-open. Answers the copy's path (bytes that are not UTF-8 shown as
// U+FFFD); "Failed to start installer: " and the system's text when it
// cannot be started.
[[nodiscard]] tl::expected<std::string, std::string> start_verified_install(
    const VerifiedInstaller& installer, std::function<void()> request_exit);

// The exit thread's body: sleeps delay, then calls request_exit.
void exit_after_install(const std::function<void()>& request_exit, std::chrono::milliseconds delay = std::chrono::milliseconds(900));

}  // namespace shell

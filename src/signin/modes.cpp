#include "signin/modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "signin/dir.h"
#include "signin/signals.h"

namespace shell {

namespace {

constexpr std::string_view STATE_OPTION = "--kelmo-signin-state";
constexpr std::string_view SIGNOUT_OPTION = "--kelmo-signout";

// A standard stream the process was started without gets a descriptor that
// cannot be written (/dev/null, opened read-only). Otherwise the next file
// or socket opened (the keyring's bus connection, say) would take its
// number and receive the mode's line, and the mode would report success.
void plug_closed_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int plug = ::open("/dev/null", O_RDONLY);
        if (plug >= 0 && plug != fd) {
            ::dup2(plug, fd);
            ::close(plug);
        }
    }
}

// Writes the whole line and flushes, then ends the process: the line must be
// out before the exit, whatever buffering the stream has. A line that cannot
// be written or flushed makes the exit code 2, with one line saying so on
// standard error, so that a script never reads an empty answer as success.
[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code)
{
    const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
    const int write_error = errno;
    const bool flushed = std::fflush(stream) == 0;
    if (written && flushed)
        std::exit(code);
    if (stream == stdout) {
        std::fprintf(stderr, "shared sign-in: cannot write to standard output (%s)\n",
                     std::strerror(written ? errno : write_error));
        std::fflush(stderr);
    }
    std::exit(2);
}

}  // namespace

SigninMode scan_signin_mode(const std::vector<std::string>& args)
{
    bool signout = false;
    for (const std::string& arg : args) {
        if (arg == STATE_OPTION) {
            return SigninMode::State;
        }
        signout = signout || arg == SIGNOUT_OPTION;
    }
    return signout ? SigninMode::Signout : SigninMode::None;
}

std::string signin_state_line(bool signed_in)
{
    return std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n";
}

std::string signout_line(const tl::expected<bool, signin::SigninFailure>& outcome)
{
    if (!outcome.has_value()) {
        return std::string("shared sign-in: sign-out failed (") + std::string(outcome.error().word()) + ")\n";
    }
    return std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")\n";
}

void print_signin_state()
{
    plug_closed_standard_streams();
    bool signed_in = false;
    {
        // Only the vault is used, without device.lock; the whole context is
        // built all the same, like every other sign-in operation does.
        signin::SigninContext context(signin::signin_dir());
        auto loaded = context.vault.load();
        signed_in = loaded.has_value() && loaded->has_value();
    }
    finish(stdout, signin_state_line(signed_in), 0);
}

void signout_from_cli()
{
    plug_closed_standard_streams();
    // The sign-out holds device.lock while it waits for the service.
    watch_end_signals();
    tl::expected<bool, signin::SigninFailure> outcome = false;
    {
        signin::SigninContext context(signin::signin_dir());
        outcome = signin::sign_out_everywhere(context);
    }
    if (outcome.has_value()) {
        finish(stdout, signout_line(outcome), 0);
    }
    finish(stderr, signout_line(outcome), 2);
}

}  // namespace shell

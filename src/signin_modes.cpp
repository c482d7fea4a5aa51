#include "signin_modes.h"

#include <cstdio>
#include <cstdlib>

#include "signin/dir.h"

namespace shell {

namespace {

constexpr std::string_view STATE_OPTION = "--kelmo-signin-state";
constexpr std::string_view SIGNOUT_OPTION = "--kelmo-signout";

// Writes the whole line and flushes, then ends the process: the line must be
// out before the exit, whatever buffering the stream has.
[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    std::exit(code);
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

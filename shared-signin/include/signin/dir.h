// The per-user sign-in directory that the maker's shells share; it holds
// device.lock and signed-out-at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

// The directory: KELMO_SIGNIN_DIR when set and not empty (used unchanged);
// else XDG_RUNTIME_DIR when it is an absolute path, or else the temporary
// directory (TMPDIR when it is an absolute path, else /tmp; an empty or
// relative value counts as unset), joined with "kelmo-signin-" and
// eight lower-case hex digits of signin_name_hash over HOME (over no bytes
// when HOME is unset or not valid UTF-8). Reads the environment; creates and
// checks nothing.
std::filesystem::path signin_dir();

// The variables signin_dir reads, as it found them.
struct SigninDirEnv {
    std::optional<std::string> signin_dir;   // KELMO_SIGNIN_DIR, raw bytes
    std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR, raw bytes
    std::optional<std::string> tmpdir;       // TMPDIR, raw bytes
    std::optional<std::string> home;         // HOME, only when valid UTF-8
};

// signin_dir for the given variables.
std::filesystem::path signin_dir_for(const SigninDirEnv& env);

// The low 32 bits of the 64-bit FNV-1a hash of the bytes (start 0x84222325,
// xor each byte in, multiply by 0x1B3, modulo 2^32).
std::uint32_t signin_name_hash(std::string_view bytes);

}  // namespace signin

// The process environment, read and written under one process-wide lock.
//
// getenv and setenv are not safe against each other across threads; every
// read and write of the environment in the program goes through these
// functions, so that no read ever sees a variable half written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace signin {

// The raw bytes of the variable, or nothing when it is not set at all. An
// empty value is returned as an empty string.
std::optional<std::string> read_env(const char* name);

// The value when the variable is set and holds valid UTF-8; nothing when it
// is unset or its bytes are not valid UTF-8.
std::optional<std::string> read_env_utf8(const char* name);

// Sets the variable, replacing any value. Fails with the system's error text.
[[nodiscard]] tl::expected<void, std::string> write_env(const char* name, std::string_view value);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace signin

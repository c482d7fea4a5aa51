// The version of the host layer itself, which pages can read next to the
// application's own version.
#pragma once

#include <string_view>

namespace host {

inline constexpr std::string_view HOST_VERSION = "0.1.0";

}  // namespace host

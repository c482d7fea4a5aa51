// The built-in panel address and the start-address rule.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <kelmo/build_config.h>

namespace shell {

namespace detail {
template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> concat(const char (&a)[A], const char (&b)[B])
{
    std::array<char, A + B - 1> out {};
    for (size_t i = 0; i + 1 < A; ++i)
        out[i] = a[i];
    for (size_t i = 0; i < B; ++i)
        out[A - 1 + i] = b[i];
    return out;
}
inline constexpr auto panel_address_chars = concat(kelmo::config::SERVICE_BASE_URL, "/app/dravik?standalone=1&sv=1.0.0.14");
}  // namespace detail

// The built-in start address: the service's base URL followed by the
// panel's path and query. Its host is the panel host.
inline constexpr std::string_view PANEL_ADDRESS(detail::panel_address_chars.data(), detail::panel_address_chars.size() - 1);

// The address the main window is set up with. args are the process
// arguments, the program path at position 0. Only position 1 is looked
// at: it is taken exactly as typed when it parses as an https URL whose
// host, as the URL parser writes it, equals the panel address's host;
// anything else gives a copy of the panel address.
std::string choose_start_address(std::span<const std::string> args);

}  // namespace shell

// The service's session address: where the main window goes with a fresh
// sign-in ticket, and the page it is to show afterwards.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// Every byte other than A-Z, a-z, 0-9, '-', '.', '_' and '~' written as '%'
// and two upper-case hexadecimal digits. An empty text gives an empty text.
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, reduced so that it can only
// lead to a page of the same host: scheme and authority are dropped, ASCII
// tab, line feed and carriage return are removed, and a leading run of '/'
// and '\' becomes one '/'. The result always begins with exactly one '/'
// followed by neither '/' nor '\'. Example: "https://h/a?b#c" gives "/a?b#c".
std::string next_path(std::string_view address);

// SERVICE_BASE_URL + "/api/sso/session?ticket=" + percent_encode(ticket) +
// "&next=" + percent_encode(next). Holds the ticket: never log it.
std::string session_url(std::string_view ticket, std::string_view next);

}  // namespace signin

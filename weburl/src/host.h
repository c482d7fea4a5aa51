// Host parsing: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "weburl/url.h"

namespace weburl::detail {

using Status = tl::expected<void, ParseError>;

// Parses input as a host and appends its serialisation to out. is_opaque is
// true for URLs of non-special schemes. Nothing is appended on failure.
[[nodiscard]] Status parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace weburl::detail

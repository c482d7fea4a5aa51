// Results of the host layer: a value or a plain error text. Page-facing
// errors are plain strings, so one error type serves every operation here.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace host {

template <class T>
using Result = tl::expected<T, std::string>;

[[nodiscard]] inline tl::unexpected<std::string> fail(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

}  // namespace host

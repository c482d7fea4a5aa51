/*
 * Forward-declares Url and ParseError, whose uint8_t base must match the definition.
 */
#pragma once

#include <cstdint>

namespace weburl {
class Url;
enum class ParseError : uint8_t;
}  // namespace weburl

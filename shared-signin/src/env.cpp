#include "signin/env.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace signin {

namespace {
std::mutex& env_mutex()
{
    static std::mutex m;
    return m;
}
}  // namespace

std::optional<std::string> read_env(const char* name)
{
    std::lock_guard lock(env_mutex());
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_env_utf8(const char* name)
{
    auto value = read_env(name);
    if (!value.has_value() || !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

tl::expected<void, std::string> write_env(const char* name, std::string_view value)
{
    std::string copy(value);
    std::lock_guard lock(env_mutex());
    if (::setenv(name, copy.c_str(), 1) != 0)
        return tl::unexpected(std::string(std::strerror(errno)));
    return {};
}

bool is_valid_utf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

}  // namespace signin

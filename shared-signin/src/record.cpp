#include "signin/record.h"

#include <charconv>

#include "signin/clock.h"

namespace signin {

namespace {

bool is_user_id_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_token_byte(char c)
{
    switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
        return true;
    default:
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
}

void append_decimal(std::string& out, std::int64_t value)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 bytes always hold a 64-bit number.
    out.append(digits, end);
}

}  // namespace

bool token_chars_ok(std::string_view token)
{
    for (const char c : token) {
        if (!is_token_byte(c))
            return false;
    }
    return true;
}

bool user_id_ok(std::string_view user_id)
{
    if (user_id.empty() || user_id.size() > USER_ID_MAX_BYTES)
        return false;
    for (const char c : user_id) {
        if (!is_user_id_byte(c))
            return false;
    }
    return true;
}

bool refresh_token_ok(std::string_view refresh_token)
{
    return refresh_token.size() >= REFRESH_TOKEN_MIN_BYTES && refresh_token.size() <= REFRESH_TOKEN_MAX_BYTES
        && token_chars_ok(refresh_token);
}

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

SharedRecord::SharedRecord(std::string user_id, std::string refresh_token, std::int64_t updated_at)
    : m_user_id(std::move(user_id))
    , m_refresh_token(std::move(refresh_token))
    , m_updated_at(updated_at)
{
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token)
{
    if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token))
        return std::nullopt;
    return SharedRecord(std::string(user_id), std::string(refresh_token), now_ms());
}

std::optional<SharedRecord> SharedRecord::from_text(std::string_view text)
{
    auto fields = read_record(text);
    if (!fields.has_value())
        return std::nullopt;
    if (fields->v != 1 || !user_id_ok(fields->user_id) || !refresh_token_ok(fields->refresh_token))
        return std::nullopt;
    return SharedRecord(std::move(fields->user_id), std::move(fields->refresh_token), fields->updated_at);
}

std::string SharedRecord::to_json() const
{
    std::string out;
    out.reserve(128);
    out += "{\"v\":";
    append_decimal(out, m_v);
    out += ",\"user_id\":";
    append_json_string(out, m_user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, m_refresh_token);
    out += ",\"updated_at\":";
    append_decimal(out, m_updated_at);
    out.push_back('}');
    return out;
}

}  // namespace signin

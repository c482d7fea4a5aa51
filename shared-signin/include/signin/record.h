// The sign-in record that every shell of the maker shares through the
// desktop keyring: its rules, its JSON text and the strict reader of that text.
//
// The JSON text is an external format read and written by other programs:
// `SharedRecord::to_json` writes exactly one form, and `read_record` accepts
// exactly the forms described below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace signin {

inline constexpr std::size_t USER_ID_MAX_BYTES = 64;
inline constexpr std::size_t REFRESH_TOKEN_MIN_BYTES = 16;
inline constexpr std::size_t REFRESH_TOKEN_MAX_BYTES = 4096;

// True when every byte is one of A-Z, a-z, 0-9 and + - . / = _ ~. An empty
// text gives true; the length rule of the callers rejects it first.
bool token_chars_ok(std::string_view token);

// True when the user id is 1 to 64 bytes of A-Z, a-z, 0-9, '_' and '-'.
bool user_id_ok(std::string_view user_id);

// True when the refresh token is 16 to 4096 bytes and passes token_chars_ok.
bool refresh_token_ok(std::string_view refresh_token);

// The four fields of a record text as the reader found them, before the
// record's rules are applied.
struct RecordFields {
    std::uint8_t v = 0;
    std::string user_id;
    std::string refresh_token;
    std::int64_t updated_at = 0;
};

// Reads a record text by strict JSON (RFC 8259) rules:
// - white space (space, tab, LF, CR) may surround the value; nothing else may
//   follow it; the text must be valid UTF-8;
// - an object with the keys "v", "user_id", "refresh_token" and, optionally,
//   "updated_at" (0 when absent), in any order, compared after unescaping;
//   any other key is skipped with its value; a known key twice is refused;
// - or an array of three or four elements in that order (three give
//   updated_at 0);
// - "v" is an integer 0..255 with no fraction or exponent, "updated_at" an
//   integer in the signed 64-bit range, the two others strings;
// - nesting deeper than 128 levels, skipped values included, is refused.
// The error text names the expected form; callers do not show it.
[[nodiscard]] tl::expected<RecordFields, std::string> read_record(std::string_view text);

// Appends `text` as a JSON string literal (quotes included): '"' and '\'
// are escaped, 0x08, 0x09, 0x0A, 0x0C and 0x0D as \b \t \n \f \r, every
// other byte below 0x20 as \u00xx, and every other byte is copied.
void append_json_string(std::string& out, std::string_view text);

// A record that satisfies the rules: version 1, a valid user id and a valid
// refresh token. The only ways to get one are `create` and `from_text`.
// A record is a plain value; it is neither kept across operations nor
// shared between threads by its users.
class SharedRecord {
public:
    // A new record with v 1 and updated_at now_ms(), or nothing when the user
    // id or the refresh token breaks its rule. Nothing carries no reason.
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

    // The record stored in `text`, or nothing when the text does not read
    // (read_record) or breaks a rule. updated_at is taken as stored.
    static std::optional<SharedRecord> from_text(std::string_view text);

    std::uint8_t v() const { return m_v; }
    const std::string& user_id() const { return m_user_id; }
    const std::string& refresh_token() const { return m_refresh_token; }
    std::int64_t updated_at() const { return m_updated_at; }

    // The compact JSON text: {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}
    // with no white space and no line end.
    std::string to_json() const;

private:
    SharedRecord(std::string user_id, std::string refresh_token, std::int64_t updated_at);

    std::uint8_t m_v = 1;
    std::string m_user_id;
    std::string m_refresh_token;
    std::int64_t m_updated_at = 0;
};

}  // namespace signin

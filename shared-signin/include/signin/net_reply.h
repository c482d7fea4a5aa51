// The pure side of the service calls: request bodies, the reply classifier and
// the field tests of each call's reply. Nothing here touches the network, so
// tests and fuzzers can feed it any status and body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace signin {

// The outcome of a failed service call. The codes are stable: they index the
// failure words of the sign-in context.
enum class NetError : std::uint8_t {
    Refused = 0,      // status 401 or 403: the service rejects the token or ticket
    Unavailable = 1,  // nothing sent, no reply head in time, or a status outside 2xx
    BadReply = 2,     // a 2xx reply whose body is late, not JSON, or lacks a field
};

// A reply as the transport hands it over: its status, and its body when the
// status is 2xx and the whole body arrived within its deadline. A reply whose
// body was not read (any other status) or could not be read carries none.
struct Reply {
    int status = 0;
    std::optional<std::string> body;
};

// Deepest nesting of arrays and objects accepted in a reply body.
inline constexpr int MAX_REPLY_DEPTH = 128;

// Classifies a reply: 401 and 403 are Refused, any other status outside
// 200..=299 is Unavailable; a 2xx reply must carry a body that is exactly one
// JSON value of any kind, with only JSON white space after it, else BadReply.
// When a key repeats in an object, its last occurrence counts.
[[nodiscard]] tl::expected<nlohmann::json, NetError> read_json(Reply reply);

// The access token and the rotated refresh token of a refresh reply, in that order.
struct TokenPair {
    std::string access_token;
    std::string refresh_token;
};

// The session that a ticket exchange gives.
struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

// Field tests of the three reading calls, applied to the value that
// read_json gave. A value that is not an object holds no field. Strings are
// taken unchanged. Each failing test gives BadReply.
[[nodiscard]] tl::expected<TokenPair, NetError> refresh_reply_fields(const nlohmann::json& reply);
[[nodiscard]] tl::expected<std::string, NetError> ticket_reply_fields(const nlohmann::json& reply);
[[nodiscard]] tl::expected<ClientSession, NetError> client_session_reply_fields(const nlohmann::json& reply);

// Request bodies: compact JSON, keys in ascending byte order. A text that is
// not valid UTF-8 cannot be written as a JSON string; the body is then none
// and the call sends nothing.
std::optional<std::string> refresh_request_body(std::string_view refresh_token);
std::string ticket_request_body();
std::optional<std::string> client_session_request_body(std::string_view ticket);
std::optional<std::string> logout_request_body(std::string_view refresh_token);

// Whether the text can stand in an HTTP header value as it is: no byte below
// 0x20 other than tab, and no 0x7F.
bool header_value_ok(std::string_view value);

}  // namespace signin

// Decoding of one command request as it reaches the channel scheme: whether
// it is a preflight, a call to refuse with a bare 403, or a call whose frame
// and ancestors can be judged; and its body as the arguments of the command.
//
// Plain C++ over the request's strings (no GTK), so that it can be tested
// and fuzzed on its own. The channel reads the headers and the body and hands
// them here; it still decides on the window and runs the authority.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "weburl/url.h"

namespace host::channel {

// The scheme of the application's own pages as the engine names their
// origin, and the headers of the relay.
inline constexpr std::string_view ASSET_ORIGIN = "kelmo-app://localhost";
inline constexpr const char* SECRET_HEADER = "X-Kelmo-Channel";
inline constexpr const char* ANCESTORS_HEADER = "X-Kelmo-Ancestors";
inline constexpr const char* FRAME_HEADER = "X-Kelmo-Frame";
// The identity of the calling document, as the relay of its frame made it.
inline constexpr const char* DOCUMENT_HEADER = "X-Kelmo-Document";

// The parts of a request that decide its fate; an absent header is nullopt.
struct RequestHead {
    std::string_view method;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> secret;
    std::optional<std::string_view> frame;
    std::optional<std::string_view> ancestors;
    std::optional<std::string_view> content_type;
    std::string_view path;
};

// An origin a frame stated that parses to a real origin; local for our own
// asset origin.
struct JudgedOrigin {
    weburl::Url url;
    bool local = false;
};

enum class BodyKind { Json, Bytes };

// A preflight proves nothing and runs nothing.
struct Preflight {};
// A request that is answered with a bare 403 before its body is read.
struct Refused {};
// A call that carries the secret, a real frame origin and a readable body
// type; the authority still has to admit its frame and each ancestor.
struct Admissible {
    std::string name;
    JudgedOrigin frame;
    std::vector<JudgedOrigin> ancestors;
    BodyKind kind = BodyKind::Json;
};

using HeadDecision = std::variant<Preflight, Refused, Admissible>;

// Either a JSON value (normally an object of named arguments) or the raw
// bytes a page passed as its argument.
using Payload = std::variant<nlohmann::json, std::vector<uint8_t>>;

// Decides on a request from its head. `secret` is the relay's secret of this
// process; it is compared in constant time.
[[nodiscard]] HeadDecision decode_head(const RequestHead& head, std::string_view secret);

// Arrays and objects of a call's JSON arguments nest at most this deep, the
// arguments' own object counted.
inline constexpr size_t MAX_JSON_DEPTH = 512;

// The arguments of an admitted call: the bytes as they came, or the body as
// JSON text. A JSON body that does not parse, or that holds a NUL byte, is
// the error "the arguments are not JSON"; one that nests deeper than
// MAX_JSON_DEPTH, the error "the arguments nest deeper than 512 levels".
[[nodiscard]] tl::expected<Payload, std::string> decode_body(BodyKind kind, std::string_view body);

// An origin as a frame states it; "null" and anything that does not parse to
// a tuple origin prove nothing.
[[nodiscard]] std::optional<JudgedOrigin> judge(std::string_view text);

// Decodes %XX escapes. A "%" not followed by two hex digits, or a NUL byte
// in the decoded text, escaped or not, makes the whole text undecodable.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// The media type of a Content-Type value: the part before any ";", with
// trailing white space dropped.
[[nodiscard]] std::string_view media_type(std::string_view content_type);

}  // namespace host::channel

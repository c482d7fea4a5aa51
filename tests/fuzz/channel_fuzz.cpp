// The channel's request decoding on any head and body.
// Input: one byte whose low five bits say which of the optional headers are
// present (Origin, secret, frame, ancestors, content type), then the method,
// the five headers and the path, each ended by a newline, then the body.
// - decode_head never admits a call without POST, an Origin and the secret;
// - an admitted call's name is the path's decoding, and encoding the name
//   the way the relay does (encodeURIComponent) decodes to it again;
// - decode_body never throws and reads JSON as the general reader does
//   (nlohmann) on any text without a NUL byte, except that a value nested
//   deeper than MAX_JSON_DEPTH is refused with the nesting error; a JSON body
//   that it reads dumps to a text that it reads again as an equal value;
//   bytes come back as they were.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "host/channel_request.h"

namespace {

using namespace host::channel;
using json = nlohmann::json;

constexpr std::string_view SECRET = "f00dcafe";

// Every byte that encodeURIComponent leaves alone stays; every other byte is
// written as %XX.
std::string encode_component(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A number beyond double precision reads as infinity and dumps as null, so
// such a value cannot come back equal; a page's JSON.stringify never writes
// one.
bool has_infinite(const json& v)
{
    if (v.is_number_float())
        return std::isinf(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (has_infinite(e))
                return true;
    return false;
}

// Levels of arrays and objects; a scalar has none.
size_t depth(const json& v)
{
    size_t deepest = 0;
    if (v.is_structured())
        for (const auto& e : v)
            deepest = std::max(deepest, depth(e));
    return v.is_structured() ? deepest + 1 : 0;
}

const std::string NESTING_ERROR = "the arguments nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";

void check_body(BodyKind kind, std::string_view body)
{
    auto got = decode_body(kind, body);
    if (kind == BodyKind::Bytes) {
        FUZZ_CHECK(got.has_value(), {"body", body});
        const auto& bytes = std::get<std::vector<uint8_t>>(*got);
        FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == body,
                   {"body", body});
        return;
    }
    // The reader's short way for objects of plain strings must agree with
    // the general reader on every text without a NUL byte.
    if (body.find('\0') == std::string_view::npos) {
        const json general = json::parse(body, nullptr, false);
        if (!general.is_discarded() && depth(general) > MAX_JSON_DEPTH) {
            FUZZ_CHECK(!got.has_value() && got.error() == NESTING_ERROR, {"body", body});
            return;
        }
        FUZZ_CHECK(got.has_value() == !general.is_discarded() && (!got.has_value() || std::get<json>(*got) == general),
                   {"body", body});
    }
    if (!got.has_value()) {
        FUZZ_CHECK(got.error() == "the arguments are not JSON" || got.error() == NESTING_ERROR, {"body", body},
                   {"error", got.error()});
        return;
    }
    FUZZ_CHECK(body.find('\0') == std::string_view::npos, {"body", body});
    const auto& value = std::get<json>(*got);
    if (has_infinite(value))
        return;
    const std::string text = value.dump();
    auto again = decode_body(BodyKind::Json, text);
    FUZZ_CHECK(again.has_value() && std::get<json>(*again) == value, {"body", body}, {"dumped", text});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned present = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view fields[7];
    for (auto& field : fields) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return 0;
        field = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    auto optional = [&](int bit, std::string_view text) {
        return (present >> bit) & 1 ? std::optional<std::string_view>(text) : std::nullopt;
    };
    const RequestHead head{fields[0],
                           optional(0, fields[1]),
                           optional(1, fields[2]),
                           optional(2, fields[3]),
                           optional(3, fields[4]),
                           optional(4, fields[5]),
                           fields[6]};
    const std::string_view body = rest;

    auto decision = decode_head(head, SECRET);
    if (const auto* call = std::get_if<Admissible>(&decision)) {
        FUZZ_CHECK(head.method == "POST" && head.origin.has_value() && head.secret == SECRET,
                   {"method", head.method});
        const std::string_view path = head.path.starts_with('/') ? head.path.substr(1) : std::string_view();
        const auto decoded = percent_decode(path);
        FUZZ_CHECK(call->name == decoded.value_or(std::string()), {"path", head.path}, {"name", call->name});
        const std::string encoded = encode_component(call->name);
        const auto back = percent_decode(encoded);
        FUZZ_CHECK(back.has_value() && *back == call->name, {"name", call->name}, {"encoded", encoded});
        FUZZ_CHECK(call->frame.local || call->frame.url.origin() == *head.origin, {"origin", *head.origin});
        check_body(call->kind, body);
    } else {
        FUZZ_CHECK(std::holds_alternative<Preflight>(decision) == (head.method == "OPTIONS"),
                   {"method", head.method});
        check_body(BodyKind::Json, body);
    }
    return 0;
}

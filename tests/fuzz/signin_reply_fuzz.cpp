// The reply classifier and the field tests of the service calls, on any
// status and body, and the request bodies on any text.
// Input: two bytes of status (big-endian, taken modulo 1000), one byte whose
// low bit says whether a body arrived, then the body.
// - read_json follows the status rules, and for a 2xx reply accepts exactly
//   the bodies that a plain strict JSON reader (json_reference.h) accepts,
//   nesting up to the reply limit;
// - each call's field tests agree with the rules written here;
// - a request body exists exactly for valid UTF-8 arguments, is compact and
//   reads back as the object the call sends.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "signin/net_reply.h"
#include "json_reference.h"
#include "utf8.h"

namespace {

using json = nlohmann::json;

// JSON sets no range on numbers and lets a reader refuse those it cannot
// hold; the calls' reader refuses numbers beyond double precision.
bool has_huge_number(const fuzz::JsonValue& v)
{
    if (v.kind == fuzz::JsonValue::Kind::Number)
        return std::isinf(std::strtod(v.text.c_str(), nullptr));
    for (const auto& e : v.elements)
        if (has_huge_number(e))
            return true;
    for (const auto& m : v.members)
        if (has_huge_number(m.value))
            return true;
    return false;
}

const std::string* string_field(const json& v, const char* key)
{
    if (!v.is_object() || !v.contains(key) || !v[key].is_string())
        return nullptr;
    return &v[key].get_ref<const std::string&>();
}

void check_fields(const json& value, std::string_view body)
{
    const auto pair = signin::refresh_reply_fields(value);
    const std::string* token = string_field(value, "token");
    const std::string* refresh = string_field(value, "refreshToken");
    FUZZ_CHECK(pair.has_value() == (token != nullptr && refresh != nullptr), {"body", body});
    if (pair.has_value())
        FUZZ_CHECK(pair->access_token == *token && pair->refresh_token == *refresh, {"body", body});
    else
        FUZZ_CHECK(pair.error() == signin::NetError::BadReply, {"body", body});

    const auto ticket = signin::ticket_reply_fields(value);
    const std::string* t = string_field(value, "ticket");
    FUZZ_CHECK(ticket.has_value() == (t != nullptr && t->size() >= 16), {"body", body});
    if (ticket.has_value())
        FUZZ_CHECK(*ticket == *t, {"body", body});
    else
        FUZZ_CHECK(ticket.error() == signin::NetError::BadReply, {"body", body});

    const auto session = signin::client_session_reply_fields(value);
    const std::string* id = value.is_object() && value.contains("user") ? string_field(value["user"], "id") : nullptr;
    const bool ok = id != nullptr && !id->empty() && token != nullptr && refresh != nullptr;
    FUZZ_CHECK(session.has_value() == ok, {"body", body});
    if (session.has_value())
        FUZZ_CHECK(session->user_id == *id && session->token == *token && session->refresh_token == *refresh,
                   {"body", body});
    else
        FUZZ_CHECK(session.error() == signin::NetError::BadReply, {"body", body});
}

// True when no JSON white space stands outside the strings of the text.
bool compact(std::string_view text)
{
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

void check_body(const std::optional<std::string>& body, std::string_view arg, std::string_view prefix,
                const json& expected)
{
    FUZZ_CHECK(body.has_value() == fuzz::valid_utf8(arg), {"argument", arg});
    if (!body.has_value())
        return;
    FUZZ_CHECK(body->starts_with(prefix) && compact(*body), {"argument", arg}, {"body", *body});
    const json parsed = json::parse(*body, nullptr, false);
    FUZZ_CHECK(!parsed.is_discarded() && parsed == expected, {"argument", arg}, {"body", *body});
}

void check_requests(std::string_view arg)
{
    const bool utf8 = fuzz::valid_utf8(arg);
    const std::string text(arg);
    check_body(signin::refresh_request_body(arg), arg, "{\"refreshToken\":\"",
               utf8 ? json{{"refreshToken", text}} : json());
    check_body(signin::client_session_request_body(arg), arg, "{\"ticket\":\"", utf8 ? json{{"ticket", text}} : json());
    check_body(signin::logout_request_body(arg), arg, "{\"everywhere\":true,\"refreshToken\":\"",
               utf8 ? json{{"everywhere", true}, {"refreshToken", text}} : json());

    bool header_ok = true;
    for (unsigned char c : arg)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            header_ok = false;
    FUZZ_CHECK(signin::header_value_ok(arg) == header_ok, {"argument", arg});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int status = ((data[0] << 8) | data[1]) % 1000;
    const bool has_body = (data[2] & 1) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

    signin::Reply reply{status, has_body ? std::optional<std::string>(body) : std::nullopt};
    const auto value = signin::read_json(std::move(reply));
    const std::string shown_status = std::to_string(status);
    if (status == 401 || status == 403) {
        FUZZ_CHECK(!value.has_value() && value.error() == signin::NetError::Refused, {"status", shown_status});
    } else if (status < 200 || status > 299) {
        FUZZ_CHECK(!value.has_value() && value.error() == signin::NetError::Unavailable, {"status", shown_status});
    } else {
        const auto reference = has_body ? fuzz::JsonReader::read(body, signin::MAX_REPLY_DEPTH) : std::nullopt;
        if (reference.has_value() && has_huge_number(*reference))
            return 0;
        const bool accepted = reference.has_value();
        FUZZ_CHECK(value.has_value() == accepted, {"body", body},
                   {"read_json", value.has_value() ? "accepts" : "refuses"},
                   {"reference", accepted ? "accepts" : "refuses"});
        if (!value.has_value())
            FUZZ_CHECK(value.error() == signin::NetError::BadReply, {"body", body});
        else
            check_fields(*value, body);
    }
    check_requests(body);
    return 0;
}

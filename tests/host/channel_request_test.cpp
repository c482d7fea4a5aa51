// The channel's request decoding over plain strings: which requests are
// preflights, which are refused before their body is read, what name and
// origins an admissible call carries, and how its body becomes arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/channel_request.h"

namespace {

using namespace std::string_view_literals;
using host::channel::Admissible;
using host::channel::BodyKind;
using host::channel::decode_body;
using host::channel::decode_head;
using host::channel::Payload;
using host::channel::Preflight;
using host::channel::Refused;
using host::channel::RequestHead;

// The value decode_head must find in the request. The near misses below are built from its 16
// bytes: one byte removed, the last letter in another case, one byte added.
constexpr std::string_view SECRET = "0123456789abcdef";

// Fields are filled by position: method, origin, secret, frame, ancestors, content type, path.
// This head is admissible as it stands (the "plain" row further down), so a refusal after a change
// is due to that change.
RequestHead good_head()
{
    return RequestHead{"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, "/echo"};
}

TEST(ChannelHead, RefusesWhatProvesNothing)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(RequestHead&);
    };
    // Rows with one changed field show that no other field makes up for it: a right secret does
    // not help a wrong method, origin, ancestor or content type, nor the other way round. The
    // content type must start at the first byte and end at a separator, hence the refusals of "
    // text/plain" and "text/plainx".
    const Case cases[] = {
        {"GET", [](RequestHead& h) { h.method = "GET"; }},
        {"no method", [](RequestHead& h) { h.method = ""; }},
        {"lower-case post", [](RequestHead& h) { h.method = "post"; }},
        {"no Origin", [](RequestHead& h) { h.origin = std::nullopt; }},
        {"no secret", [](RequestHead& h) { h.secret = std::nullopt; }},
        {"empty secret", [](RequestHead& h) { h.secret = ""sv; }},
        {"secret one byte short", [](RequestHead& h) { h.secret = SECRET.substr(1); }},
        {"secret one byte wrong", [](RequestHead& h) { h.secret = "0123456789abcdeF"sv; }},
        {"secret with a byte more", [](RequestHead& h) { h.secret = "0123456789abcdef0"sv; }},
        {"no content type", [](RequestHead& h) { h.content_type = std::nullopt; }},
        {"blob type", [](RequestHead& h) { h.content_type = ""sv; }},
        {"json type", [](RequestHead& h) { h.content_type = "application/json"sv; }},
        {"multipart", [](RequestHead& h) { h.content_type = "multipart/form-data; boundary=x"sv; }},
        {"leading space", [](RequestHead& h) { h.content_type = " text/plain"sv; }},
        {"type prefix", [](RequestHead& h) { h.content_type = "text/plainx"sv; }},
        {"null origin, no frame", [](RequestHead& h) { h.origin = "null"sv; }},
        {"null origin, foreign frame",
         [](RequestHead& h) {
             // With origin "null" the frame header has to say who is calling, and only the
             // application's own asset origin counts there. An ordinary https frame is refused,
             // even though the same text would pass as Origin.
             h.origin = "null"sv;
             h.frame = "https://app.example"sv;
         }},
        {"asset origin stated in Origin itself only as null",
         [](RequestHead& h) {
             // The closing slash makes this an address and not a serialised origin, so it is
             // refused. The "asset page" row below has the same text without the slash and is
             // admitted.
             h.origin = "null"sv;
             h.frame = "kelmo-app://localhost/"sv;
         }},
        {"origin with a path", [](RequestHead& h) { h.origin = "https://app.example/a"sv; }},
        {"origin not serialised", [](RequestHead& h) { h.origin = "HTTPS://App.Example"sv; }},
        {"origin with default port", [](RequestHead& h) { h.origin = "https://app.example:443"sv; }},
        {"origin not a URL", [](RequestHead& h) { h.origin = "app.example"sv; }},
        {"ancestor null", [](RequestHead& h) { h.ancestors = "https://app.example null"sv; }},
        {"ancestor with a path", [](RequestHead& h) { h.ancestors = "https://a.example/x"sv; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a fresh head, so changes do not pile up from one row to the next.
        RequestHead head = good_head();
        c.change(head);
        EXPECT_TRUE(std::holds_alternative<Refused>(decode_head(head, SECRET)));
    }
}

TEST(ChannelHead, PreflightWhateverElseItCarries)
{
    // Nothing but the method is given: a preflight must be recognised before origin, secret or
    // content type are asked for.
    RequestHead head{"OPTIONS", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""};
    EXPECT_TRUE(std::holds_alternative<Preflight>(decode_head(head, SECRET)));
    head = good_head();
    // The reverse case: all the proofs of a real call are present, yet the method alone still
    // makes it a preflight and not a call.
    head.method = "OPTIONS";
    EXPECT_TRUE(std::holds_alternative<Preflight>(decode_head(head, SECRET)));
}

TEST(ChannelHead, AdmissibleCalls)
{
    // Holds what a decision must carry. The origins are kept as text, as shown() below writes
    // them, so that local and remote ones compare in the same way.
    struct Case {
        const char* what;
        RequestHead head;
        std::string name;
        std::string frame;  // the judged frame's origin; "local" for our assets
        std::vector<std::string> ancestors;
        BodyKind kind;
    };
    // The name is the path without its first slash, with escapes decoded: "/a%20b%2fc%C3%A9" gives
    // "a b/c" and the two bytes of an e with acute accent. A path that is empty, lacks the slash
    // or does not decode leaves the name empty without refusing the head. Content types match in
    // any letter case, and parameters after ";" do not count, nor does a space before it.
    const Case cases[] = {
        {"plain", good_head(), "echo", "https://app.example", {}, BodyKind::Json},
        {"bytes, mixed case, parameters",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "Application/Octet-Stream ; x=1"sv,
          "/bytes"},
         "bytes",
         "https://app.example",
         {},
         BodyKind::Bytes},
        {"text with charset",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain;charset=UTF-8"sv, "/a"},
         "a",
         "https://app.example",
         {},
         BodyKind::Json},
        {"asset page",
         {"POST", "null"sv, SECRET, "kelmo-app://localhost"sv, std::nullopt, "text/plain"sv, "/events%3Alisten"},
         "events:listen",
         "local",
         {},
         BodyKind::Json},
        {"frame header ignored beside a real origin",
         {"POST", "https://app.example:8443"sv, SECRET, "kelmo-app://localhost"sv, std::nullopt, "text/plain"sv,
          "/x"},
         "x",
         "https://app.example:8443",
         {},
         BodyKind::Json},
        {"ancestors split on runs of spaces",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, "  https://b.example   kelmo-app://localhost "sv,
          "text/plain"sv, "/x"},
         "x",
         "https://app.example",
         {"https://b.example", "local"},
         BodyKind::Json},
        {"empty ancestors header",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, ""sv, "text/plain"sv, "/x"},
         "x",
         "https://app.example",
         {},
         BodyKind::Json},
        {"escaped name",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, "/a%20b%2fc%C3%A9"},
         "a b/c\xc3\xa9",
         "https://app.example",
         {},
         BodyKind::Json},
        {"no path", {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, ""}, "",
         "https://app.example", {}, BodyKind::Json},
        {"path without slash",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, "echo"},
         "",
         "https://app.example",
         {},
         BodyKind::Json},
        // A name that does not decode is no name; the authority refuses it.
        {"bad escape", {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, "/a%2"},
         "", "https://app.example", {}, BodyKind::Json},
        {"escaped NUL",
         {"POST", "https://app.example"sv, SECRET, std::nullopt, std::nullopt, "text/plain"sv, "/a%00b"},
         "",
         "https://app.example",
         {},
         BodyKind::Json},
    };
    // The url is asked for its origin only when the caller is not local.
    auto shown = [](const host::channel::JudgedOrigin& o) { return o.local ? std::string("local") : o.url.origin(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept in a variable because get_if below returns a pointer into it; a temporary would be
        // gone by the time the fields are read.
        auto decision = decode_head(c.head, SECRET);
        const auto* call = std::get_if<Admissible>(&decision);
        // Leaves the test when the head was not admitted, as the pointer is then null and must not
        // be followed.
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(shown(call->frame), c.frame);
        std::vector<std::string> ancestors;
        for (const auto& a : call->ancestors) {
            ancestors.push_back(shown(a));
        }
        // Compares number and order as well as text. The row with runs of spaces must give exactly
        // two entries, with no empty ones for the extra, leading or trailing spaces.
        EXPECT_EQ(ancestors, c.ancestors);
        EXPECT_EQ(call->kind, c.kind);
    }
}

// Decoding is all or nothing: "ok%" gives no result and not "ok". It works on bytes, so "%ff%FE"
// passes although the result is not UTF-8, and "+" stays a plus. A NUL is refused both as "%00"
// and as a raw byte.
TEST(ChannelPercentDecode, Escapes)
{
    struct Case {
        // A view with its own length, because the last row has a NUL in the middle; read as a C
        // string it would end after "a" and decode without trouble.
        std::string_view text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"plain:name", "plain:name"},
        {"%41%62%7e", "Ab~"},
        {"%2F%2f", "//"},
        {"+", "+"},
        {"%ff%FE", "\xff\xfe"},
        {"%", std::nullopt},
        {"a%4", std::nullopt},
        {"%g0", std::nullopt},
        {"%0g", std::nullopt},
        {"%00", std::nullopt},
        {"ok%", std::nullopt},
        {"a\0b"sv, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host::channel::percent_decode(c.text), c.decoded);
    }
}

TEST(ChannelBody, Decodes)
{
    using nlohmann::json;
    struct Case {
        const char* what;
        BodyKind kind;
        // A std::string, as some rows carry NUL bytes. Those are built with an explicit length,
        // for example 10 for "{}", a NUL and the seven bytes of {"a":1}; without it the text would
        // stop at the NUL and pass as an empty object.
        std::string body;
        std::optional<Payload> want;  // nullopt: refused with `error`
        // Default for the refused rows; only those that nest too deeply give another text.
        std::string error = "the arguments are not JSON";
    };
    // An object holding arrays `levels` deep in all, its own level counted,
    // with brackets inside a string that must not count.
    auto nested = [](size_t levels) {
        // nested(3) gives {"s":"[{\"[","n":[[]]}, the object and two arrays. The escaped quote is
        // there on purpose: a counter that took it for the end of the string would count the
        // bracket behind it. levels must be at least 1, because levels - 1 is unsigned and would
        // wrap at 0.
        return R"({"s":"[{\"[","n":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // The limit itself is still allowed: 512 levels decode and 513 are refused, both tried below.
    const std::string too_deep = "the arguments nest deeper than 512 levels";
    // "\x7f" and "1" are separate literals because a hex escape takes all hex digits that follow,
    // so "\x7f1" would be one escape. The byte 0x7f may stand unescaped in a JSON string, while
    // 0x01 may not. The last row puts 600 brackets into a string, more than the limit of 512, so
    // counting them would refuse a body that nests one level deep.
    const Case cases[] = {
        {"object", BodyKind::Json, R"({"a":"x","n":1})", Payload(json{{"a", "x"}, {"n", 1}})},
        {"null", BodyKind::Json, "null", Payload(json(nullptr))},
        // Objects of plain strings take a shorter way than other values;
        // both must read the same.
        {"strings with spaces", BodyKind::Json, " \t{ \"b\" : \"2\" ,\n\"a\":\"\x7f" "1\" }\r\n",
         Payload(json{{"a", "\x7f" "1"}, {"b", "2"}})},
        {"empty object", BodyKind::Json, "{}", Payload(json::object())},
        {"repeated key keeps the last", BodyKind::Json, R"({"a":"1","a":"2"})", Payload(json{{"a", "2"}})},
        {"escape in a string", BodyKind::Json, R"({"a":"x\"y\u00e9"})", Payload(json{{"a", "x\"y\xc3\xa9"}})},
        {"non-ASCII string", BodyKind::Json, "{\"a\":\"\xc3\xa9\"}", Payload(json{{"a", "\xc3\xa9"}})},
        {"string then number", BodyKind::Json, R"({"a":"x","n":1})", Payload(json{{"a", "x"}, {"n", 1}})},
        {"control byte in a string", BodyKind::Json, "{\"a\":\"\x01\"}", std::nullopt},
        {"invalid UTF-8 in a string", BodyKind::Json, "{\"a\":\"\xff\"}", std::nullopt},
        {"trailing comma", BodyKind::Json, R"({"a":"x",})", std::nullopt},
        {"unclosed string", BodyKind::Json, R"({"a":"x)", std::nullopt},
        {"missing colon", BodyKind::Json, R"({"a" "x"})", std::nullopt},
        {"two objects", BodyKind::Json, R"({"a":"x"}{})", std::nullopt},
        {"empty text", BodyKind::Json, "", std::nullopt},
        {"truncated", BodyKind::Json, R"({"a":)", std::nullopt},
        {"trailing text", BodyKind::Json, "{} x", std::nullopt},
        {"NUL after a value", BodyKind::Json, std::string("{}\0{\"a\":1}", 10), std::nullopt},
        {"NUL inside a string", BodyKind::Json, std::string("\"a\0b\"", 5), std::nullopt},
        {"bytes as they came", BodyKind::Bytes, std::string("\0\xff{", 3),
         Payload(std::vector<uint8_t>{0, 0xff, '{'})},
        {"no bytes", BodyKind::Bytes, "", Payload(std::vector<uint8_t>{})},
        // Values nested past the limit are refused before they are read;
        // brackets in strings do not count.
        {"nested at the limit", BodyKind::Json, nested(512), Payload(json::parse(nested(512)))},
        {"nested one past the limit", BodyKind::Json, nested(513), std::nullopt, too_deep},
        {"nested far past the limit", BodyKind::Json, nested(200000), std::nullopt, too_deep},
        {"brackets in strings", BodyKind::Json, R"({"n":1,"s":")" + std::string(600, '[') + R"(\""})",
         Payload(json{{"n", 1}, {"s", std::string(600, '[') + "\""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = decode_body(c.kind, c.body);
        if (c.want.has_value()) {
            // Checked before *got is read, and the error text is printed so that a wrongly refused
            // body shows its reason.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            // error() may only be read when there is no value, so a body that was wrongly accepted
            // ends the test here.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

}  // namespace

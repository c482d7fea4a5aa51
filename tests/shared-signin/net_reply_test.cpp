#include "signin/net_reply.h"

#include <gtest/gtest.h>

namespace signin {
namespace {

using nlohmann::json;
using namespace std::string_literals;

std::string nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(ReadJson, ClassifiesStatusAndBody)
{
    struct Case {
        int status;
        std::optional<std::string> body;
        std::optional<NetError> error;  // none: a JSON value
    };
    const Case cases[] = {
        {401, R"({"ok":true})", NetError::Refused},
        {403, R"({"ok":true})", NetError::Refused},
        {400, "{}", NetError::Unavailable},
        {404, std::nullopt, NetError::Unavailable},
        {409, "{}", NetError::Unavailable},
        {429, "{}", NetError::Unavailable},
        {500, "{}", NetError::Unavailable},
        {503, "{}", NetError::Unavailable},
        {302, "{}", NetError::Unavailable},
        {304, std::nullopt, NetError::Unavailable},
        {199, "{}", NetError::Unavailable},
        {300, "{}", NetError::Unavailable},
        {200, std::nullopt, NetError::BadReply},  // body late or broken off
        {200, "", NetError::BadReply},
        {204, "", NetError::BadReply},
        {200, "   ", NetError::BadReply},
        {200, "{", NetError::BadReply},
        {200, "{} x", NetError::BadReply},
        {200, "{}{}", NetError::BadReply},
        {200, "{}\f", NetError::BadReply},        // form feed is not JSON white space
        {200, "\xEF\xBB\xBF{}", NetError::BadReply},
        {200, "\"\xFF\"", NetError::BadReply},    // not UTF-8 inside a string
        {200, "\"\xED\xA0\x80\"", NetError::BadReply},  // an encoded surrogate
        {200, "{'a':1}", NetError::BadReply},
        {200, std::string("{}\0 not json", 12), NetError::BadReply},  // a NUL must not end the text early
        {200, std::string("{\"a\":\"x\0y\"}", 12), NetError::BadReply},
        {200, nested(MAX_REPLY_DEPTH + 1), NetError::BadReply},
        {200, "null", std::nullopt},
        {299, "5", std::nullopt},
        {200, "\"text\"", std::nullopt},
        {200, " \t{}\r\n", std::nullopt},
        {200, "{}\n", std::nullopt},
        {200, nested(MAX_REPLY_DEPTH), std::nullopt},
        {200, "[\"" + std::string(500, '[') + "\"]", std::nullopt},  // brackets inside a string do not nest
        {201, R"({"a":"\u00e9\ud83d\ude00"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.value_or("<no body>").substr(0, 40));
        const auto result = read_json(Reply{c.status, c.body});
        if (c.error.has_value()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, json::parse(*c.body));
        }
    }
}

enum class Call { Refresh, Ticket, Session };

// What a reading call makes of a 200 reply with this body: its fields joined
// by '|', or "bad" for BadReply.
std::string fields_of(Call call, const std::string& body)
{
    const auto value = read_json(Reply{200, body});
    if (!value.has_value())
        return "bad";
    switch (call) {
    case Call::Refresh: {
        auto r = refresh_reply_fields(*value);
        return r.has_value() ? r->access_token + "|" + r->refresh_token : "bad";
    }
    case Call::Ticket: {
        auto r = ticket_reply_fields(*value);
        return r.has_value() ? *r : "bad";
    }
    case Call::Session: {
        auto r = client_session_reply_fields(*value);
        return r.has_value() ? r->user_id + "|" + r->token + "|" + r->refresh_token : "bad";
    }
    }
    return "unreachable";
}

TEST(ReplyFields, EachCallTestsItsFields)
{
    struct Case {
        Call call;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {Call::Refresh, R"({"token":"a","refreshToken":"b"})", "a|b"},
        {Call::Refresh, R"({"refreshToken":"b","extra":[1,{}],"token":""})", "|b"},
        {Call::Refresh, R"({"token":" a ","refreshToken":""})", " a |"},
        {Call::Refresh, R"({"token":"a","refreshToken":"b","token":"c"})", "c|b"},
        {Call::Refresh, R"({"token":"a","refreshToken":null})", "bad"},
        {Call::Refresh, R"({"token":1,"refreshToken":"b"})", "bad"},
        {Call::Refresh, R"({"refreshToken":"b"})", "bad"},
        {Call::Refresh, R"({"token":"a"})", "bad"},
        {Call::Ticket, R"({"ticket":"0123456789abcdef"})", "0123456789abcdef"},
        {Call::Ticket, R"({"ticket":"0123456789abcde"})", "bad"},
        {Call::Ticket, "{\"ticket\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"}",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // 16 bytes, 8 characters
        {Call::Ticket, R"({"ticket":" \t<>&%\u0000 x-- not checked"})", " \t<>&%\0 x-- not checked"s},
        {Call::Ticket, R"({"ticket":1234567890123456789})", "bad"},
        {Call::Ticket, R"({"ticket":"0123456789abcdef","ticket":"short"})", "bad"},
        {Call::Ticket, R"({"ticket":"short","ticket":"0123456789abcdef"})", "0123456789abcdef"},
        {Call::Ticket, R"({"Ticket":"0123456789abcdef"})", "bad"},
        {Call::Session, R"({"user":{"id":"u1","name":"x"},"token":"t","refreshToken":"r"})", "u1|t|r"},
        {Call::Session, R"({"user":{"id":"u1"},"token":"","refreshToken":""})", "u1||"},
        {Call::Session, R"({"user":{"id":""},"token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":{"id":7},"token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":{},"token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":"u1","token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":["id"],"token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"token":"t","refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":{"id":"u1"},"refreshToken":"r"})", "bad"},
        {Call::Session, R"({"user":{"id":"u1"},"token":"t","refreshToken":5})", "bad"},
        {Call::Session, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r","user":{"id":"u2"}})", "u2|t|r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(fields_of(c.call, c.body), c.expected);
    }
    // A reply of another JSON kind holds no field, in all three calls.
    for (const char* body : {"null", "[]", "[{\"token\":\"a\"}]", "17", "\"ticket\"", "true"}) {
        SCOPED_TRACE(body);
        for (Call call : {Call::Refresh, Call::Ticket, Call::Session})
            EXPECT_EQ(fields_of(call, body), "bad");
    }
}

TEST(RequestBodies, AreCompactWithKeysInByteOrder)
{
    EXPECT_EQ(refresh_request_body("tok-1"), R"({"refreshToken":"tok-1"})");
    EXPECT_EQ(ticket_request_body(), R"({"panel":"zuvo-desktop"})");
    EXPECT_EQ(client_session_request_body("tick"), R"({"ticket":"tick"})");
    EXPECT_EQ(logout_request_body("tok-2"), R"({"everywhere":true,"refreshToken":"tok-2"})");
    // Escaping as JSON requires; everything else, '/' and 0x7F and UTF-8
    // included, goes out unchanged.
    EXPECT_EQ(client_session_request_body("a\"b\\c/d\x01\x1f\n\t\x7f\xC3\xA9"),
              R"({"ticket":"a\"b\\c/d\u0001\u001f\n\t)"
              "\x7f\xC3\xA9\"}");
    EXPECT_EQ(refresh_request_body(""), R"({"refreshToken":""})");
    // Text that is not UTF-8 cannot be a JSON string: nothing is sent.
    EXPECT_EQ(refresh_request_body("ab\xFF"), std::nullopt);
    EXPECT_EQ(client_session_request_body("\xC3"), std::nullopt);
    EXPECT_EQ(logout_request_body("\x80"), std::nullopt);
}

TEST(HeaderValue, RefusesControlBytesButTab)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},         {"abc.DEF-123", true}, {"a\tb", true},   {"\xC3\xA9\x80\xFF", true}, {" sp ace ", true},
        {"a\nb", false},    {"a\rb", false},       {"\x7F", false}, {"\x1F", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [value, ok] : cases) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(header_value_ok(value), ok);
    }
}

}  // namespace
}  // namespace signin

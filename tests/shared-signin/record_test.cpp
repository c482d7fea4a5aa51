/*
 * Checks the shared sign-in record along its whole path: creation from a user id and a token,
 * reading from stored text, and writing back as JSON. The tests are tables of rows, run in a loop
 * under a trace that names the failing row, so a new rule usually means a new row. Limits are
 * tested from both sides, one row just inside and one just outside. Apart from two clock readings
 * the tests depend on nothing outside the process, share only constants and can run in any order.
 */
#include "signin/record.h"

#include <gtest/gtest.h>

#include "signin/clock.h"

namespace {

using signin::SharedRecord;

// Exactly at the lower length limit, since the create test refuses 15 bytes: dropping one
// character would make nearly every row that expects a record fail. The JSON tests spell the same
// text out in raw strings, so a change here must be repeated there.
const std::string TOKEN = "abcDEF012+-./=_~";  // 16 bytes, every kind of token byte

// The last two rows break one rule at a time, so that a valid token cannot make up for a bad user
// id, nor the other way round.
TEST(SharedRecordCreate, AppliesTheUserIdAndTokenRules)
{
    struct Case {
        const char* what;
        std::string user_id;
        std::string token;
        bool ok;
    };
    // In the row with byte 0x80 the hex escape ends at the letter i, which is no hexadecimal
    // digit. With a letter from a to f behind it, the escape would run on and swallow that letter.
    const Case cases[] = {
        {"shortest of both", "a", TOKEN, true},
        {"user id of 64 bytes", std::string(64, 'u'), TOKEN, true},
        {"user id of 65 bytes", std::string(65, 'u'), TOKEN, false},
        {"empty user id", "", TOKEN, false},
        {"user id with a full stop", "a.b", TOKEN, false},
        {"user id with a space", "a b", TOKEN, false},
        {"user id with underscore and hyphen", "A_z-09", TOKEN, true},
        {"token of 15 bytes", "u", std::string(15, 't'), false},
        {"token of 4096 bytes", "u", std::string(4096, 't'), true},
        {"token of 4097 bytes", "u", std::string(4097, 't'), false},
        {"token with a space", "u", "abcdefgh ijklmnop", false},
        {"token with a percent sign", "u", "abcdefgh%ijklmnop", false},
        {"token with a byte of 0x80", "u", "abcdefgh\x80ijklmnop", false},
        {"token with a quote", "u", "abcdefgh\"ijklmnop", false},
        {"valid token, invalid user id", "a/b", TOKEN, false},
        {"valid user id, invalid token", "ab", "abcdefgh\nijklmnop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = SharedRecord::create(c.user_id, c.token);
        // An ASSERT, because the checks below dereference the record. It leaves the whole test, so
        // rows after a failing one are not run.
        ASSERT_EQ(record.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(record->v(), 1);
            EXPECT_EQ(record->user_id(), c.user_id);
            EXPECT_EQ(record->refresh_token(), c.token);
        }
    }
}

TEST(SharedRecordCreate, StampsTheRecordWithTheClock)
{
    // Two readings around the call bracket the stamp, so no exact time is needed. Both bounds are
    // inclusive, because all three readings may fall in the same millisecond.
    const auto before = signin::now_ms();
    const auto record = SharedRecord::create("user", TOKEN);
    const auto after = signin::now_ms();
    ASSERT_TRUE(record.has_value());
    EXPECT_GE(record->updated_at(), before);
    EXPECT_LE(record->updated_at(), after);
}

// The character test says nothing about length: an empty text contains no forbidden byte and
// passes, while the length limits are checked through create above.
TEST(TokenChars, EmptyTokenPassesTheCharacterTest)
{
    EXPECT_TRUE(signin::token_chars_ok(""));
    // The explicit length of 3 keeps the NUL byte in the view. Built from the literal alone, the
    // view would stop at the NUL and hold just "a", which has no forbidden byte.
    EXPECT_FALSE(signin::token_chars_ok(std::string_view("a\0b", 3)));
}

// Each stored text goes through from_text and back out through to_json. The output has a fixed
// member order, no white space and always an updated_at: the three-element array comes out as an
// object with updated_at 0. The last row takes the smallest 64-bit number through both directions,
// where negating it to print its digits would overflow.
TEST(SharedRecordJson, WritesTheCompactFixedForm)
{
    struct Case {
        std::string stored;
        std::string json;
    };
    const Case cases[] = {
        {R"({"updated_at":42,"refresh_token":"abcDEF012+-./=_~","user_id":"u-1","v":1})",
         R"({"v":1,"user_id":"u-1","refresh_token":"abcDEF012+-./=_~","updated_at":42})"},
        {R"({"v":1,"user_id":"u","refresh_token":"abcDEF012+-./=_~","updated_at":-7})",
         R"({"v":1,"user_id":"u","refresh_token":"abcDEF012+-./=_~","updated_at":-7})"},
        {R"([1,"u","abcDEF012+-./=_~"])", R"({"v":1,"user_id":"u","refresh_token":"abcDEF012+-./=_~","updated_at":0})"},
        {R"({"v":1,"user_id":"u","refresh_token":"abcDEF012+-./=_~","updated_at":-9223372036854775808})",
         R"({"v":1,"user_id":"u","refresh_token":"abcDEF012+-./=_~","updated_at":-9223372036854775808})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto record = SharedRecord::from_text(c.stored);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->to_json(), c.json);
    }
}

TEST(SharedRecordJson, EscapesStringsByTheFixedTable)
{
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f/\xc3\xa9", "\"\x7f/\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out;
        signin::append_json_string(out, c.text);
        EXPECT_EQ(out, c.written);
    }
}

// Gives arrays nested `depth` deep with nothing in the innermost one: a depth of 2 gives [[]].
std::string nested_arrays(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Rows in the first group must give a record and rows in the second must give none. The depth
// limit counts the outer object as one level: 127 nested arrays inside it reach 128 and pass, 128
// arrays reach 129 and fail.
TEST(RecordReader, AcceptsExactlyTheDocumentedTexts)
{
    struct Case {
        std::string what;
        std::string text;
        bool record;  // SharedRecord::from_text gives a record
        // Rows that expect no record leave this out, as it is compared only when a record is
        // expected.
        std::int64_t updated_at = 0;
    };
    const std::string t = "\"" + TOKEN + "\"";
    // The three required members without braces, so that a row can put other members before or
    // after them, or repeat one to test duplicates.
    const std::string body = R"("v":1,"user_id":"u1","refresh_token":)" + t;
    const Case cases[] = {
        {"all four members", "{" + body + R"(,"updated_at":42})", true, 42},
        {"members in another order", R"({"updated_at":5,"refresh_token":)" + t + R"(,"v":1,"user_id":"u1"})", true, 5},
        {"no updated_at", "{" + body + "}", true, 0},
        {"extra members of every kind",
         R"({"a":{"b":[1,2.5e-3,{"c":null}]},"d":"x\"\u00e9\ud83d\ude00","e":true,"f":false,)" + body + R"(,"g":-0.0E+1})",
         true, 0},
        {"white space around", " \t\r\n{" + body + "}\n\r\t ", true, 0},
        {"white space inside", "{ \"v\" : 1 ,\n\"user_id\" :\"u1\", \"refresh_token\"\t:" + t + " }", true, 0},
        {"keys compared after unescaping", R"({"\u0076":1,"user\u005fid":"u1","refresh_token":)" + t + "}", true, 0},
        {"escapes decoded in values", R"({"v":1,"user_id":"u\u0031","refresh_token":)" + t + "}", true, 0},
        {"largest updated_at", "{" + body + R"(,"updated_at":9223372036854775807})", true, INT64_MAX},
        {"smallest updated_at", "{" + body + R"(,"updated_at":-9223372036854775808})", true, INT64_MIN},
        {"array of three", "[1,\"u1\"," + t + "]", true, 0},
        {"array of four", "[1,\"u1\"," + t + ",77]", true, 77},
        {"skipped value at depth 128", "{" + body + ",\"x\":" + nested_arrays(127) + "}", true, 0},

        {"skipped value at depth 129", "{" + body + ",\"x\":" + nested_arrays(128) + "}", false},
        {"v 2", R"({"v":2,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"v 0", R"({"v":0,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"v 1.0", R"({"v":1.0,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"v 1e0", R"({"v":1e0,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"v as a string", R"({"v":"1","user_id":"u1","refresh_token":)" + t + "}", false},
        {"v 257", R"({"v":257,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"v with a leading zero", R"({"v":01,"user_id":"u1","refresh_token":)" + t + "}", false},
        {"user_id twice with equal values", "{" + body + R"(,"user_id":"u1"})", false},
        {"v twice through an escaped key", "{" + body + R"(,"\u0076":1})", false},
        {"updated_at twice", "{" + body + R"(,"updated_at":1,"updated_at":1})", false},
        {"missing refresh_token", R"({"v":1,"user_id":"u1"})", false},
        {"missing v", R"({"user_id":"u1","refresh_token":)" + t + "}", false},
        {"user_id as a number", R"({"v":1,"user_id":7,"refresh_token":)" + t + "}", false},
        {"updated_at above the range", "{" + body + R"(,"updated_at":9223372036854775808})", false},
        {"updated_at with a fraction", "{" + body + R"(,"updated_at":1.5})", false},
        {"updated_at null", "{" + body + R"(,"updated_at":null})", false},
        {"text after the object", "{" + body + "}x", false},
        {"a second object", "{" + body + "}{}", false},
        {"trailing comma", "{" + body + ",}", false},
        {"unescaped control character", R"({"v":1,"user_id":"u)" + std::string("\x01") + R"(","refresh_token":)" + t + "}", false},
        {"lone surrogate in a skipped value", "{" + body + R"(,"x":"\ud800"})", false},
        {"bad literal in a skipped value", "{" + body + R"(,"x":nul})", false},
        {"user id breaking its rule", R"({"v":1,"user_id":"u.1","refresh_token":)" + t + "}", false},
        {"token breaking its rule", R"({"v":1,"user_id":"u1","refresh_token":"abcdefgh\u0020ijklmnop"})", false},
        {"array of two", "[1,\"u1\"]", false},
        {"array of five", "[1,\"u1\"," + t + ",1,2]", false},
        {"empty array", "[]", false},
        {"a string", t, false},
        {"a number", "1", false},
        {"true", "true", false},
        {"null", "null", false},
        {"empty text", "", false},
        {"white space only", " \n", false},
        {"not UTF-8", "{" + body + ",\"x\":\"\xff\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = SharedRecord::from_text(c.text);
        ASSERT_EQ(record.has_value(), c.record);
        if (c.record) {
            // The user id and token are the same for all accepted rows, so a new one must decode
            // to u1 and TOKEN.
            EXPECT_EQ(record->user_id(), "u1");
            EXPECT_EQ(record->refresh_token(), TOKEN);
            EXPECT_EQ(record->updated_at(), c.updated_at);
        }
    }
}

// read_record checks form and types but not the rules: version 2, a user id with a full stop and a
// one-byte token all come through. from_text refuses such values, as the tables above show.
TEST(RecordReader, ReadsFieldsBeforeTheRulesAndNamesTheExpectedForm)
{
    const auto v2 = signin::read_record(R"({"v":2,"user_id":"no.rule","refresh_token":"x"})");
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(v2->v, 2);
    EXPECT_EQ(v2->user_id, "no.rule");

    const auto short_array = signin::read_record(R"([1,"u"])");
    ASSERT_FALSE(short_array.has_value());
    // Searches for a part of the message, so the text around it may change. The message speaks of
    // 4 elements although an array of three is also accepted.
    EXPECT_NE(short_array.error().find("struct SharedRecord with 4 elements"), std::string::npos);

    const auto scalar = signin::read_record("true");
    ASSERT_FALSE(scalar.has_value());
    EXPECT_NE(scalar.error().find("struct SharedRecord"), std::string::npos);
}

}  // namespace

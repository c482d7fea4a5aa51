// The argument readers of a call and its exactly-once reply.
#include <gtest/gtest.h>

#include "host/call.h"
#include "internal.h"

namespace {

// Keeps each delivery in order instead of just the last, so a second answer to the same call would
// show up as a second pair.
struct Captured : host::detail::Responder {
    std::vector<std::pair<bool, std::string>> answers;
    void deliver(bool ok, std::string text) override { answers.emplace_back(ok, std::move(text)); }
};

// The calls made here have no window behind them, which the "not a window" row depends on.
host::Call make_call(host::Call::Payload payload, std::shared_ptr<Captured> responder)
{
    return host::Call("cmd", std::move(payload), {}, nullptr, std::move(responder));
}

TEST(CallTest, ArgumentReaders)
{
    // "big" is 2^64 - 1, the largest value the u64 reader can give, and "huge" lies far beyond it.
    // 1000.5 can be held exactly as a 32-bit float, so both float readers must show the same
    // digits.
    auto args = nlohmann::json::parse(R"({"s": "text", "n": null, "f": 1000.5, "i": 7, "neg": -1,
                                          "big": 18446744073709551615, "huge": 1e30, "b": true})");
    // The calls of this test are never answered, so each delivers an error here when it is
    // destroyed; those answers are not looked at.
    auto r = std::make_shared<Captured>();
    auto call = make_call(args, r);
    struct Case {
        const char* what;
        std::string got;
        std::string expected;
    };
    // Turns any reader's result into one line of text so that readers of different types fit one
    // table. Values are dumped as JSON: a string keeps its quotes and cannot be mistaken for
    // "absent" or an error.
    auto show = [](const auto& result) -> std::string {
        if (!result.has_value()) {
            return "error: " + result.error();
        }
        // Compiles only when the value is itself an optional, which tells the optional readers
        // from the required ones. if constexpr is needed because the double dereference would not
        // compile for a plain string.
        if constexpr (requires { result->has_value(); }) {
            if (!result->has_value()) {
                return "absent";
            }
            return nlohmann::json(**result).dump();
        } else {
            // Only values of the required readers get here, so a single dereference is enough.
            return nlohmann::json(*result).dump();
        }
    };
    // All readers run while the table is built, before the first comparison. The f64 reader must
    // give "7.0" and the u64 reader "7" for the same argument, as the JSON dump shows whether a
    // value is floating point or an integer.
    const Case cases[] = {
        {"required text", show(call.required_text("s")), R"("text")"},
        {"required text missing", show(call.required_text("x")),
         "error: invalid args `x` for command `cmd`: command cmd missing required key x"},
        {"required text null", show(call.required_text("n")),
         "error: invalid args `n` for command `cmd`: command cmd missing required key n"},
        {"required text of a number", show(call.required_text("i")),
         "error: invalid args `i` for command `cmd`: expected a string, found number"},
        {"required text view", show(call.required_text_view("s")), R"("text")"},
        {"required text view of a number", show(call.required_text_view("i")),
         "error: invalid args `i` for command `cmd`: expected a string, found number"},
        {"optional text null", show(call.optional_text("n")), "absent"},
        {"optional text missing", show(call.optional_text("x")), "absent"},
        {"optional text of a bool", show(call.optional_text("b")),
         "error: invalid args `b` for command `cmd`: expected a string, found boolean"},
        {"f64 keeps fractions", show(call.optional_f64("f")), "1000.5"},
        {"f64 of an integer", show(call.optional_f64("i")), "7.0"},
        {"f64 of a string", show(call.optional_f64("s")),
         "error: invalid args `s` for command `cmd`: expected a number, found string"},
        {"f32 nearest", show(call.optional_f32("f")), "1000.5"},
        {"f32 null", show(call.optional_f32("n")), "absent"},
        {"u64", show(call.optional_u64("i")), "7"},
        {"u64 max", show(call.optional_u64("big")), "18446744073709551615"},
        {"u64 negative", show(call.optional_u64("neg")),
         "error: invalid args `neg` for command `cmd`: expected a non-negative integer, found a negative number"},
        {"u64 fraction", show(call.optional_u64("f")),
         "error: invalid args `f` for command `cmd`: expected an unsigned 64-bit integer, found a fraction or a "
         "number out of range"},
        {"u64 too large", show(call.optional_u64("huge")),
         "error: invalid args `huge` for command `cmd`: expected an unsigned 64-bit integer, found a fraction or a "
         "number out of range"},
        {"not a window", show(call.window().transform([](const host::WindowHandle& w) { return w.label(); })),
         "error: command cmd: the calling webview is not a window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }

    // The view reads the call's own string, not a copy.
    EXPECT_EQ(call.required_text_view("s")->data(),
              std::get<nlohmann::json>(call.payload())["s"].get_ref<const std::string&>().data());

    // With a payload of bytes there are no keys to look up, so even an optional reader must give
    // an error instead of "absent".
    auto bytes = make_call(std::vector<uint8_t>{1, 2}, r);
    EXPECT_EQ(bytes.optional_text("s").error(),
              "command cmd expected a value for key s but the call carried a byte payload");
    // Valid JSON, but a list has no keys either; the error names the shape of the arguments and
    // not a missing key.
    auto not_object = make_call(nlohmann::json::array({1}), r);
    EXPECT_EQ(not_object.required_text("s").error(), "invalid args `s` for command `cmd`: the arguments are not an object");
}

TEST(CallTest, AnsweredExactlyOnce)
{
    // Held by the test as well as by the call, so the answers can be read after the call is gone.
    auto first = std::make_shared<Captured>();
    {
        auto call = make_call(nlohmann::json::object(), first);
        call.answer({{"k", 1}});
        // The first answer has settled the call, so this failure and the answer after it must
        // leave no trace.
        call.fail("later");
        call.answer(2);
        EXPECT_TRUE(call.answered());
    }
    // Compared after the block has ended, so an extra answer from the call's destructor would be
    // caught too.
    EXPECT_EQ(first->answers, (std::vector<std::pair<bool, std::string>>{{true, R"({"k":1})"}}));

    // Dropped unanswered: an error answer; moved: only the new owner answers.
    auto dropped = std::make_shared<Captured>();
    {
        auto call = make_call(nlohmann::json::object(), dropped);
        // Both objects end with the block. One recorded pair therefore means that the new owner
        // answered on being dropped and the emptied call kept quiet.
        auto moved = std::move(call);
    }
    // The error text arrives as a JSON string, which is why quotes are part of the expected value.
    EXPECT_EQ(dropped->answers,
              (std::vector<std::pair<bool, std::string>>{{false, R"("cmd: the command ended without an answer")"}}));
}

}  // namespace

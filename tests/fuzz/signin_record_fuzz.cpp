// The shared record reader on any text.
// - read_record agrees with a reference built from a plain strict JSON
//   reader (json_reference.h) and the record rules: what the reference
//   accepts is accepted with the same fields, and nothing else;
// - fields it accepts, written back with append_json_string, read again as
//   the same fields, whatever bytes the strings hold;
// - a text from_text accepts re-serialises through to_json into exactly the
//   compact form, which is accepted again with the same fields.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_reference.h"
#include "signin/record.h"

namespace {

// The record rules over the value the reference JSON reader gives.
std::optional<signin::RecordFields> reference_read(std::string_view text)
{
    // The second argument is the nesting limit. It has to match the depth read_record itself
    // allows, or a record with a deeply nested unknown member would be accepted by one side and
    // refused by the other.
    const auto value = fuzz::JsonReader::read(text, 128);
    if (!value.has_value())
        return std::nullopt;
    signin::RecordFields fields;
    // Stores one value into the field of its slot, 0 to 3 in the order of keys below. A false
    // result refuses the whole record, so fields left half filled are never returned.
    auto take = [&](int slot, const fuzz::JsonValue& v) {
        const auto integer = v.as_int64();
        switch (slot) {
        case 0:
            // The range is tested before the narrowing cast, since 257 cast to uint8_t would
            // become 1 and pass for a valid version.
            if (!integer.has_value() || *integer < 0 || *integer > 255)
                return false;
            fields.v = static_cast<std::uint8_t>(*integer);
            return true;
        case 1:
        case 2:
            if (v.kind != fuzz::JsonValue::Kind::String)
                return false;
            (slot == 1 ? fields.user_id : fields.refresh_token) = v.text;
            return true;
        default:
            if (!integer.has_value())
                return false;
            fields.updated_at = *integer;
            return true;
        }
    };
    // The array form is positional: v, user_id, refresh_token and optionally updated_at. With
    // three elements updated_at keeps the value RecordFields starts with.
    if (value->kind == fuzz::JsonValue::Kind::Array) {
        if (value->elements.size() < 3 || value->elements.size() > 4)
            return std::nullopt;
        for (std::size_t i = 0; i < value->elements.size(); ++i)
            if (!take(static_cast<int>(i), value->elements[i]))
                return std::nullopt;
        return fields;
    }
    if (value->kind != fuzz::JsonValue::Kind::Object)
        return std::nullopt;
    static constexpr std::string_view keys[] = {"v", "user_id", "refresh_token", "updated_at"};
    bool seen[4] = {};
    // Members may come in any order, and a key that matches no slot is skipped without looking at
    // its value.
    for (const auto& [key, member] : value->members) {
        for (int slot = 0; slot < 4; ++slot) {
            if (key != keys[slot])
                continue;
            // A known key given twice refuses the record, even when both values are equal.
            if (seen[slot] || !take(slot, member))
                return std::nullopt;
            seen[slot] = true;
        }
    }
    // Only updated_at may be absent, as in the array form.
    if (!seen[0] || !seen[1] || !seen[2])
        return std::nullopt;
    return fields;
}

bool token_byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
}

bool user_id_rule(std::string_view id)
{
    // Lengths are counted in bytes and both ends are included, so 64 passes and 65 fails.
    if (id.empty() || id.size() > 64)
        return false;
    for (unsigned char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool token_rule(std::string_view token)
{
    if (token.size() < 16 || token.size() > 4096)
        return false;
    for (unsigned char c : token)
        if (!token_byte(c))
            return false;
    return true;
}

bool same(const signin::RecordFields& a, const signin::RecordFields& b)
{
    return a.v == b.v && a.user_id == b.user_id && a.refresh_token == b.refresh_token &&
           a.updated_at == b.updated_at;
}

// Key order and the absence of white space matter, because the result is also compared byte for
// byte with to_json. updated_at is written even when the text read had none. std::to_string
// promotes v to int, so 1 comes out as the digit 1 and not as a character.
std::string write_fields(const signin::RecordFields& f)
{
    std::string out = "{\"v\":" + std::to_string(f.v) + ",\"user_id\":";
    signin::append_json_string(out, f.user_id);
    out += ",\"refresh_token\":";
    signin::append_json_string(out, f.refresh_token);
    out += ",\"updated_at\":" + std::to_string(f.updated_at) + "}";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fields = signin::read_record(text);
    const auto want = reference_read(text);
    FUZZ_CHECK(fields.has_value() == want.has_value(), {"text", text},
               {"reader", fields.has_value() ? "accepts" : fields.error()},
               {"reference", want.has_value() ? "accepts" : "refuses"});
    // from_text may not be more lenient than read_record, so it is tried before the early return.
    if (!fields.has_value())
        FUZZ_CHECK(!signin::SharedRecord::from_text(text).has_value(), {"text", text});
    if (!fields.has_value())
        return 0;
    // Both results hold a value here: the first check made them agree and the refused case has
    // returned.
    FUZZ_CHECK(same(*fields, *want), {"text", text}, {"user_id", fields->user_id},
               {"reference user_id", want->user_id}, {"refresh_token", fields->refresh_token},
               {"reference refresh_token", want->refresh_token});

    // This runs before the user id and token rules are applied, so the strings may still hold
    // quotes, control characters or nothing at all, which is what exercises the escaping.
    const std::string written = write_fields(*fields);
    const auto again = signin::read_record(written);
    FUZZ_CHECK(again.has_value() && same(*again, *fields), {"text", text}, {"written", written});

    // The fields may break these rules, so both answers of each predicate can be reached.
    FUZZ_CHECK(signin::user_id_ok(fields->user_id) == user_id_rule(fields->user_id), {"user_id", fields->user_id});
    FUZZ_CHECK(signin::refresh_token_ok(fields->refresh_token) == token_rule(fields->refresh_token),
               {"refresh_token", fields->refresh_token});
    // read_record takes any v from 0 to 255, but from_text only 1: a record with v 2 passes the
    // former and must fail here. updated_at has no rule of its own, so a negative one is accepted.
    const bool rules = fields->v == 1 && user_id_rule(fields->user_id) && token_rule(fields->refresh_token);
    const auto record = signin::SharedRecord::from_text(text);
    FUZZ_CHECK(record.has_value() == rules, {"text", text});
    if (!record.has_value())
        return 0;
    FUZZ_CHECK(record->v() == 1 && record->user_id() == fields->user_id &&
                   record->refresh_token() == fields->refresh_token && record->updated_at() == fields->updated_at,
               {"text", text});

    const std::string compact = record->to_json();
    // Array input, reordered keys, unknown members and white space all end in this one object
    // form.
    FUZZ_CHECK(compact == written, {"text", text}, {"to_json", compact}, {"expected", written});
    const auto reread = signin::SharedRecord::from_text(compact);
    FUZZ_CHECK(reread.has_value() && reread->user_id() == record->user_id() &&
                   reread->refresh_token() == record->refresh_token() && reread->updated_at() == record->updated_at(),
               {"to_json", compact});
    return 0;
}

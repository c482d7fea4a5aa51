// A small strict JSON reader (RFC 8259) for the fuzz targets, written
// plainly to serve as a reference for the readers under test. It keeps
// numbers as text with a flag for plain integers, so it sets no limit on
// their range; it refuses escaped lone surrogates and any byte sequence
// that is not UTF-8 inside strings; it limits nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf8.h"

namespace fuzz {

// Declared ahead because a value holds members and a member holds a value. std::vector accepts the
// incomplete type here as long as JsonMember is complete before the vector is used.
struct JsonMember;

// One parsed value as a tagged record: kind says which of the other fields mean something, and the
// rest keep their defaults. A default-constructed value is already null, which the reader relies
// on for "null" and "false".
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text;      // a string's value, or a number as written
    bool integer = false;  // a number without fraction or exponent
    std::vector<JsonValue> elements;
    std::vector<JsonMember> members;  // in order, repeats kept

    // A plain integer in the signed 64-bit range ("-0" is 0).
    std::optional<std::int64_t> as_int64() const
    {
        // The sign of the written form matters, not the value: 1.0 and 1e2 give nothing, since
        // integer is false for them.
        if (kind != Kind::Number || !integer)
            return std::nullopt;
        const bool negative = text[0] == '-';
        // 2^63 is the magnitude of the smallest int64 and one more than the largest, so it is
        // accepted in the loop and sorted out by sign afterwards.
        const std::uint64_t limit = std::uint64_t{1} << 63;
        std::uint64_t magnitude = 0;
        for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
            const std::uint64_t digit = text[i] - '0';
            // Tests magnitude * 10 + digit <= limit without computing it, so the product cannot
            // wrap. For example, after 922337203685477580 a digit 8 passes and reaches exactly
            // 2^63, while a 9 lowers the quotient to 922337203685477579 and is refused.
            if (magnitude > (limit - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
        // The minimum is returned by name because 2^63 does not fit in int64, so it could not be
        // cast as a positive number and then negated.
        if (negative)
            return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
        if (magnitude == limit)
            return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Recursive descent over one view with a single cursor, m_i. Each parsing method starts at the
// first character of its construct and, on success, leaves the cursor just past it. On failure the
// cursor and the output may be half changed, so a false result has to end the whole read, as it
// does in read().
class JsonReader {
public:
    // Reads one value with optional JSON white space around it; arrays and
    // objects may nest max_depth deep (the outermost counts as 1).
    static std::optional<JsonValue> read(std::string_view s, int max_depth)
    {
        JsonReader reader(s, max_depth);
        JsonValue value;
        reader.skip_space();
        if (!reader.value(value, 1))
            return std::nullopt;
        reader.skip_space();
        // Text left over after the value refuses the input, so "1 2" and "01" both fail here.
        if (reader.m_i != s.size())
            return std::nullopt;
        return value;
    }

private:
    JsonReader(std::string_view s, int max_depth) : m_s(s), m_max_depth(max_depth) {}

    bool at_end() const { return m_i >= m_s.size(); }
    // The NUL returned at the end matches no character the grammar looks for, so callers can
    // compare without a bounds test. A real NUL byte looks the same, which is why string() asks
    // at_end() instead.
    char peek() const { return at_end() ? '\0' : m_s[m_i]; }
    bool eat(char c)
    {
        if (at_end() || m_s[m_i] != c)
            return false;
        ++m_i;
        return true;
    }
    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_i;
    }

    // Chooses by the first character and expects white space to be skipped already. The output
    // must be a fresh value, because strings are appended to it and "false" and "null" write no
    // value of their own. Whatever starts no other form goes to number(), which refuses it, the
    // end of the text included.
    bool value(JsonValue& out, int depth)
    {
        switch (peek()) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.kind = JsonValue::Kind::String;
            return string(out.text);
        case 't':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = JsonValue::Kind::Bool;
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number(out);
        }
    }

    // Compares only the word's own length; a longer word such as "trueish" passes here and is
    // refused by the caller, which finds neither a separator nor the end.
    bool literal(std::string_view word)
    {
        if (m_s.substr(m_i, word.size()) != word)
            return false;
        m_i += word.size();
        return true;
    }

    bool object(JsonValue& out, int depth)
    {
        // Tested before the contents are read, which also bounds the recursion. With max_depth 2,
        // "[[1]]" is read and "[[[1]]]" is refused at depth 3; scalars are not counted.
        if (depth > m_max_depth)
            return false;
        out.kind = JsonValue::Kind::Object;
        ++m_i;
        skip_space();
        if (eat('}'))
            return true;
        for (;;) {
            skip_space();
            std::string key;
            // After a comma the loop comes back here and demands a key, so a trailing comma as in
            // {"a":1,} is refused. The empty object was accepted before the loop.
            if (peek() != '"' || !string(key))
                return false;
            skip_space();
            if (!eat(':'))
                return false;
            skip_space();
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            out.members.push_back({std::move(key), std::move(member)});
            skip_space();
            if (eat('}'))
                return true;
            if (!eat(','))
                return false;
        }
    }

    bool array(JsonValue& out, int depth)
    {
        if (depth > m_max_depth)
            return false;
        out.kind = JsonValue::Kind::Array;
        ++m_i;
        skip_space();
        if (eat(']'))
            return true;
        for (;;) {
            skip_space();
            JsonValue element;
            // A "]" right after a comma reaches value() and fails there as a number, so "[1,]" is
            // refused.
            if (!value(element, depth + 1))
                return false;
            out.elements.push_back(std::move(element));
            skip_space();
            if (eat(']'))
                return true;
            if (!eat(','))
                return false;
        }
    }

    // Reads exactly four hex digits of either case, moving the cursor past each. Too short a text
    // fails by itself, as peek() then gives NUL.
    bool hex4(unsigned& out)
    {
        out = 0;
        for (int k = 0; k < 4; ++k, ++m_i) {
            const char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            out = out * 16 + d;
        }
        return true;
    }

    // Writes one code point in the shortest UTF-8 form, six bits to each continuation byte: U+00E9
    // becomes C3 A9. Callers pass no surrogates and nothing above U+10FFFF.
    static void append_utf8(std::string& out, char32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Starts on the opening quote and appends the decoded text to out, which should be empty. Raw
    // bytes below 0x20 are refused, so a line break or tab has to be escaped.
    bool string(std::string& out)
    {
        ++m_i;
        for (;;) {
            if (at_end())
                return false;
            const auto c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') {
                ++m_i;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                const std::size_t start = m_i;
                // The call advances m_i over one whole character, and the bytes it passed are then
                // copied unchanged.
                if (!next_code_point(m_s, m_i).has_value())
                    return false;
                out.append(m_s.substr(start, m_i - start));
                continue;
            }
            ++m_i;
            if (at_end())
                return false;
            const char e = m_s[m_i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned u;
                // A low half with no high half before it is refused here; a high half must be
                // followed at once by an escaped low one below.
                if (!hex4(u) || (u >= 0xDC00 && u <= 0xDFFF))
                    return false;
                char32_t cp = u;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    unsigned low;
                    if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
    }

    bool digits()
    {
        const std::size_t start = m_i;
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++m_i;
        return m_i > start;
    }

    bool number(JsonValue& out)
    {
        const std::size_t start = m_i;
        eat('-');
        // A leading zero stands alone: for "01" only the "0" is taken, and the caller then stops
        // at the "1". A lone "-" fails here.
        if (!eat('0') && !(peek() >= '1' && peek() <= '9' && digits()))
            return false;
        out.integer = true;
        if (eat('.')) {
            out.integer = false;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            out.integer = false;
            ++m_i;
            // At most one sign is taken; in "1e+-2" the "-" is left for digits(), which fails.
            if (!eat('+'))
                eat('-');
            if (!digits())
                return false;
        }
        out.kind = JsonValue::Kind::Number;
        // Copied as written, sign and exponent included, so no precision is lost; as_int64()
        // relies on an integer's text being an optional "-" and digits.
        out.text = std::string(m_s.substr(start, m_i - start));
        return true;
    }

    // A view of the caller's text, which must outlive the reader; the values returned hold their
    // own copies.
    std::string_view m_s;
    // Never passes m_s.size(): it moves only over characters already seen to be there, which keeps
    // the substr calls in range.
    std::size_t m_i = 0;
    int m_max_depth;
};

}  // namespace fuzz

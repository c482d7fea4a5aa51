// The strict reader of the shared record's JSON text (RFC 8259,
// https://www.rfc-editor.org/rfc/rfc8259). Other shells write this text, so
// the reader accepts exactly the documented forms and nothing looser.
#include "signin/env.h"
#include "signin/record.h"
#include "signin/text.h"

namespace signin {

namespace {

constexpr int MAX_DEPTH = 128;
constexpr char EXPECTED[] = "struct SharedRecord";

using Fail = tl::unexpected<std::string>;

Fail fail(std::string text)
{
    return Fail(std::move(text));
}

// A JSON number as written: sign, integer digits, and whether a fraction or
// an exponent followed.
struct Number {
    bool negative = false;
    std::string_view digits;
    bool is_integer = true;
};

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    tl::expected<RecordFields, std::string> read()
    {
        if (!is_valid_utf8(m_text))
            return fail("invalid UTF-8");
        skip_space();
        if (at_end())
            return fail("EOF while parsing a value");
        tl::expected<RecordFields, std::string> fields = fail("");
        switch (peek()) {
        case '{':
            fields = read_object();
            break;
        case '[':
            fields = read_array();
            break;
        default: {
            // Check the value's own syntax first so that the error says the
            // right thing; any scalar is no record either way.
            auto skipped = skip_value(0);
            if (!skipped.has_value())
                return fail(skipped.error());
            return fail(std::string("invalid type, expected ") + EXPECTED);
        }
        }
        if (!fields.has_value())
            return fields;
        skip_space();
        if (!at_end())
            return fail("trailing characters");
        return fields;
    }

private:
    enum Field { V, UserId, RefreshToken, UpdatedAt, FieldCount };

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    void skip_space()
    {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    bool consume(char c)
    {
        if (!at_end() && peek() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool consume_word(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    tl::expected<RecordFields, std::string> read_object()
    {
        ++m_pos;  // '{'
        RecordFields fields;
        bool seen[FieldCount] = {};
        skip_space();
        if (!consume('}')) {
            for (;;) {
                skip_space();
                if (at_end() || peek() != '"')
                    return fail("key must be a string");
                auto key = read_string();
                if (!key.has_value())
                    return fail(key.error());
                skip_space();
                if (!consume(':'))
                    return fail("expected ':'");
                skip_space();
                const int field = *key == "v"                ? V
                                  : *key == "user_id"        ? UserId
                                  : *key == "refresh_token"  ? RefreshToken
                                  : *key == "updated_at"     ? UpdatedAt
                                                             : -1;
                if (field < 0) {
                    auto skipped = skip_value(1);
                    if (!skipped.has_value())
                        return fail(skipped.error());
                } else {
                    if (seen[field])
                        return fail("duplicate field `" + *key + "`");
                    seen[field] = true;
                    auto read = read_field(static_cast<Field>(field), fields);
                    if (!read.has_value())
                        return fail(read.error());
                }
                skip_space();
                if (consume('}'))
                    break;
                if (!consume(','))
                    return fail("expected ',' or '}'");
            }
        }
        if (!seen[V])
            return fail("missing field `v`");
        if (!seen[UserId])
            return fail("missing field `user_id`");
        if (!seen[RefreshToken])
            return fail("missing field `refresh_token`");
        return fields;
    }

    tl::expected<RecordFields, std::string> read_array()
    {
        ++m_pos;  // '['
        RecordFields fields;
        int count = 0;
        skip_space();
        if (!consume(']')) {
            for (;;) {
                skip_space();
                if (count == FieldCount)
                    return fail("invalid length, expected fewer elements in array");
                auto read = read_field(static_cast<Field>(count), fields);
                if (!read.has_value())
                    return fail(read.error());
                ++count;
                skip_space();
                if (consume(']'))
                    break;
                if (!consume(','))
                    return fail("expected ',' or ']'");
            }
        }
        if (count < 3)
            return fail("invalid length " + std::to_string(count) + ", expected " + EXPECTED + " with 4 elements");
        return fields;
    }

    tl::expected<void, std::string> read_field(Field field, RecordFields& fields)
    {
        if (at_end())
            return fail("EOF while parsing a value");
        switch (field) {
        case V: {
            auto n = read_integer_value();
            if (!n.has_value())
                return fail(n.error());
            if (n->negative && n->digits != "0")
                return fail("invalid value for `v`, expected u8");
            auto value = to_int64(*n);
            if (!value.has_value() || *value > 255)
                return fail("invalid value for `v`, expected u8");
            fields.v = static_cast<std::uint8_t>(*value);
            return {};
        }
        case UserId:
        case RefreshToken: {
            if (peek() != '"')
                return fail("invalid type, expected a string");
            auto text = read_string();
            if (!text.has_value())
                return fail(text.error());
            (field == UserId ? fields.user_id : fields.refresh_token) = std::move(*text);
            return {};
        }
        case UpdatedAt: {
            auto n = read_integer_value();
            if (!n.has_value())
                return fail(n.error());
            auto value = to_int64(*n);
            if (!value.has_value())
                return fail("invalid value for `updated_at`, expected i64");
            fields.updated_at = *value;
            return {};
        }
        case FieldCount:
            break;
        }
        return fail("unknown field");
    }

    // A number that must be an integer: no fraction, no exponent.
    tl::expected<Number, std::string> read_integer_value()
    {
        const char c = peek();
        if (c != '-' && (c < '0' || c > '9'))
            return fail("invalid type, expected an integer");
        auto n = read_number();
        if (!n.has_value())
            return n;
        if (!n->is_integer)
            return fail("invalid type: floating point, expected an integer");
        return n;
    }

    static std::optional<std::int64_t> to_int64(const Number& n)
    {
        return decimal_int64(n.digits, n.negative);
    }

    bool read_digits()
    {
        const std::size_t start = m_pos;
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++m_pos;
        return m_pos > start;
    }

    // number = [ minus ] int [ frac ] [ exp ]; int = zero / ( digit1-9 *DIGIT )
    tl::expected<Number, std::string> read_number()
    {
        Number n;
        n.negative = consume('-');
        const std::size_t start = m_pos;
        if (consume('0')) {
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail("invalid number");
        } else if (!read_digits()) {
            return fail("invalid number");
        }
        n.digits = m_text.substr(start, m_pos - start);
        if (consume('.')) {
            n.is_integer = false;
            if (!read_digits())
                return fail("invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_pos;
            n.is_integer = false;
            if (!consume('+'))
                consume('-');
            if (!read_digits())
                return fail("invalid number");
        }
        return n;
    }

    tl::expected<unsigned, std::string> read_hex4()
    {
        if (m_text.size() - m_pos < 4)
            return fail("EOF while parsing a string");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("invalid escape");
        }
        return value;
    }

    static void append_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A string at '"', escapes decoded. Unescaped control characters and
    // lone surrogate escapes are refused.
    tl::expected<std::string, std::string> read_string()
    {
        ++m_pos;  // '"'
        std::string out;
        for (;;) {
            if (at_end())
                return fail("EOF while parsing a string");
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character while parsing a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_end())
                return fail("EOF while parsing a string");
            switch (m_text[m_pos++]) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto unit = read_hex4();
                if (!unit.has_value())
                    return fail(unit.error());
                unsigned cp = *unit;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone trailing surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!consume_word("\\u"))
                        return fail("lone leading surrogate in hex escape");
                    auto low = read_hex4();
                    if (!low.has_value())
                        return fail(low.error());
                    if (*low < 0xDC00 || *low > 0xDFFF)
                        return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    // Checks and skips one value of any kind. `depth` is the number of
    // arrays and objects around it; containers deeper than MAX_DEPTH are
    // refused, so the recursion is bounded.
    tl::expected<void, std::string> skip_value(int depth)
    {
        if (at_end())
            return fail("EOF while parsing a value");
        const char c = peek();
        if (c == '{' || c == '[') {
            if (depth + 1 > MAX_DEPTH)
                return fail("recursion limit exceeded");
            const char close = c == '{' ? '}' : ']';
            ++m_pos;
            skip_space();
            if (consume(close))
                return {};
            for (;;) {
                skip_space();
                if (c == '{') {
                    if (at_end() || peek() != '"')
                        return fail("key must be a string");
                    auto key = read_string();
                    if (!key.has_value())
                        return fail(key.error());
                    skip_space();
                    if (!consume(':'))
                        return fail("expected ':'");
                    skip_space();
                }
                auto inner = skip_value(depth + 1);
                if (!inner.has_value())
                    return inner;
                skip_space();
                if (consume(close))
                    return {};
                if (!consume(','))
                    return fail("expected ',' or a closing bracket");
            }
        }
        if (c == '"') {
            auto text = read_string();
            if (!text.has_value())
                return fail(text.error());
            return {};
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto n = read_number();
            if (!n.has_value())
                return fail(n.error());
            return {};
        }
        if (consume_word("true") || consume_word("false") || consume_word("null"))
            return {};
        return fail("expected value");
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

tl::expected<RecordFields, std::string> read_record(std::string_view text)
{
    return Reader(text).read();
}

}  // namespace signin

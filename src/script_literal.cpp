#include "script_literal.h"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace shell {

namespace {

bool is_printable(UChar32 c)
{
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:          // Cc
    case U_FORMAT_CHAR:           // Cf
    case U_SURROGATE:             // Cs
    case U_PRIVATE_USE_CHAR:      // Co
    case U_UNASSIGNED:            // Cn
    case U_LINE_SEPARATOR:        // Zl
    case U_PARAGRAPH_SEPARATOR:   // Zp
        return false;
    case U_SPACE_SEPARATOR:       // Zs
        return c == 0x20;
    default:
        return true;
    }
}

void append_code_point_escape(std::string& out, UChar32 c)
{
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out.append(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string script_literal(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) {
            append_code_point_escape(out, 0xFFFD);
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case 0:
            // "\0" followed by a digit would read as a legacy octal escape
            // (or fail in strict code), so a NUL before a digit is spelled
            // out in full.
            if (i < length && text[i] >= '0' && text[i] <= '9')
                append_code_point_escape(out, 0);
            else
                out += "\\0";
            continue;
        default: break;
        }
        // Combining marks are escaped even where they would render, so a
        // mark can never attach to the closing quote or hide a character.
        if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
            append_code_point_escape(out, c);
        else
            out.append(text.substr(start, i - start));
    }
    out.push_back('"');
    return out;
}

}  // namespace shell

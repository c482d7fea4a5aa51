# Script mode: writes OUTPUT, a header holding the bytes of INPUT as SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n"
"namespace ${NAMESPACE} {\n"
"inline constexpr char ${SYMBOL}_bytes[] = {${bytes} '\\0'};\n"
"inline constexpr std::string_view ${SYMBOL}{${SYMBOL}_bytes, ${size}};\n"
"}\n")

#include "host/channel_request.h"

#include <cstring>

namespace host::channel {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool secret_matches(std::optional<std::string_view> given, std::string_view secret)
{
    if (!given.has_value() || given->size() != secret.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        diff |= static_cast<unsigned char>((*given)[i] ^ secret[i]);
    }
    return diff == 0;
}

std::vector<std::string_view> split_spaces(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > at) {
            out.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a string of printable ASCII with no escape at `at` (just past its
// opening quote) up to its closing quote, which `at` is left past. Any other
// string is left to the full reader.
std::optional<std::string> plain_string(std::string_view text, size_t& at)
{
    size_t end = text.find('"', at);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // One pass with no early exit, so that the compiler can run it over
    // many bytes at once: the values carried here may be megabytes long.
    unsigned char odd = 0;
    for (size_t i = at; i < end; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        odd |= static_cast<unsigned char>((c < 0x20) | (c == '\\') | (c >= 0x80));
    }
    if (odd != 0) {
        return std::nullopt;
    }
    std::string out(text.substr(at, end - at));
    at = end + 1;
    return out;
}

// The common shape of a call's arguments, an object whose every value is a
// plain string, read in one pass with each string built once and moved into
// place. The general reader copies every character through a token buffer,
// which dominates the cost of a call that carries a large text. Anything
// else gives nothing and is read by the general reader, which gives the same
// value for every text read here.
std::optional<nlohmann::json> plain_string_object(std::string_view text)
{
    size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && json_space(text[at])) {
            ++at;
        }
    };
    auto take = [&](char c) {
        skip();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    if (!take('{')) {
        return std::nullopt;
    }
    nlohmann::json object = nlohmann::json::object();
    if (!take('}')) {
        do {
            if (!take('"')) {
                return std::nullopt;
            }
            auto key = plain_string(text, at);
            if (!key.has_value() || !take(':') || !take('"')) {
                return std::nullopt;
            }
            auto value = plain_string(text, at);
            if (!value.has_value()) {
                return std::nullopt;
            }
            // A repeated key keeps its last value, as with the general reader.
            object[std::move(*key)] = std::move(*value);
        } while (take(','));
        if (!take('}')) {
            return std::nullopt;
        }
    }
    skip();
    if (at != text.size()) {
        return std::nullopt;
    }
    return object;
}

// Whether a JSON text nests arrays and objects more than `limit` deep.
// Brackets inside strings do not count; on a text that is not JSON the
// answer does not matter, as the reader refuses it either way.
bool nested_deeper_than(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string_view media_type(std::string_view content_type)
{
    std::string_view type = content_type.substr(0, content_type.find(';'));
    // The first character is never dropped, as the engine's header reader
    // does it.
    while (type.size() > 1 && (type.back() == ' ' || type.back() == '\t' || type.back() == '\n' ||
                               type.back() == '\r' || type.back() == '\f' || type.back() == '\v')) {
        type.remove_suffix(1);
    }
    return type;
}

std::optional<JudgedOrigin> judge(std::string_view text)
{
    auto url = weburl::parse(text);
    if (!url.has_value()) {
        return std::nullopt;
    }
    // Our asset scheme has no tuple origin in the URL Standard; the engine
    // names it by scheme and host, and only that exact text is local.
    if (text == ASSET_ORIGIN) {
        return JudgedOrigin{std::move(*url), true};
    }
    if (url->origin() != text) {
        return std::nullopt;
    }
    return JudgedOrigin{std::move(*url), false};
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            return std::nullopt;
        }
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        char c = static_cast<char>(high * 16 + low);
        if (c == '\0') {
            return std::nullopt;
        }
        out += c;
        i += 2;
    }
    return out;
}

HeadDecision decode_head(const RequestHead& head, std::string_view secret)
{
    if (head.method == "OPTIONS") {
        return Preflight{};
    }
    if (head.method != "POST" || !head.origin.has_value() || !secret_matches(head.secret, secret) ||
        !head.content_type.has_value()) {
        return Refused{};
    }
    // Reading a body that holds Blob data brings the web process down, so
    // only the two kinds the relay sends are read.
    std::string_view type = media_type(*head.content_type);
    BodyKind kind;
    if (equal_ignoring_case(type, "text/plain")) {
        kind = BodyKind::Json;
    } else if (equal_ignoring_case(type, "application/octet-stream")) {
        kind = BodyKind::Bytes;
    } else {
        return Refused{};
    }
    // The engine gives our asset pages an opaque origin, so their Origin
    // header is "null", like that of any sandboxed or data frame. Such a call
    // is local only when the relay, which reads its own frame's location
    // where no page script can reach, states our asset origin.
    std::optional<JudgedOrigin> frame;
    if (*head.origin == "null") {
        if (head.frame.has_value() && *head.frame == ASSET_ORIGIN) {
            frame = judge(ASSET_ORIGIN);
        }
    } else {
        frame = judge(*head.origin);
    }
    if (!frame.has_value()) {
        return Refused{};
    }
    std::vector<JudgedOrigin> ancestors;
    if (head.ancestors.has_value()) {
        for (auto text : split_spaces(*head.ancestors)) {
            auto judged = judge(text);
            if (!judged.has_value()) {
                return Refused{};
            }
            ancestors.push_back(std::move(*judged));
        }
    }
    std::string_view path = head.path.starts_with('/') ? head.path.substr(1) : std::string_view();
    return Admissible{percent_decode(path).value_or(std::string()), std::move(*frame), std::move(ancestors), kind};
}

tl::expected<Payload, std::string> decode_body(BodyKind kind, std::string_view body)
{
    // Built in place and returned as it is: the payload may be large.
    tl::expected<Payload, std::string> out;
    if (kind == BodyKind::Bytes) {
        out->emplace<std::vector<uint8_t>>(body.begin(), body.end());
        return out;
    }
    // The JSON reader takes a NUL byte for the end of its input and would
    // ignore whatever follows it.
    const bool has_nul = body.find('\0') != std::string_view::npos;
    if (!has_nul) {
        auto& value = std::get<nlohmann::json>(*out);
        if (auto plain = plain_string_object(body)) {
            value = std::move(*plain);
        } else if (nested_deeper_than(body, MAX_JSON_DEPTH)) {
            // Copying, comparing and writing out a value recurse once per
            // level: refused before anything reads it.
            out = tl::unexpected("the arguments nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
            return out;
        } else {
            value = nlohmann::json::parse(body, nullptr, false);
        }
    }
    if (has_nul || std::get<nlohmann::json>(*out).is_discarded()) {
        out = tl::unexpected(std::string("the arguments are not JSON"));
    }
    return out;
}

}  // namespace host::channel

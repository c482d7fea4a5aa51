#include "signin/net_reply.h"

namespace signin {

namespace {

using nlohmann::json;

// Whether the arrays and objects of the text nest deeper than the limit. The
// scan skips string contents, so brackets inside strings do not count; the
// text need not be valid JSON (the parser judges that afterwards).
bool nests_deeper_than(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The member's value when the reply is an object holding the key.
const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return nullptr;
    return value->get_ptr<const std::string*>();
}

// Compact JSON of a flat object. The map keeps keys in byte order, and dump()
// without indentation writes no white space. A string that is not UTF-8
// makes dump() throw; that body cannot be formed.
std::optional<std::string> compact(const json& object)
{
    try {
        return object.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

tl::expected<json, NetError> read_json(Reply reply)
{
    if (reply.status == 401 || reply.status == 403)
        return tl::unexpected(NetError::Refused);
    if (reply.status < 200 || reply.status > 299)
        return tl::unexpected(NetError::Unavailable);
    if (!reply.body.has_value())
        return tl::unexpected(NetError::BadReply);
    const std::string& body = *reply.body;
    // The parser would skip a byte-order mark, which is not JSON text, and
    // it stops reading at a NUL byte, which would hide whatever follows;
    // JSON text never holds a NUL (not even inside a string, where it must
    // be escaped).
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string::npos ||
        nests_deeper_than(body, MAX_REPLY_DEPTH))
        return tl::unexpected(NetError::BadReply);
    // Strict parsing: one value, only white space after it, UTF-8 checked
    // inside strings. An empty body fails like any other non-JSON text.
    json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return tl::unexpected(NetError::BadReply);
    return value;
}

tl::expected<TokenPair, NetError> refresh_reply_fields(const json& reply)
{
    const std::string* token = string_member(reply, "token");
    if (token == nullptr)
        return tl::unexpected(NetError::BadReply);
    const std::string* refresh = string_member(reply, "refreshToken");
    if (refresh == nullptr)
        return tl::unexpected(NetError::BadReply);
    return TokenPair{*token, *refresh};
}

tl::expected<std::string, NetError> ticket_reply_fields(const json& reply)
{
    const std::string* ticket = string_member(reply, "ticket");
    if (ticket == nullptr || ticket->size() < 16)
        return tl::unexpected(NetError::BadReply);
    return *ticket;
}

tl::expected<ClientSession, NetError> client_session_reply_fields(const json& reply)
{
    const json* user = member(reply, "user");
    if (user == nullptr)
        return tl::unexpected(NetError::BadReply);
    const std::string* id = string_member(*user, "id");
    if (id == nullptr || id->empty())
        return tl::unexpected(NetError::BadReply);
    // The two tokens are tested as in a refresh reply, after the user.
    return refresh_reply_fields(reply).and_then([&](TokenPair tokens) -> tl::expected<ClientSession, NetError> {
        return ClientSession{*id, std::move(tokens.access_token), std::move(tokens.refresh_token)};
    });
}

std::optional<std::string> refresh_request_body(std::string_view refresh_token)
{
    return compact(json::object({{"refreshToken", refresh_token}}));
}

std::string ticket_request_body()
{
    return R"({"panel":"zuvo-desktop"})";
}

std::optional<std::string> client_session_request_body(std::string_view ticket)
{
    return compact(json::object({{"ticket", ticket}}));
}

std::optional<std::string> logout_request_body(std::string_view refresh_token)
{
    return compact(json::object({{"everywhere", true}, {"refreshToken", refresh_token}}));
}

bool header_value_ok(std::string_view value)
{
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace signin

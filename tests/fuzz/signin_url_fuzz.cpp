// The session address helpers on any text. The bytes before the first NUL
// are a ticket and the bytes after it a start address (all of it when there
// is no NUL).
// - percent_encode writes only unreserved bytes and "%" with two upper-case
//   hexadecimal digits, at most three bytes per input byte, and decoding
//   gives the input back;
// - next_path begins with exactly one "/", followed by neither "/" nor "\",
//   and, read by the URL parser against the service's origin, never leads to
//   another host;
// - session_url is the service's session endpoint with exactly the two
//   parameters, each decoding back to its value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kelmo/build_config.h>

#include "fuzz_check.h"
#include "signin/url.h"
#include "weburl/url.h"

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is not what the encoder writes
}

// Decodes what percent_encode writes; nothing for any other text.
std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (unreserved(c)) {
            out += static_cast<char>(c);
            continue;
        }
        if (c != '%' || i + 2 >= text.size())
            return std::nullopt;
        const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        if (unreserved(byte))
            return std::nullopt;  // an unreserved byte is always copied
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

void check_encode(std::string_view text)
{
    const std::string encoded = signin::percent_encode(text);
    FUZZ_CHECK(encoded.size() <= 3 * text.size(), {"text", text}, {"encoded", encoded});
    const auto decoded = percent_decode(encoded);
    FUZZ_CHECK(decoded.has_value(), {"text", text}, {"encoded", encoded});
    FUZZ_CHECK(*decoded == text, {"text", text}, {"encoded", encoded}, {"decoded", *decoded});
}

void check_next_path(std::string_view address)
{
    const std::string next = signin::next_path(address);
    FUZZ_CHECK(next.starts_with('/'), {"address", address}, {"next", next});
    FUZZ_CHECK(next.size() == 1 || (next[1] != '/' && next[1] != '\\'), {"address", address}, {"next", next});
    check_encode(next);

    // Whatever the address, the next page stays on the service's host, both
    // when a browser resolves it against the service's origin and when it
    // is appended to that origin.
    static const auto base = weburl::parse(kelmo::config::SERVICE_BASE_URL);
    FUZZ_CHECK(base.has_value());
    for (const auto& url : {weburl::parse(next, *base),
                            weburl::parse(std::string(kelmo::config::SERVICE_BASE_URL) + next)}) {
        if (url.has_value())
            FUZZ_CHECK(url->origin() == base->origin(), {"address", address}, {"next", next},
                       {"resolved", url->href()});
    }
}

void check_session_url(std::string_view ticket, std::string_view next)
{
    const std::string url = signin::session_url(ticket, next);
    const std::string prefix = std::string(kelmo::config::SERVICE_BASE_URL) + "/api/sso/session?ticket=";
    FUZZ_CHECK(url.starts_with(prefix), {"url", url});
    const std::string_view query = std::string_view(url).substr(prefix.size());
    const std::size_t amp = query.find("&next=");
    FUZZ_CHECK(amp != std::string_view::npos, {"url", url});
    const auto got_ticket = percent_decode(query.substr(0, amp));
    const auto got_next = percent_decode(query.substr(amp + 6));
    FUZZ_CHECK(got_ticket.has_value() && *got_ticket == ticket, {"url", url}, {"ticket", ticket});
    FUZZ_CHECK(got_next.has_value() && *got_next == next, {"url", url}, {"next", next});

    const auto parsed = weburl::parse(url);
    FUZZ_CHECK(parsed.has_value(), {"url", url});
    FUZZ_CHECK(parsed->pathname() == "/api/sso/session" && !parsed->has_fragment() &&
                   parsed->query() == url.substr(url.find('?') + 1),
               {"url", url}, {"parsed", parsed->href()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view address = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);
    const std::string_view ticket = nul == std::string_view::npos ? std::string_view() : bytes.substr(0, nul);

    check_encode(bytes);
    check_next_path(address);
    check_session_url(ticket, signin::next_path(address));
    return 0;
}

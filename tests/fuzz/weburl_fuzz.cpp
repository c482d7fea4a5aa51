// The URL parser on any bytes. The text before the first NUL byte is parsed
// on its own and against the text after it as a base (when that parses).
// Every URL the parser gives must serialise to a text that parses again to
// the same URL with the same components, and its components must put the
// href back together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "weburl/url.h"

namespace {

// The href as the URL serialiser builds it from the components.
std::string assemble(const weburl::Url& url)
{
    // protocol() already ends in its colon, so what follows starts with the slashes. An address
    // with all its parts is put together as "https:" + "//" + "u" + ":" + "p" + "@" + host + ":" +
    // port, then path, query and fragment.
    std::string s(url.protocol());
    if (url.has_host()) {
        s += "//";
        // The "@" is due as soon as either part has text. A password without a user name gives
        // "//:p@host", and a user name alone gives "//u@host" with no colon.
        if (!url.username().empty() || !url.password().empty()) {
            s += url.username();
            if (!url.password().empty()) {
                s += ':';
                s += url.password();
            }
            s += '@';
        }
        s += url.hostname();
        if (!url.port().empty()) {
            s += ':';
            s += url.port();
        }
    } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
        s += "/.";
    }
    s += url.pathname();
    // Presence is asked for here, not text: a query or fragment can be there and still be empty,
    // and its "?" or "#" then stands in the href all the same.
    if (url.has_query()) {
        s += '?';
        s += url.query();
    }
    if (url.has_fragment()) {
        s += '#';
        s += url.fragment();
    }
    return s;
}

void check_components(const weburl::Url& url)
{
    const std::string_view href = url.href();
    FUZZ_CHECK(assemble(url) == href, {"href", href}, {"assembled", assemble(url)});
    FUZZ_CHECK(url.protocol() == std::string(url.scheme()) + ":", {"href", href});
    std::string host(url.hostname());
    if (!url.port().empty())
        host += ":" + std::string(url.port());
    FUZZ_CHECK(url.host() == host, {"href", href}, {"host", url.host()});
    FUZZ_CHECK(url.port_number().has_value() == !url.port().empty(), {"href", href});
    if (url.port_number().has_value())
        FUZZ_CHECK(std::to_string(*url.port_number()) == url.port(), {"href", href});
    // Unlike the href, search() and hash() leave out the mark when the text behind it is empty, so
    // these two checks go by emptiness and not by has_query() or has_fragment().
    FUZZ_CHECK(url.search() == (url.query().empty() ? "" : "?" + std::string(url.query())), {"href", href});
    FUZZ_CHECK(url.hash() == (url.fragment().empty() ? "" : "#" + std::string(url.fragment())), {"href", href});
    std::string_view without_fragment = url.serialize(weburl::ExcludeFragment::Yes);
    FUZZ_CHECK(href.starts_with(without_fragment), {"href", href}, {"without fragment", without_fragment});
    // With the prefix check above, the size settles where the cut falls. Fragment "ab" must
    // account for 3 bytes, a present but empty one for 1 (the "#"), and a missing one for 0.
    FUZZ_CHECK(href.size() - without_fragment.size() == (url.has_fragment() ? url.fragment().size() + 1 : 0),
               {"href", href}, {"without fragment", without_fragment});
    FUZZ_CHECK(url.serialize(weburl::ExcludeFragment::No) == href, {"href", href});
    FUZZ_CHECK(!url.origin().empty(), {"href", href});
}

// A parsed URL must survive serialise-then-parse unchanged.
void check_round_trip(const weburl::Url& url)
{
    check_components(url);
    auto again = weburl::parse(url.href());
    // Must be tested before *again is read below.
    FUZZ_CHECK(again.has_value(), {"href", url.href()});
    FUZZ_CHECK(*again == url, {"href", url.href()}, {"href again", again->href()});
    FUZZ_CHECK(again->origin() == url.origin(), {"href", url.href()});
    const weburl::Url& u = url;
    const weburl::Url& a = *again;
    // The accessors are compared one by one, so the result does not rest on what operator== looks
    // at. Two URLs with the same href but split at different places would show up here.
    FUZZ_CHECK(a.username() == u.username() && a.password() == u.password() && a.hostname() == u.hostname() &&
                   a.port() == u.port() && a.pathname() == u.pathname() && a.has_query() == u.has_query() &&
                   a.query() == u.query() && a.has_fragment() == u.has_fragment() &&
                   a.fragment() == u.fragment() && a.has_host() == u.has_host() &&
                   a.has_opaque_path() == u.has_opaque_path() && a.is_special() == u.is_special(),
               {"href", u.href()});
}

// Takes either outcome of a parse: a URL goes through the round trip, while a failure is a valid
// answer that only has to carry a non-empty message.
void check_result(const tl::expected<weburl::Url, weburl::ParseError>& result)
{
    if (result.has_value())
        check_round_trip(*result);
    else
        FUZZ_CHECK(!weburl::to_string(result.error()).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t nul = bytes.find('\0');
    // Without a NUL, nul is npos and substr takes all the bytes. "a", NUL, "b" gives input "a" and
    // base "b"; further NUL bytes stay in the base text.
    std::string_view input = bytes.substr(0, nul);

    auto absolute = weburl::parse(input);
    check_result(absolute);
    // The result is not compared with absolute, because a base can change the meaning of the same
    // text: "https:a" alone is host "a", but against a base of the same scheme it is a relative
    // path.
    if (absolute.has_value())
        check_result(weburl::parse(input, *absolute));
    if (nul != std::string_view::npos) {
        auto base = weburl::parse(bytes.substr(nul + 1));
        check_result(base);
        if (base.has_value())
            check_result(weburl::parse(input, *base));
    }
    return 0;
}

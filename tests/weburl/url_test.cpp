// Behaviour the shell relies on beyond the shared conformance table: the
// getters it compares, origins, fragments, relative resolution and the
// error names it prints.

#include <gtest/gtest.h>

#include <string>

#include "weburl/url.h"

namespace {

// One input with the value expected from each getter. The scheme has no colon, host includes a
// port that is kept while hostname does not, and an empty port means none is present. An opaque
// origin is the text "null", not an empty string.
struct ComponentCase {
    const char* input;
    const char* href;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* pathname;
    const char* origin;
};

TEST(Url, ComponentsOfServiceStyleAddresses) {
    // The rows cover several normalisations. Port 443 disappears for https while 8443 stays in
    // href, host and origin. Credentials stay in href but never reach host or origin. A trailing
    // dot on the host is kept, so that host differs from the one without it. The blob row has no
    // host of its own and takes its origin from the URL in its path. A scheme that is not special
    // is lowercased, but its host keeps its case.
    const ComponentCase cases[] = {
        {"https://App.Kelmo.IR/x", "https://app.kelmo.ir/x", "https", "app.kelmo.ir", "app.kelmo.ir", "", "/x",
         "https://app.kelmo.ir"},
        {"HTTPS://APP.KELMO.IR", "https://app.kelmo.ir/", "https", "app.kelmo.ir", "app.kelmo.ir", "", "/",
         "https://app.kelmo.ir"},
        {"https://app.kelmo.ir:443/a", "https://app.kelmo.ir/a", "https", "app.kelmo.ir", "app.kelmo.ir", "", "/a",
         "https://app.kelmo.ir"},
        {"https://app.kelmo.ir:8443/a", "https://app.kelmo.ir:8443/a", "https", "app.kelmo.ir:8443", "app.kelmo.ir",
         "8443", "/a", "https://app.kelmo.ir:8443"},
        {"https://user:pw@zuvo.kelmo.ir:444/", "https://user:pw@zuvo.kelmo.ir:444/", "https", "zuvo.kelmo.ir:444",
         "zuvo.kelmo.ir", "444", "/", "https://zuvo.kelmo.ir:444"},
        {"http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]:8080", "[::1]", "8080", "/", "http://[::1]:8080"},
        {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", "127.0.0.1", "", "/", "http://127.0.0.1"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example",
         "xn--bcher-kva.example", "", "/", "https://xn--bcher-kva.example"},
        {"HTTPS://App.Kelmo.IR.:443", "https://app.kelmo.ir./", "https", "app.kelmo.ir.", "app.kelmo.ir.", "", "/",
         "https://app.kelmo.ir."},
        {"file:///home/u/a.html", "file:///home/u/a.html", "file", "", "", "", "/home/u/a.html", "null"},
        {"blob:https://app.kelmo.ir:8443/uuid", "blob:https://app.kelmo.ir:8443/uuid", "blob", "", "", "",
         "https://app.kelmo.ir:8443/uuid", "https://app.kelmo.ir:8443"},
        {"HTTPS://App.Example:443/a/../b?q#f", "https://app.example/b?q#f", "https", "app.example", "app.example", "",
         "/b", "https://app.example"},
        {"about:blank", "about:blank", "about", "", "", "", "blank", "null"},
        {"Kelmo-App://Some.Host/p", "kelmo-app://Some.Host/p", "kelmo-app", "Some.Host", "Some.Host", "", "/p",
         "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = weburl::parse(c.input);
        // Stops the test before the dereferences below; reading a failed result would be undefined
        // behaviour.
        ASSERT_TRUE(url.has_value()) << weburl::to_string(url.error());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->protocol(), std::string(c.scheme) + ":");
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->origin(), c.origin);
    }
}

// The number is absent exactly where the port text is empty: 8443 is reported, while 443 on https
// is dropped in parsing and gives nullopt, not 443.
TEST(Url, PortNumberMatchesPortText) {
    const auto with_port = weburl::parse("https://app.kelmo.ir:8443/");
    ASSERT_TRUE(with_port.has_value());
    EXPECT_EQ(with_port->port_number(), std::optional<uint16_t>(8443));
    const auto default_port = weburl::parse("https://app.kelmo.ir:443/");
    ASSERT_TRUE(default_port.has_value());
    EXPECT_EQ(default_port->port_number(), std::nullopt);
    // A port on a non-special scheme is kept whatever its value.
    const auto other = weburl::parse("sc://h:443/");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->port_number(), std::optional<uint16_t>(443));
}

// A missing query and an empty one both give "" from query() and search(), so only has_query()
// tells them apart; fragments work the same way. For "?#" both flags are true although all four
// texts are empty.
TEST(Url, QueryAndFragmentNullVersusEmpty) {
    struct Case {
        const char* input;
        bool has_query;
        const char* query;
        const char* search;
        bool has_fragment;
        const char* fragment;
        const char* hash;
        const char* without_fragment;
    };
    // Only the first # starts a fragment, so "#a#b" yields "a#b". The apostrophe in a query
    // becomes %27 for https, a special scheme, but stays as it is for sc.
    const Case cases[] = {
        {"https://a.ir/p", false, "", "", false, "", "", "https://a.ir/p"},
        {"https://a.ir/p?#", true, "", "", true, "", "", "https://a.ir/p?"},
        {"https://a.ir/p?x=1#top", true, "x=1", "?x=1", true, "top", "#top", "https://a.ir/p?x=1"},
        {"https://a.ir/p#a#b", false, "", "", true, "a#b", "#a#b", "https://a.ir/p"},
        {"https://a.ir/p?q'#f g", true, "q%27", "?q%27", true, "f%20g", "#f%20g", "https://a.ir/p?q%27"},
        {"sc:opaque?q'#f", true, "q'", "?q'", true, "f", "#f", "sc:opaque?q'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = weburl::parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->has_query(), c.has_query);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->search(), c.search);
        EXPECT_EQ(url->has_fragment(), c.has_fragment);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->hash(), c.hash);
        // Leaving out the fragment also removes its #, but an empty query keeps its question mark:
        // "/p?#" becomes "/p?".
        EXPECT_EQ(url->serialize(weburl::ExcludeFragment::Yes), c.without_fragment);
        EXPECT_EQ(url->serialize(weburl::ExcludeFragment::No), url->href());
    }
}

TEST(Url, ParseWithBase) {
    // The base carries every component, so each row shows which ones a reference inherits and
    // which it drops.
    const auto base = weburl::parse("https://user:pw@app.kelmo.ir:8443/dir/page?q=1#frag");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* input;
        const char* href;
    };
    // An empty reference keeps the query but loses the fragment. "next" replaces the last segment,
    // page, and drops the query. For "../up/./x" the directory is /dir/, the two dots remove dir
    // and the single dot vanishes, leaving /up/x. A backslash acts as a slash because https is
    // special. A reference starting with two slashes keeps only the scheme, so credentials and
    // port are gone. "https:rel" shares the base's scheme and resolves as a relative path, while
    // "http:rel" does not, so rel becomes its host.
    const Case cases[] = {
        {"", "https://user:pw@app.kelmo.ir:8443/dir/page?q=1"},
        {"#other", "https://user:pw@app.kelmo.ir:8443/dir/page?q=1#other"},
        {"?x", "https://user:pw@app.kelmo.ir:8443/dir/page?x"},
        {"next", "https://user:pw@app.kelmo.ir:8443/dir/next"},
        {"../up/./x", "https://user:pw@app.kelmo.ir:8443/up/x"},
        {"/root", "https://user:pw@app.kelmo.ir:8443/root"},
        {"\\root", "https://user:pw@app.kelmo.ir:8443/root"},
        {"//Other.IR/p", "https://other.ir/p"},
        {"https:rel", "https://user:pw@app.kelmo.ir:8443/dir/rel"},
        {"http:rel", "http://rel/"},
        {"mailto:a@b", "mailto:a@b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = weburl::parse(c.input, *base);
        ASSERT_TRUE(url.has_value()) << weburl::to_string(url.error());
        EXPECT_EQ(url->href(), c.href);
        // The result must equal a fresh parse of its own serialisation, so
        // the offsets copied from the base line up with the new href.
        const auto again = weburl::parse(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->host(), url->host());
        EXPECT_EQ(again->username(), url->username());
        EXPECT_EQ(again->password(), url->password());
        EXPECT_EQ(again->pathname(), url->pathname());
        EXPECT_EQ(again->search(), url->search());
        EXPECT_EQ(again->hash(), url->hash());
    }
}

// A data URL has an opaque path, with no segments to resolve against. A fragment alone can be
// attached, keeping path and query; the reference "x" fails with the error for a missing scheme,
// even though a base was given.
TEST(Url, RelativeToOpaquePathTakesOnlyAFragment) {
    const auto base = weburl::parse("data:text/plain,hi?q");
    ASSERT_TRUE(base.has_value());
    const auto fragment = weburl::parse("#f", *base);
    ASSERT_TRUE(fragment.has_value());
    EXPECT_EQ(fragment->href(), "data:text/plain,hi?q#f");
    EXPECT_EQ(fragment->pathname(), "text/plain,hi");
    EXPECT_EQ(fragment->search(), "?q");
    const auto path = weburl::parse("x", *base);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), weburl::ParseError::MissingSchemeNonRelativeUrl);
}

// The enum value and its printed name are checked separately, so renaming either one shows up
// here.
TEST(Url, FailuresNameTheirError) {
    struct Case {
        const char* input;
        weburl::ParseError error;
        const char* name;
    };
    // Several rows sit right at a limit or depend on an earlier step. Port 65536 is one above the
    // largest 16-bit value. "a%25b" is percent-decoded first and fails on the % that results. The
    // soft hyphen is removed by the domain mapping, leaving an empty domain. "1.2.x.4" is read as
    // IPv4 because its last part is a number, so x is an error there. Seven IPv6 pieces leave room
    // for one more, but a dotted IPv4 tail needs two.
    const Case cases[] = {
        {"app.kelmo.ir/x", weburl::ParseError::MissingSchemeNonRelativeUrl, "missing-scheme-non-relative-URL"},
        {"https://app.kelmo.ir:65536/", weburl::ParseError::PortOutOfRange, "port-out-of-range"},
        {"https://app.kelmo.ir:44x/", weburl::ParseError::PortInvalid, "port-invalid"},
        {"https://user@/x", weburl::ParseError::HostMissing, "host-missing"},
        {"https:///", weburl::ParseError::HostMissing, "host-missing"},
        {"https://a b/", weburl::ParseError::DomainInvalidCodePoint, "domain-invalid-code-point"},
        {"https://a%25b/", weburl::ParseError::DomainInvalidCodePoint, "domain-invalid-code-point"},
        {"sc://a<b/", weburl::ParseError::HostInvalidCodePoint, "host-invalid-code-point"},
        {"https://\xC2\xAD/", weburl::ParseError::DomainToAscii, "domain-to-ASCII"},
        {"https://1.2.3.4.5/", weburl::ParseError::Ipv4TooManyParts, "IPv4-too-many-parts"},
        {"https://1.2.x.4/", weburl::ParseError::Ipv4NonNumericPart, "IPv4-non-numeric-part"},
        {"https://1.256.3.4/", weburl::ParseError::Ipv4OutOfRangePart, "IPv4-out-of-range-part"},
        {"https://[::1/", weburl::ParseError::Ipv6Unclosed, "IPv6-unclosed"},
        {"https://[:1]/", weburl::ParseError::Ipv6InvalidCompression, "IPv6-invalid-compression"},
        {"https://[1:2:3:4:5:6:7:8:9]/", weburl::ParseError::Ipv6TooManyPieces, "IPv6-too-many-pieces"},
        {"https://[1::2::3]/", weburl::ParseError::Ipv6MultipleCompression, "IPv6-multiple-compression"},
        {"https://[1:2:3]/", weburl::ParseError::Ipv6TooFewPieces, "IPv6-too-few-pieces"},
        {"https://[1:g::]/", weburl::ParseError::Ipv6InvalidCodePoint, "IPv6-invalid-code-point"},
        {"https://[1:2:3:4:5:6:7:1.2.3.4]/", weburl::ParseError::Ipv4InIpv6TooManyPieces,
         "IPv4-in-IPv6-too-many-pieces"},
        {"https://[::1.2.3]/", weburl::ParseError::Ipv4InIpv6TooFewParts, "IPv4-in-IPv6-too-few-parts"},
        {"https://[::1.2.3.256]/", weburl::ParseError::Ipv4InIpv6OutOfRangePart, "IPv4-in-IPv6-out-of-range-part"},
        {"https://[::1.02.3.4]/", weburl::ParseError::Ipv4InIpv6InvalidCodePoint, "IPv4-in-IPv6-invalid-code-point"},
        // Bytes that are not UTF-8 are refused rather than guessed at.
        {"https://app.kelmo.ir/\xFF", weburl::ParseError::InvalidInput, "invalid-input"},
        {"https://app.kelmo.ir/\xED\xA0\x80", weburl::ParseError::InvalidInput, "invalid-input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = weburl::parse(c.input);
        // The streamed href is evaluated only when the assertion fails, which is when url does
        // hold a value.
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), c.error);
        EXPECT_EQ(weburl::to_string(url.error()), c.name);
    }
}

// The first two inputs differ in case, default port and a "./" segment, all of which parsing
// normalises away, so they compare equal. The fragment is part of the comparison: adding #f alone
// makes two URLs unequal.
TEST(Url, EqualityComparesSerialisations) {
    const auto a = weburl::parse("HTTPS://App.Kelmo.IR:443/./x");
    const auto b = weburl::parse("https://app.kelmo.ir/x");
    const auto c = weburl::parse("https://app.kelmo.ir/x#f");
    ASSERT_TRUE(a.has_value() && b.has_value() && c.has_value());
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
}

}  // namespace

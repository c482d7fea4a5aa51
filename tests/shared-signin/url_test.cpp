/*
 * Checks the three steps that build a sign-in link: next_path cuts an address down to a path on
 * the same site, percent_encode makes text fit for a query value, and session_url puts a ticket
 * and such a path into one address. The functions are tested as plain text in, text out, with no
 * network.
 */
#include "signin/url.h"

#include <gtest/gtest.h>

#include <kelmo/build_config.h>

namespace {

// The expected paths hold only if this address has no path of its own: BASE alone must give "/".
const std::string BASE = kelmo::config::SERVICE_BASE_URL;

TEST(NextPath, KeepsPathQueryAndFragmentOnly)
{
    struct Case {
        std::string given;
        std::string path;
    };
    const Case cases[] = {
        {BASE + "/app/dravik?standalone=1&sv=1.0.0.14", "/app/dravik?standalone=1&sv=1.0.0.14"},
        {BASE, "/"},
        {BASE + "/", "/"},
        {BASE + "?a=1", "/?a=1"},
        {BASE + "#top", "/#top"},
        {BASE + "//elsewhere/x", "/elsewhere/x"},
        {BASE + "/a//b", "/a//b"},
        {BASE + "/a?u=b://c", "/a?u=b://c"},
        {" \t\n" + BASE + "/a?b=1 \t\n", "/a?b=1"},
        {"\xe3\x80\x80" + BASE + "/a\xc2\xa0", "/a"},
        {"https://user:pw@app.kelmo.ir:8443/p/q?r#s", "/p/q?r#s"},
        {"index.html", "/"},
        {"a/b/c", "/b/c"},
        {"/a/b", "/a/b"},
        {"///a", "/a"},
        {"?x=1", "/?x=1"},
        {"/p?u=x://y/z", "/z"},
        {"https://", "/"},
        {"", "/"},
        {" \t\n ", "/"},
        {BASE + "/caf\xc3\xa9", "/caf\xc3\xa9"},
        // A leading backslash, or tab, line feed or carriage return among the
        // leading slashes, would let a browser read another host.
        {BASE + "/\\evil.example", "/evil.example"},
        {BASE + "/\\/evil.example/x", "/evil.example/x"},
        {BASE + "/\t/evil.example", "/evil.example"},
        {BASE + "/\n\r/evil.example", "/evil.example"},
        {BASE + "\\\\evil.example", "/"},
        {BASE + "/a\tb?c\nd#e\rf", "/ab?cd#ef"},
        {BASE + "/a\\b", "/a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(signin::next_path(c.given), c.path);
    }
}

TEST(PercentEncode, EscapesEveryByteButTheUnreservedOnes)
{
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Escapes use upper-case digits and work on bytes, so a two-byte character gives two escapes.
    // The NUL row needs its explicit length of 2 to keep both bytes.
    const Case cases[] = {
        {"/app/dravik?standalone=1&sv=1.0.0.14", "%2Fapp%2Fdravik%3Fstandalone%3D1%26sv%3D1.0.0.14"},
        {"\xc3\xa9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"%", "%25"},
        {" +", "%20%2B"},
        {"&#=?", "%26%23%3D%3F"},
        {std::string("\0\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(signin::percent_encode(c.text), c.encoded);
    }
}

TEST(SessionUrl, CarriesExactlyTicketAndNext)
{
    // The ticket here consists of unreserved bytes and stays readable, while the slashes, question
    // mark and equals sign of the path are escaped.
    EXPECT_EQ(signin::session_url("T0k-en_.~", "/app/dravik?standalone=1"),
              BASE + "/api/sso/session?ticket=T0k-en_.~&next=%2Fapp%2Fdravik%3Fstandalone%3D1");
    // A ticket cannot add a parameter or a fragment.
    EXPECT_EQ(signin::session_url("a&next=/x#f", "/"), BASE + "/api/sso/session?ticket=a%26next%3D%2Fx%23f&next=%2F");
}

}  // namespace

/*
 * Asks an authority built from a small grant table about command keys, window and webview labels
 * and page addresses, and compares each verdict with a fixed expectation. The helpers compile
 * pattern texts into grants, and fixture() files these under their keys as allowed or denied. Each
 * test starts from its own fixture, so a change made by one does not reach another. A remote
 * caller is described by a pointer to a parsed URL, which therefore has to live until the check is
 * done.
 */
#include <gtest/gtest.h>

#include <optional>

#include "host/authority.h"
#include "weburl/url.h"

namespace {

using Verdict = host::CommandAuthority::Verdict;

// value() insists on a compiled pattern, so a mistyped glob stops the test instead of quietly
// leaving the table one entry short.
std::vector<host::WindowLabelPattern> globs(std::initializer_list<const char*> texts)
{
    std::vector<host::WindowLabelPattern> out;
    for (const char* text : texts) {
        out.push_back(host::WindowLabelPattern::compile(text).value());
    }
    return out;
}

// A grant is filled in the order origin, window globs, webview globs. With the default empty
// webview list only the window label can admit the caller.
host::CommandGrant remote(const char* pattern, std::initializer_list<const char*> windows,
                          std::initializer_list<const char*> webviews = {})
{
    return host::CommandGrant{host::RemoteUrlPattern::compile(pattern).value(), globs(windows), globs(webviews)};
}

host::CommandGrant local(std::initializer_list<const char*> windows, std::initializer_list<const char*> webviews = {})
{
    return host::CommandGrant{host::LocalOrigin{}, globs(windows), globs(webviews)};
}

// A small table in the shape the application uses: every origin kind, a
// domain glob, window and webview globs, and one denial.
host::CommandAuthority fixture()
{
    // own_manifest_present keeps its default here, under which a key missing from the table, such
    // as "opn", is refused even for local pages.
    host::CommandAuthority authority;
    authority.allowed["open"] = {local({"main", "game-*"}), remote("https://svc.example", {"main", "game-*"}),
                                 remote("https://*.example.org", {"main"})};
    authority.allowed["group:read"] = {local({"main"})};
    authority.allowed["remote_only"] = {remote("https://svc.example/", {"main"})};
    // Either list is enough. Window "other" with webview "panel-2" passes through the second list,
    // while "other" with "other" fits neither.
    authority.allowed["by_webview"] = {local({"main"}, {"panel-*"})};
    authority.allowed["half_denied"] = {local({"*"})};
    // "private-1" fits both the "*" grant above and this denial, and must be refused; "main" fits
    // the grant alone and passes.
    authority.denied["half_denied"] = {local({"private-*"})};
    return authority;
}

// A null pointer, so the test below can tell a local caller by comparing pointers, with no text
// compared.
constexpr const char* LOCAL = nullptr;

TEST(CommandAuthority, ChecksKeyWindowAndOrigin)
{
    // The window and webview labels are separate fields because a grant matches them against
    // separate lists; in most rows they are equal, so that the window label alone decides.
    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        const char* origin;  // LOCAL, or the page's address
        Verdict verdict;
    };
    const Case cases[] = {
        {"open", "main", "main", LOCAL, Verdict::Admitted},
        {"open", "game-", "game-", LOCAL, Verdict::Admitted},
        {"open", "game", "game", LOCAL, Verdict::NotAllowed},
        {"open", "Main", "Main", LOCAL, Verdict::NotAllowed},
        {"open", "other", "other", LOCAL, Verdict::NotAllowed},
        // Remote: https on the host, whatever the user, path, query or fragment.
        {"open", "main", "main", "https://svc.example/", Verdict::Admitted},
        {"open", "game-1", "game-1", "https://u:p@svc.example/a/b?c=d#e", Verdict::Admitted},
        {"open", "main", "main", "https://SVC.example:443/x", Verdict::Admitted},
        {"open", "main", "main", "https://svc.example:8443/", Verdict::NotAllowed},
        {"open", "main", "main", "http://svc.example/", Verdict::NotAllowed},
        {"open", "main", "main", "wss://svc.example/", Verdict::NotAllowed},
        {"open", "main", "main", "https://svc.example./", Verdict::NotAllowed},
        {"open", "main", "main", "https://svc.example.evil/", Verdict::NotAllowed},
        {"open", "main", "main", "https://xsvc.example/", Verdict::NotAllowed},
        {"open", "main", "main", "https://a.svc.example/", Verdict::NotAllowed},
        {"open", "main", "main", "file:///svc.example", Verdict::NotAllowed},
        // Domain glob: any depth of subdomain, never the bare domain.
        {"open", "main", "main", "https://a.example.org/", Verdict::Admitted},
        {"open", "main", "main", "https://a.b.c.example.org/", Verdict::Admitted},
        {"open", "main", "main", "https://example.org/", Verdict::NotAllowed},
        {"open", "main", "main", "https://badexample.org/", Verdict::NotAllowed},
        {"open", "main", "main", "https://a.example.org.evil/", Verdict::NotAllowed},
        {"open", "game-1", "game-1", "https://a.example.org/", Verdict::NotAllowed},
        // Origin kinds never stand in for each other.
        {"group:read", "main", "main", "https://svc.example/", Verdict::NotAllowed},
        {"remote_only", "main", "main", LOCAL, Verdict::NotAllowed},
        {"remote_only", "main", "main", "https://svc.example/x", Verdict::Admitted},
        {"group:read", "main", "main", LOCAL, Verdict::Admitted},
        // A webview pattern admits on its own.
        {"by_webview", "other", "panel-2", LOCAL, Verdict::Admitted},
        {"by_webview", "other", "other", LOCAL, Verdict::NotAllowed},
        // A denial wins over any grant.
        {"half_denied", "main", "main", LOCAL, Verdict::Admitted},
        {"half_denied", "private-1", "private-1", LOCAL, Verdict::NotAllowed},
        // Keys that are not granted, however close.
        {"opn", "main", "main", LOCAL, Verdict::NotAllowed},
        {"Open", "main", "main", LOCAL, Verdict::NotAllowed},
        {"group:reads", "main", "main", LOCAL, Verdict::NotAllowed},
        {"", "main", "main", LOCAL, Verdict::NotAllowed},
    };
    // One const authority serves all rows, so no check can leave something behind that alters the
    // next verdict.
    const host::CommandAuthority authority = fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.window + " / " + c.webview + " / " + (c.origin ? c.origin : "local"));
        // Declared outside the branch because origin keeps a pointer to the URL inside it, which
        // must still be there when check() runs.
        std::optional<weburl::Url> address;
        host::CallerOrigin origin{.local = true};
        if (c.origin != LOCAL) {
            auto parsed = weburl::parse(c.origin);
            // Ends the whole test when a row's address does not parse, as such a row would say
            // nothing about the authority.
            ASSERT_TRUE(parsed.has_value());
            address = *parsed;
            // Points at the copy held in address and not at parsed, which is gone when this block
            // ends.
            origin = host::CallerOrigin{.local = false, .address = &*address};
        }
        EXPECT_EQ(authority.check(c.key, c.window, c.webview, origin), c.verdict);
    }
}

// The caller is neither local nor has an address to match. "open" holds both local and remote
// grants for "main", so the refusal shows that neither kind accepts such a caller and that the
// null address is coped with.
TEST(CommandAuthority, RemoteCallerWithoutAddressIsRefused)
{
    const host::CommandAuthority authority = fixture();
    EXPECT_EQ(authority.check("open", "main", "main", host::CallerOrigin{.local = false, .address = nullptr}),
              Verdict::NotAllowed);
}

// Without a manifest of its own the application's bare keys from its own
// pages pass; group keys and remote pages are still checked.
TEST(CommandAuthority, WithoutOwnManifestBareLocalKeysPass)
{
    host::CommandAuthority authority = fixture();
    // The only difference from the table used above, so any verdict that changes is due to this
    // flag.
    authority.own_manifest_present = false;
    auto remote_page = weburl::parse("https://svc.example/").value();
    struct Case {
        const char* key;
        bool local;
        Verdict verdict;
    };
    // "anything" is not in the table, so it passes purely for being a bare key from a local page,
    // and fails from a remote one. With a colon in the key the table is asked again:
    // "group:anything" has no grant, while "group:read" has one for "main". "half_denied" is
    // called from "main", which its denial of "private-*" does not cover.
    const Case cases[] = {
        {"anything", true, Verdict::Admitted},
        {"half_denied", true, Verdict::Admitted},
        {"anything", false, Verdict::NotAllowed},
        {"group:anything", true, Verdict::NotAllowed},
        {"group:read", true, Verdict::Admitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // remote_page is declared outside the loop, so the pointer stays valid for every row.
        host::CallerOrigin origin{.local = c.local, .address = c.local ? nullptr : &remote_page};
        EXPECT_EQ(authority.check(c.key, "main", "main", origin), c.verdict);
    }
}

}  // namespace

/*
 * Runs the sign-out against the real keyring, a mock HTTP service and a temporary directory, and
 * checks what each of them is left with. The tests fix how the steps depend on each other: without
 * the device lock or a readable keyring no logout is sent, and a failed deletion leaves no marker.
 * A logout the service fails or never answers does not stop the local sign-out. Further tests pin
 * the context's defaults, the failure words and the environment switch.
 */
#include "signin/context.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "mock_service.h"
#include "signin/clock.h"
#include "signin/env.h"
#include "signin/lock.h"
#include "signin/marker.h"

namespace signin {
namespace {

using namespace std::chrono_literals;
using signin_test::Exchange;
using signin_test::MockService;
using signin_test::reply;
using signin_test::reply_head;
using signin_test::SeenRequest;
using Clock = std::chrono::steady_clock;

constexpr char REFRESH_TOKEN[] = "rt.0123456789-abcdef";

// The real keyring for reads and writes, with failures injected on demand
// for what the real one cannot be made to do.
class FaultyKeyring : public KeyringBackend {
public:
    // While a flag is set, the matching call returns its error without reaching the real keyring,
    // so the stored item stays as it was.
    bool fail_read = false;
    bool fail_delete = false;

    tl::expected<std::optional<std::string>, std::string> read_secret(std::string_view service, std::string_view user) override
    {
        if (fail_read)
            return tl::unexpected(std::string("injected read failure"));
        return m_real->read_secret(service, user);
    }
    tl::expected<void, std::string> write_secret(std::string_view service, std::string_view user, std::string_view secret) override
    {
        return m_real->write_secret(service, user, secret);
    }
    tl::expected<void, std::string> delete_item(std::string_view service, std::string_view user) override
    {
        if (fail_delete)
            return tl::unexpected(std::string("injected delete failure"));
        return m_real->delete_item(service, user);
    }

private:
    std::shared_ptr<KeyringBackend> m_real = libsecret_backend();
};

// One sign-in directory of its own and the keyring item cleared before and
// after; the tests share the one keyring item, hence RESOURCE_LOCK keyring.
class SignOut : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kelmo-signout-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_root = name;
        // The directory is only named here, not created. A sign-out has to cope with its absence,
        // and a test that puts a file into it must create it first.
        m_dir = m_root / "signin";
        // TearDown normally leaves no item behind, so this also relies on the removal of an absent
        // item counting as success.
        ASSERT_TRUE(Vault().remove().has_value());
    }
    void TearDown() override
    {
        (void)Vault().remove();
        std::filesystem::remove_all(m_root);
    }

    // The secret of the keyring item as it now stands, read without the record rules.
    std::optional<std::string> stored() const
    {
        // Asks the real backend directly, so the answer is the true state of the keyring even
        // while a FaultyKeyring is injecting failures. A read error fails the test here, since the
        // nullopt returned for it would otherwise pass for "no item".
        auto secret = libsecret_backend()->read_secret(VAULT_SERVICE, VAULT_USER);
        EXPECT_TRUE(secret.has_value());
        return secret.has_value() ? *secret : std::nullopt;
    }
    // One record text per test, so that what is read back compares with it.
    const std::string& valid_record() const { return m_record; }
    bool marker_written() const { return std::filesystem::exists(m_dir / "signed-out-at"); }
    bool lock_left() const { return std::filesystem::exists(m_dir / "device.lock"); }

    // Without a backend the Vault picks its own default. The client settings of 1000 ms keep a
    // silent service from holding up a test for long.
    SigninContext context(const MockService& service, std::shared_ptr<KeyringBackend> backend = nullptr,
                          std::chrono::milliseconds lock_wait = LOCK_WAIT) const
    {
        return SigninContext(backend ? Vault(std::move(backend)) : Vault(), m_dir, lock_wait,
                             HttpClient::build(service.base_url(), ClientSettings{1000ms, 1000ms, true}).value());
    }

    std::filesystem::path m_root;
    std::filesystem::path m_dir;
    std::string m_record = SharedRecord::create("user-1", REFRESH_TOKEN)->to_json();
};

// Returns the request bodies in the order in which the service lists them. Any request to another
// path fails the calling test, so the result can be taken as the full list of logouts.
std::vector<std::string> logout_bodies(const MockService& service)
{
    std::vector<std::string> bodies;
    for (const auto& r : service.requests()) {
        EXPECT_EQ(r.target, "/api/auth/logout");
        bodies.push_back(r.body);
    }
    return bodies;
}

TEST_F(SignOut, RemovesWhateverIsStoredAndWritesTheMarker)
{
    // Compared as text, so the order of the keys and the lack of spaces matter too.
    const std::string logout_body = std::string(R"({"everywhere":true,"refreshToken":")") + REFRESH_TOKEN + "\"}";
    struct Case {
        const char* name;
        std::optional<std::string> item;  // none: no item at all
        std::string service_wire;         // empty: the service never answers
        // What sign_out_everywhere returns: true when a valid record was found, whatever the
        // service said about it, and false when there was no item or an unusable one.
        bool expected;
        bool logout_made;
    };
    const Case cases[] = {
        {"no item", std::nullopt, reply(204), false, false},
        {"an item that is no record", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"0123456789abcdef\"}", reply(204), false,
         false},
        {"an item that is not JSON", "not json", reply(204), false, false},
        {"a record, service answers", valid_record(), reply(204), true, true},
        {"a record, service fails", valid_record(), reply_head(500, 100), true, true},
        {"a record, service refuses", valid_record(), reply(401, "{}"), true, true},
        {"a record, service never answers", valid_record(), "", true, true},
    };
    // The cases share one directory and one keyring item. Each relies on the case before having
    // deleted the item, and from the second on a marker already exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.item.has_value()) {
            ASSERT_TRUE(Vault().store(*c.item).has_value());
        }
        // An empty service_wire sends no reply, so in that case the client has to give up by
        // itself for the sign-out to go on.
        MockService service([&](const SeenRequest&, Exchange& exchange) {
            exchange.send(c.service_wire);
            exchange.hold();
        });
        SigninContext ctx = context(service);
        // Taken before the sign-out because the marker outlives a case: that the file exists would
        // prove nothing after the first one, only a greater stamp does.
        const std::int64_t before = read_signed_out_at(m_dir);
        const auto result = sign_out_everywhere(ctx);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
        // Comparing the whole list also rules out repeats: a reply of 500 or 401 must not lead to
        // a second logout request.
        EXPECT_EQ(logout_bodies(service), c.logout_made ? std::vector{logout_body} : std::vector<std::string>{});
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_GT(read_signed_out_at(m_dir), before);
        EXPECT_FALSE(lock_left());
    }
}

TEST_F(SignOut, ServiceDownStillSignsOut)
{
    ASSERT_TRUE(Vault().store(valid_record()).has_value());
    std::uint16_t port;
    {
        // Started only to learn a port number. Once the block ends the service is gone, and with
        // nothing listening there a connection to the port is refused.
        MockService gone([](const SeenRequest&, Exchange&) {});
        port = gone.port();
    }
    SigninContext ctx(Vault(), m_dir, LOCK_WAIT,
                      HttpClient::build("http://127.0.0.1:" + std::to_string(port), SERVICE_CLIENT_SETTINGS).value());
    const auto result = sign_out_everywhere(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(marker_written());
}

TEST_F(SignOut, LockHeldElsewhereLeavesEverythingUntouched)
{
    ASSERT_TRUE(Vault().store(valid_record()).has_value());
    // The lock is free at this point, so no waiting time is needed to take it. It stays held until
    // the end of the test, over the whole sign-out below.
    auto held = acquire_device_lock(m_dir, 0ms);
    ASSERT_TRUE(held.has_value());
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(204)); });
    SigninContext ctx = context(service);
    const auto start = Clock::now();
    const auto result = sign_out_everywhere(ctx);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SigninFailure::busy());
    // The sign-out must use up the full lock wait before it gives up, and the upper bound leaves
    // 500 ms for a slow machine.
    EXPECT_GE(took, 3000ms);
    EXPECT_LT(took, 3500ms);
    // Service, keyring and marker are all checked, because a sign-out without the lock must not
    // have begun any of its steps.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(stored(), valid_record());
    EXPECT_FALSE(marker_written());
    held->release();
}

TEST_F(SignOut, UnusableDirectoryIsBusyAtOnce)
{
    // A regular file in the place of a parent directory makes creating the directory fail for
    // every user, root included, which missing permissions would not.
    std::ofstream(m_root / "file") << "x";
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(204)); });
    ASSERT_TRUE(Vault().store(valid_record()).has_value());
    SigninContext ctx = context(service);
    ctx.dir = m_root / "file" / "signin";
    const auto start = Clock::now();
    const auto result = sign_out_everywhere(ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SigninFailure::busy());
    // Far below the 3000 ms lock wait, so an error that waiting cannot cure must not be retried
    // until the time is up.
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(stored(), valid_record());
}

TEST_F(SignOut, KeyringFailuresAreNoVault)
{
    struct Case {
        const char* name;
        bool fail_read;
        bool fail_delete;
        bool logout_made;
    };
    const Case cases[] = {
        // Nothing is known, so nothing is done.
        {"keyring unreadable", true, false, false},
        // The logout has been made, but the record stays and no shell is told.
        {"deletion fails", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored through the real keyring, as the faults apply only to the context's own vault.
        // The record outlives each case, so the second round writes it over the same item.
        ASSERT_TRUE(Vault().store(valid_record()).has_value());
        auto keyring = std::make_shared<FaultyKeyring>();
        keyring->fail_read = c.fail_read;
        keyring->fail_delete = c.fail_delete;
        MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(204)); });
        SigninContext ctx = context(service, keyring);
        const auto result = sign_out_everywhere(ctx);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), SigninFailure::no_vault());
        EXPECT_EQ(service.requests().size(), c.logout_made ? 1u : 0u);
        // Both failures must leave the record in place, so that a later sign-out can still find
        // it.
        EXPECT_EQ(stored(), valid_record());
        EXPECT_FALSE(marker_written());
        // The lock has to be released on the failure paths as well, or the next sign-out would
        // have to wait for it.
        EXPECT_FALSE(lock_left());
    }
}

TEST_F(SignOut, StampsKeepGrowingWithinOneMillisecond)
{
    // A marker ahead of the clock makes every sign-out meet the case of a
    // clock that has not moved since the last stamp.
    std::filesystem::create_directories(m_dir);
    // One hour ahead, so the clock cannot catch up during the test. The new stamp must then come
    // from the old one plus one: from 5,000,000 the two sign-outs lead to 5,000,001 and 5,000,002.
    const std::int64_t ahead = now_ms() + 3'600'000;
    std::ofstream(m_dir / "signed-out-at") << ahead << "\n";
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(204)); });
    SigninContext ctx = context(service);
    // No item is stored in this test, so both calls also show that a sign-out with nothing to
    // remove still moves the stamp on.
    ASSERT_TRUE(sign_out_everywhere(ctx).has_value());
    EXPECT_EQ(read_signed_out_at(m_dir), ahead + 1);
    ASSERT_TRUE(sign_out_everywhere(ctx).has_value());
    EXPECT_EQ(read_signed_out_at(m_dir), ahead + 2);
}

TEST(SigninContextNew, HoldsTheServiceClientAndTheLockWait)
{
    const SigninContext ctx("/some/dir");
    EXPECT_EQ(ctx.dir, "/some/dir");
    EXPECT_EQ(ctx.lock_wait, 3000ms);
    // Service and user together name the keyring item. With other values, records stored under
    // these names would no longer be found.
    EXPECT_EQ(ctx.vault.service(), "ir.kelmo.desktop.signin");
    EXPECT_EQ(ctx.vault.user(), "shared");
    EXPECT_EQ(ctx.client.settings().request_timeout, REQUEST_TIMEOUT);
    EXPECT_EQ(ctx.client.settings().connect_timeout, std::optional(CONNECT_TIMEOUT));
}

TEST(SigninFailureWords, NameEachFailure)
{
    EXPECT_EQ(net_failure_words(NetError::Refused), SigninFailure::refused());
    EXPECT_EQ(net_failure_words(NetError::Unavailable).word(), "unavailable");
    EXPECT_EQ(net_failure_words(NetError::BadReply).word(), "bad-reply");
    EXPECT_EQ(net_failure_words(NetError::Refused).word(), "refused");
    EXPECT_EQ(net_failure_words(NetError::Unavailable).kind(), SigninFailure::Kind::Text);
    // The words are spelled out here as literals, so a changed word fails even if the code that
    // makes it and the code that reads it change together.
    const std::pair<SigninFailure, const char*> words[] = {
        {SigninFailure::busy(), "busy"},           {SigninFailure::refused(), "refused"},
        {SigninFailure::no_vault(), "no-vault"},   {SigninFailure::bad_token(), "bad-token"},
        {SigninFailure::bad_ticket(), "bad-ticket"}, {SigninFailure::unavailable(), "unavailable"},
        {SigninFailure::bad_reply(), "bad-reply"},
    };
    for (const auto& [failure, word] : words)
        EXPECT_EQ(failure.word(), word);
}

TEST(SharedSigninEnabled, OnlyZeroTurnsItOff)
{
    struct Case {
        std::optional<std::string> value;  // none: unset
        bool enabled;
    };
    // White space, Unicode's included, is dropped at both ends and the rest must be exactly "0".
    // So " 0 " turns sign-in off, while "0 0" keeps its inner space and leaves it on. Text that is
    // not valid UTF-8 never counts as "0".
    const Case cases[] = {
        {"0", false},
        {" 0 ", false},
        {"\t0\n", false},
        {"\r\n 0\t\v\f", false},
        {"\xC2\xA0" "0\xE3\x80\x80", false},  // no-break space, ideographic space
        {std::nullopt, true},
        {"", true},
        {"1", true},
        {"00", true},
        {"0 0", true},
        {"false", true},
        {"off", true},
        {"\xFF" "0", true},    // not UTF-8
        {"0\xC2", true},       // cut UTF-8
        {"\xE2\x80\x8B" "0", true},  // zero-width space is not white space
    };
    for (const Case& c : cases) {
        // PrintToString escapes control characters and stray bytes, and tells an unset value from
        // an empty one.
        SCOPED_TRACE(testing::PrintToString(c.value));
        if (c.value.has_value())
            ASSERT_TRUE(write_env("KELMO_SHARED_SIGNIN", *c.value).has_value());
        else
            ::unsetenv("KELMO_SHARED_SIGNIN");  // no other thread runs in this test
        EXPECT_EQ(shared_signin_enabled(), c.enabled);
    }
    ::unsetenv("KELMO_SHARED_SIGNIN");
}

}  // namespace
}  // namespace signin

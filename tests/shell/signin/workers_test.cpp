// The page commands' workers against the real Secret Service and a mock
// service on 127.0.0.1, and the command-line mode scan.
#include "signin/workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>

#include "mock_service.h"
#include "signin/lock.h"
#include "signin/marker.h"
#include "signin/modes.h"
#include "signin/record.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using signin::SigninFailure;
using signin_test::Exchange;
using signin_test::MockService;
using signin_test::reply;
using signin_test::SeenRequest;

// The four values differ so that a test can tell which one was sent, stored or logged. logged()
// searches for each of them in standard error.
constexpr char ACCESS[] = "at.page-access-0123456789";
constexpr char TICKET[] = "tk.one-time-ticket-0123456789";
constexpr char NEW_REFRESH[] = "rt.new-refresh-0123456789";
constexpr char OLD_REFRESH[] = "rt.old-refresh-0123456789";

// The service's answers by path; a path without one gets 404.
struct Script {
    // The defaults make both calls of a mint succeed; a test replaces one answer to make that step
    // fail.
    std::string ticket = reply(200, std::string(R"({"ticket":")") + TICKET + "\"}");
    // The session carries an access token of its own, at.session-only, next to the refresh token.
    // The tests expect the refresh token in the stored record, and logged() checks that neither is
    // printed.
    std::string session =
        reply(200, std::string(R"({"user":{"id":"user-7"},"token":"at.session-only","refreshToken":")") + NEW_REFRESH + "\"}");
    std::string logout = reply(204);
};

// Puts a Script behind a MockService, so that a test can state the answers up front and afterwards
// check which paths were called and in what order.
class ScriptedService {
public:
    // The handler captures this and reads m_script at each request, so the object has to stay
    // where it was built for as long as the service runs.
    explicit ScriptedService(Script script)
        : m_script(std::move(script))
        , m_service([this](const SeenRequest& request, Exchange& exchange) {
            if (request.target == "/api/sso/ticket") {
                exchange.send(m_script.ticket);
            } else if (request.target == "/api/sso/client-session") {
                exchange.send(m_script.session);
            } else if (request.target == "/api/auth/logout") {
                exchange.send(m_script.logout);
            } else {
                exchange.send(reply(404));
            }
        })
    {
    }
    MockService& mock() { return m_service; }
    // The tests compare this list as a whole, so an extra, missing or reordered call fails them.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> seen;
        for (const auto& request : m_service.requests()) {
            seen.push_back(request.target);
        }
        return seen;
    }

private:
    // Declared before m_service on purpose: members are destroyed in reverse order, so the answers
    // outlive the service whose handler reads them.
    Script m_script;
    MockService m_service;
};

// A keyring that refuses writes; reads and deletes go to the real one.
class RefusingWrites : public signin::KeyringBackend {
public:
    tl::expected<std::optional<std::string>, std::string> read_secret(std::string_view s, std::string_view u) override
    {
        return m_real->read_secret(s, u);
    }
    // Fails without touching the real keyring, so the record stored by SetUp has to be there still
    // when a test reads it back.
    tl::expected<void, std::string> write_secret(std::string_view, std::string_view, std::string_view) override
    {
        return tl::unexpected(std::string("injected write failure"));
    }
    tl::expected<void, std::string> delete_item(std::string_view s, std::string_view u) override
    {
        return m_real->delete_item(s, u);
    }

private:
    std::shared_ptr<signin::KeyringBackend> m_real = signin::libsecret_backend();
};

// Each test has a sign-in directory of its own and starts from a stored
// record, so that a failure can be seen to leave it unchanged. The tests
// share the one keyring item (RESOURCE_LOCK keyring).
class SigninWorkers : public testing::Test {
protected:
    // m_dir is named here but not created: the blank-argument test relies on its absence, and the
    // other tests leave it to the workers or create it themselves. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kelmo-workers-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_root = name;
        m_dir = m_root / "signin";
        // The JSON text is kept so that a test can compare the whole record with what stored()
        // returns later.
        m_old_record = signin::SharedRecord::create("user-old", OLD_REFRESH)->to_json();
        ASSERT_TRUE(signin::Vault().store(m_old_record).has_value());
    }
    // The keyring item lies outside m_root and would outlast the test, so it is removed
    // separately. The result is ignored because a forget test has already removed the record.
    void TearDown() override
    {
        (void)signin::Vault().remove();
        std::filesystem::remove_all(m_root);
    }

    // Builds a fresh context for each worker call, so that successive calls share just the keyring
    // item and the sign-in directory. Without a backend the vault is the default one, the same
    // that SetUp and stored() use. value() throws if the client cannot be built, which fails the
    // test.
    signin::SigninContext context(MockService& service, std::shared_ptr<signin::KeyringBackend> backend = nullptr,
                                  std::chrono::milliseconds lock_wait = signin::LOCK_WAIT) const
    {
        return signin::SigninContext(backend ? signin::Vault(std::move(backend)) : signin::Vault(), m_dir, lock_wait,
                                     signin::HttpClient::build(service.base_url(), {1000ms, 1000ms, true}).value());
    }

    // load() has two layers: the outer one tells whether the keyring could be read, the inner one
    // whether it held a record. Both cases give nullopt here, but an unreadable keyring also fails
    // the test, so it cannot pass for a missing record.
    std::optional<std::string> stored() const
    {
        auto loaded = signin::Vault().load();
        EXPECT_TRUE(loaded.has_value());
        return loaded.has_value() && loaded->has_value() ? std::optional((*loaded)->to_json()) : std::nullopt;
    }
    // The file's existence is what the tests take as the lock; a worker that has ended must leave
    // none of its own.
    bool lock_exists() const { return std::filesystem::exists(m_dir / "device.lock"); }

    // Runs fn with standard error captured; gives its sign-in lines.
    template <class Fn>
    std::vector<std::string> logged(Fn fn)
    {
        // The capture takes the whole process's standard error and cannot be nested, so fn must
        // not start one itself.
        testing::internal::CaptureStderr();
        fn();
        const std::string text = testing::internal::GetCapturedStderr();
        // Runs for each use of logged(), so success and failure paths alike are checked for leaked
        // tokens. The message names the secret that was found.
        for (const char* secret : {ACCESS, TICKET, NEW_REFRESH, OLD_REFRESH, "at.session-only"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << "a log line holds " << secret;
        }
        std::vector<std::string> lines;
        size_t start = 0;
        // Each newline closes a line and the search goes on behind it: "a\nb\n" gives "a" and "b".
        // Lines are kept whatever their prefix, so an unexpected message fails the exact
        // comparisons in the tests.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    std::filesystem::path m_root;
    std::filesystem::path m_dir;
    std::string m_old_record;
};

TEST_F(SigninWorkers, MintStoresTheExchangedSessionAndSendsTheTokenAsGiven)
{
    ScriptedService service({});
    // A leading space makes the token no blank one; it goes out unchanged.
    const std::string access = std::string(" ") + ACCESS;
    // Starts as the opposite of the expected result, so that the true checked below must come from
    // the worker. The other tests choose their starting values in the same way.
    SigninOutcome outcome = false;
    auto lines = logged([&] { outcome = mint_with(context(service.mock()), access); });

    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(lines, std::vector<std::string>{"[kelmo-signin] mint: shared record written"});
    // value_or turns a missing record into empty text, so that no empty optional is dereferenced
    // here.
    auto record = signin::SharedRecord::from_text(stored().value_or(""));
    ASSERT_TRUE(record.has_value());
    // SetUp stored user-old, so user-7 shows that the record was replaced by the one from the
    // exchange.
    EXPECT_EQ(record->user_id(), "user-7");
    EXPECT_EQ(record->refresh_token(), NEW_REFRESH);
    EXPECT_FALSE(lock_exists());

    const auto requests = service.mock().requests();
    // An ASSERT, because the lines below index the first two requests and must not run when fewer
    // arrived.
    ASSERT_EQ(service.targets(), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));
    // The token begins with a space, so the header has two spaces after Bearer; a worker that
    // trimmed the token would fail here.
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + access);
    EXPECT_NE(requests[1].body.find(TICKET), std::string::npos);
}

// The ticket is already given, so the ticket call is left out and the exchange is the one request.
// From there on the record is written as in a mint, but the log line says adopt.
TEST_F(SigninWorkers, AdoptExchangesTheTicketAloneAndLogsAsAdopt)
{
    ScriptedService service({});
    SigninOutcome outcome = false;
    auto lines = logged([&] { outcome = adopt_with(context(service.mock()), TICKET); });

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"[kelmo-signin] adopt: shared record written"});
    ASSERT_EQ(service.targets(), std::vector<std::string>{"/api/sso/client-session"});
    EXPECT_EQ(service.mock().requests()[0].body, std::string(R"({"ticket":")") + TICKET + "\"}");
    EXPECT_NE(stored().value_or("").find(NEW_REFRESH), std::string::npos);
}

// Every failure of the calls and of the record: its word, one line, the
// stored record unchanged and no lock left behind.
TEST_F(SigninWorkers, FailuresGiveTheirWordAndLeaveTheRecord)
{
    // Used in a reply that is otherwise complete. The exchange itself succeeds and the failure
    // comes from the record, hence no-vault and not bad-reply.
    const std::string long_id(65, 'u');
    struct Case {
        const char* name;
        Script script;
        const char* word;
        size_t requests;  // of mint; adopt makes one fewer when the ticket call is not the failing one
    };
    // Each helper changes one answer and leaves the other at its default. A bad ticket answer
    // therefore stops a mint after one request, while a bad session answer is reached after a good
    // ticket, as the second.
    auto with_ticket = [](std::string wire) { Script s; s.ticket = std::move(wire); return s; };
    auto with_session = [](std::string wire) { Script s; s.session = std::move(wire); return s; };
    const Case cases[] = {
        {"ticket 401", with_ticket(reply(401, "{}")), "refused", 1},
        {"ticket 403", with_ticket(reply(403, "{}")), "refused", 1},
        {"ticket 500", with_ticket(reply(500, "{}")), "unavailable", 1},
        {"ticket without a ticket", with_ticket(reply(200, R"({"ticket":"short"})")), "bad-reply", 1},
        {"exchange 401", with_session(reply(401, "{}")), "refused", 2},
        {"exchange 500", with_session(reply(500, "{}")), "unavailable", 2},
        {"exchange not JSON", with_session(reply(200, "<html>")), "bad-reply", 2},
        {"user id of 65 bytes",
         with_session(reply(200, R"({"user":{"id":")" + long_id + R"("},"token":"t","refreshToken":")" + NEW_REFRESH + "\"}")),
         "no-vault", 2},
        {"refresh token of 15 bytes",
         with_session(reply(200, R"({"user":{"id":"u"},"token":"t","refreshToken":"0123456789abcde"})")), "no-vault", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A new service for each run, so that the request count starts from zero.
            ScriptedService service(c.script);
            SigninOutcome outcome = true;
            auto lines = logged([&] { outcome = mint_with(context(service.mock()), ACCESS); });
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().word(), c.word);
            EXPECT_EQ(lines, std::vector<std::string>{std::string("[kelmo-signin] mint: ") + c.word});
            EXPECT_EQ(service.mock().requests().size(), c.requests);
        }
        // Two requests mean that the exchange was the failing call, which adopt makes as well. In
        // the rows with one request the session answer is a good one, so adopt would succeed there
        // and overwrite the old record.
        if (c.requests == 2) {
            ScriptedService service(c.script);
            SigninOutcome outcome = true;
            auto lines = logged([&] { outcome = adopt_with(context(service.mock()), TICKET); });
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(lines, std::vector<std::string>{std::string("[kelmo-signin] adopt: ") + c.word});
        }
        // Checked after both workers have run. The record is not stored anew between cases, so
        // each case depends on the earlier ones having left it alone.
        EXPECT_EQ(stored(), m_old_record);
        EXPECT_FALSE(lock_exists());
    }
}

// Both calls to the service succeed here; the failure comes at the last step, when the new record
// is to replace the old one. It gives the same word as a record that cannot be made.
TEST_F(SigninWorkers, KeyringRefusingTheWriteIsNoVault)
{
    ScriptedService service({});
    auto outcome = mint_with(context(service.mock(), std::make_shared<RefusingWrites>()), ACCESS);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), SigninFailure::no_vault());
    EXPECT_EQ(stored(), m_old_record);
    EXPECT_FALSE(lock_exists());
}

// A blank argument is refused before any lock or request: the sign-in
// directory is not even created.
TEST_F(SigninWorkers, BlankArgumentsTakeNoLockAndSendNothing)
{
    // Blank covers more than the empty string and ASCII white space: the last value consists of a
    // no-break space, an ideographic space and a newline. A token that merely starts with a space
    // is not blank, as the mint test shows.
    for (const char* blank : {"", " \t ", "\u00a0\u3000\n"}) {
        SCOPED_TRACE(testing::PrintToString(blank));
        ScriptedService service({});
        SigninOutcome minted = true;
        SigninOutcome adopted = true;
        auto lines = logged([&] {
            minted = mint_with(context(service.mock()), blank);
            adopted = adopt_with(context(service.mock()), blank);
        });
        EXPECT_EQ(minted, tl::unexpected(SigninFailure::bad_token()));
        EXPECT_EQ(adopted, tl::unexpected(SigninFailure::bad_ticket()));
        EXPECT_EQ(lines, (std::vector<std::string>{"[kelmo-signin] mint: bad-token", "[kelmo-signin] adopt: bad-ticket"}));
        EXPECT_TRUE(service.mock().requests().empty());
        // SetUp did not create the directory, so finding it here would mean that a worker had gone
        // past the argument check.
        EXPECT_FALSE(std::filesystem::exists(m_dir));
    }
}

// A live device.lock of another holder: busy after the wait, nothing sent,
// and the other holder's lock is left in place.
TEST_F(SigninWorkers, LockHeldElsewhereIsBusy)
{
    std::filesystem::create_directories(m_dir);
    // Sets the mode outright, so that it does not depend on the umask of the test run.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
    // O_EXCL makes sure that this test creates the file. Closing the descriptor leaves the file in
    // place, and its presence is what stands for the other holder.
    const int fd = ::open((m_dir / "device.lock").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    ScriptedService service({});
    const auto started = std::chrono::steady_clock::now();
    SigninOutcome minted = true;
    SigninOutcome forgot = true;
    auto lines = logged([&] {
        minted = mint_with(context(service.mock(), nullptr, 300ms), ACCESS);
        forgot = forget_with(context(service.mock(), nullptr, 300ms));
    });
    // The two workers run one after the other and each waits its full 300 ms, so together they
    // take at least 600 ms. A worker that gave up at once would fall below that.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_EQ(minted, tl::unexpected(SigninFailure::busy()));
    EXPECT_EQ(forgot, tl::unexpected(SigninFailure::busy()));
    EXPECT_EQ(lines, (std::vector<std::string>{"[kelmo-signin] mint: busy", "[kelmo-signin] forget: busy"}));
    EXPECT_TRUE(service.mock().requests().empty());
    EXPECT_TRUE(lock_exists());
    EXPECT_EQ(stored(), m_old_record);
}

// Forgetting when nothing is stored is a success with the value false, not an error. The second
// call finds no record and so sends no logout, which is why a single request is expected for the
// two calls.
TEST_F(SigninWorkers, ForgetRemovesTheRecordAndWritesTheMarkerEvenWithoutOne)
{
    ScriptedService service({});
    // Read before the sign-in directory exists, so the strict comparison at the end holds only if
    // a forget wrote a later time.
    const std::int64_t before = signin::read_signed_out_at(m_dir);
    SigninOutcome first = false;
    SigninOutcome second = true;
    auto lines = logged([&] {
        first = forget_with(context(service.mock()));
        second = forget_with(context(service.mock()));
    });
    EXPECT_EQ(first, SigninOutcome(true));
    EXPECT_EQ(second, SigninOutcome(false));
    EXPECT_EQ(lines, (std::vector<std::string>{"[kelmo-signin] forget: record removed", "[kelmo-signin] forget: no record"}));
    EXPECT_EQ(service.targets(), std::vector<std::string>{"/api/auth/logout"});
    EXPECT_FALSE(stored().has_value());
    EXPECT_GT(signin::read_signed_out_at(m_dir), before);
    EXPECT_FALSE(lock_exists());
}

// Two mints at once in one process: the second waits for the first's lock
// and then goes on, so both succeed and two ticket calls were made.
TEST_F(SigninWorkers, OverlappingMintsRunOneAfterTheOther)
{
    // Counts the requests being handled at the same moment and keeps the highest count. Both
    // counters are declared before the service because its handler uses them by reference.
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    MockService service([&](const SeenRequest& request, Exchange& exchange) {
        const int now = ++in_flight;
        most = std::max(most.load(), now);
        // Holds each request open long enough for a call from the other mint to show up as a count
        // of 2. A mint makes two calls, so the second one waits for the lock for about 400 ms,
        // which the default lock wait has to cover.
        exchange.pause(200ms);
        // Lowered before the answer goes out. Once a client has its answer it may send the next
        // request at once, and that would be counted as an overlap if this came after the send.
        --in_flight;
        if (request.target == "/api/sso/ticket") {
            exchange.send(Script{}.ticket);
        } else {
            exchange.send(Script{}.session);
        }
    });
    // Captured directly and dropped, since the log lines are not part of what this test checks.
    testing::internal::CaptureStderr();
    SigninOutcome a = false;
    SigninOutcome b = false;
    std::thread other([&] { a = mint_with(context(service), ACCESS); });
    b = mint_with(context(service), ACCESS);
    // The join must come before a is read, because the other thread writes it.
    other.join();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, SigninOutcome(true));
    EXPECT_EQ(b, SigninOutcome(true));
    // Two mints with a ticket call and an exchange each make four requests.
    EXPECT_EQ(service.requests().size(), 4u);
    EXPECT_EQ(most.load(), 1) << "the service saw the two mints' calls overlap";
}

TEST(SigninModeScan, MatchesOptionsByteForByteAnywhere)
{
    struct Case {
        // std::string keeps the NUL in the row of 16 bytes: the option has 15 characters, so a
        // comparison that stopped at the NUL would wrongly match.
        std::vector<std::string> args;
        SigninMode expected;
    };
    // A lone option in first place still counts, so the scan does not skip the program name. With
    // both options present State wins, although Signout stands first. The rows with a value, other
    // case, an added space or a single dash show that near matches give None.
    const Case cases[] = {
        {{"kelmo-dravik"}, SigninMode::None},
        {{"kelmo-dravik", "--kelmo-signin-state"}, SigninMode::State},
        {{"kelmo-dravik", "--kelmo-signout"}, SigninMode::Signout},
        {{"--kelmo-signout"}, SigninMode::Signout},
        {{"kelmo-dravik", "--kelmo-signout", "--kelmo-signin-state"}, SigninMode::State},
        {{"kelmo-dravik", "https://app.kelmo.ir/app/dravik", "--kelmo-signin-state"}, SigninMode::State},
        {{"kelmo-dravik", "--kelmo-signin-state=1"}, SigninMode::None},
        {{"kelmo-dravik", "--KELMO-SIGNOUT"}, SigninMode::None},
        {{"kelmo-dravik", "--kelmo-signout "}, SigninMode::None},
        {{"kelmo-dravik", " --kelmo-signout"}, SigninMode::None},
        {{"kelmo-dravik", std::string("--kelmo-signout\0", 16)}, SigninMode::None},
        {{"kelmo-dravik", "-kelmo-signout"}, SigninMode::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(scan_signin_mode(c.args), c.expected);
    }
}

}  // namespace
}  // namespace shell

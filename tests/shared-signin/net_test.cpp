#include "signin/net.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mock_service.h"

namespace signin {
namespace {

using namespace std::chrono_literals;
using signin_test::Exchange;
using signin_test::MockService;
using signin_test::reply;
using signin_test::reply_head;
using signin_test::SeenRequest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A body that satisfies every reading call at once.
constexpr char GOOD_BODY[] = R"({"refreshToken":"r","ticket":"0123456789abcdef","token":"t","user":{"id":"u"}})";

ClientSettings quick(milliseconds request_timeout)
{
    return ClientSettings{1000ms, request_timeout, true};
}

HttpClient client_for(const MockService& service, ClientSettings settings)
{
    return HttpClient::build(service.base_url(), settings).value();
}

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The outcome of each reading call, in a form that compares and prints.
std::string outcome(tl::expected<TokenPair, NetError> r)
{
    return r.has_value() ? "ok:" + r->access_token + "|" + r->refresh_token : "error " + std::to_string(int(r.error()));
}
std::string outcome(tl::expected<std::string, NetError> r)
{
    return r.has_value() ? "ok:" + *r : "error " + std::to_string(int(r.error()));
}
std::string outcome(tl::expected<ClientSession, NetError> r)
{
    return r.has_value() ? "ok:" + r->user_id + "|" + r->token + "|" + r->refresh_token
                         : "error " + std::to_string(int(r.error()));
}
std::string error(NetError e)
{
    return "error " + std::to_string(int(e));
}

TEST(ServiceCalls, AnswerEachRowOfTheFailureTable)
{
    struct Case {
        const char* name;
        std::string wire;   // what the service writes back
        bool hold;          // then keeps the connection open without more
        std::optional<NetError> expected;
    };
    const Case cases[] = {
        {"401 with JSON", reply(401, GOOD_BODY), false, NetError::Refused},
        {"403 with JSON", reply(403, GOOD_BODY), false, NetError::Refused},
        {"401, body unread", reply_head(401, 5000) + "{\"a\"", true, NetError::Refused},
        {"400, body unread", reply_head(400, 5000) + "{", true, NetError::Unavailable},
        {"404, body unread", reply_head(404, 5000), true, NetError::Unavailable},
        {"409, body unread", reply_head(409, 5000), true, NetError::Unavailable},
        {"429, body unread", reply_head(429, 5000), true, NetError::Unavailable},
        {"500, body unread", reply_head(500, 5000), true, NetError::Unavailable},
        {"503, body unread", reply_head(503, 5000), true, NetError::Unavailable},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, NetError::Unavailable},
        {"302 without location", reply(302), false, NetError::Unavailable},
        {"100 then 500", "HTTP/1.1 100 Continue\r\n\r\n" + reply(500), false, NetError::Unavailable},
        {"no reply at all", "", false, NetError::Unavailable},
        {"not HTTP", "hello\r\n\r\n", false, NetError::Unavailable},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, NetError::BadReply},
        {"200 empty", reply(200), false, NetError::BadReply},
        {"200 null", reply(200, "null"), false, NetError::BadReply},
        {"200 array", reply(200, std::string("[") + GOOD_BODY + "]"), false, NetError::BadReply},
        {"200 number", reply(200, "16"), false, NetError::BadReply},
        {"200 string", reply(200, "\"0123456789abcdef\""), false, NetError::BadReply},
        {"200 text after", reply(200, std::string(GOOD_BODY) + "x"), false, NetError::BadReply},
        {"200 body cut short", reply_head(200, 500) + GOOD_BODY, false, NetError::BadReply},
        {"200 line feed after", reply(200, std::string(GOOD_BODY) + "\n"), false, std::nullopt},
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + reply(200, GOOD_BODY), false, std::nullopt},
        {"200 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(GOOD_BODY, 16) +
                            "\r\n" + [] {
                                std::string rest(GOOD_BODY + 16);
                                char size[16];
                                std::snprintf(size, sizeof size, "%zx", rest.size());
                                return std::string(size) + "\r\n" + rest + "\r\n0\r\n\r\n";
                            }(),
         false, std::nullopt},
        {"200 ended by close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(GOOD_BODY), false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockService service([&](const SeenRequest&, Exchange& exchange) {
            exchange.send(c.wire);
            if (c.hold)
                exchange.hold();
            exchange.close();
        });
        // A request timeout far above the time a row takes shows that no
        // row waited for a body it must leave unread.
        HttpClient client = client_for(service, quick(3000ms));
        const auto start = Clock::now();
        const std::string expected = c.expected.has_value() ? error(*c.expected) : "";
        const std::string refresh = outcome(refresh_tokens(client, "refresh-token-0123"));
        const std::string ticket = outcome(mint_ticket(client, "access"));
        const std::string session = outcome(exchange_ticket(client, "0123456789abcdef"));
        EXPECT_LT(since(start), 1500ms);
        if (c.expected.has_value()) {
            EXPECT_EQ(refresh, expected);
            EXPECT_EQ(ticket, expected);
            EXPECT_EQ(session, expected);
        } else {
            EXPECT_EQ(refresh, "ok:t|r");
            EXPECT_EQ(ticket, "ok:0123456789abcdef");
            EXPECT_EQ(session, "ok:u|t|r");
        }
        EXPECT_EQ(service.requests().size(), 3u);
    }
}

TEST(ServiceCalls, SendTheirRequestsByteForByte)
{
    MockService service([](const SeenRequest& request, Exchange& exchange) {
        exchange.send(request.target == "/api/auth/logout" ? reply(204) : reply(200, GOOD_BODY));
    });
    HttpClient client = client_for(service, quick(3000ms));
    ASSERT_TRUE(refresh_tokens(client, "rt-\"quoted\"/\\").has_value());
    ASSERT_TRUE(mint_ticket(client, "access-token").has_value());
    ASSERT_TRUE(exchange_ticket(client, "0123456789abcdef").has_value());
    logout_everywhere(client, "rt-2");

    struct Expected {
        const char* target;
        const char* body;
        std::optional<std::string> authorization;
    };
    const Expected expected[] = {
        {"/api/auth/refresh", R"({"refreshToken":"rt-\"quoted\"/\\"})", std::nullopt},
        {"/api/sso/ticket", R"({"panel":"zuvo-desktop"})", "Bearer access-token"},
        {"/api/sso/client-session", R"({"ticket":"0123456789abcdef"})", std::nullopt},
        {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"rt-2"})", std::nullopt},
    };
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        const SeenRequest& r = seen[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, expected[i].target);
        EXPECT_EQ(r.body, expected[i].body);
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.headers.at("user-agent"), "KelmoDesktop-Signin/0.1.0");
        EXPECT_EQ(r.headers.at("accept"), "*/*");
        EXPECT_EQ(r.headers.count("expect"), 0u);
        const auto auth = r.headers.find("authorization");
        EXPECT_EQ(auth == r.headers.end() ? std::nullopt : std::optional(auth->second), expected[i].authorization);
    }
    // The client keeps its connection for the next call.
    EXPECT_EQ(service.connections(), 1);
}

TEST(ServiceCalls, AccessTokenMustFitAHeaderValue)
{
    struct Case {
        std::string token;
        std::optional<std::string> header_line;  // none: nothing may be sent
    };
    const Case cases[] = {
        {"a\tb", "\r\nAuthorization: Bearer a\tb\r\n"},
        {"", "\r\nAuthorization: Bearer \r\n"},
        {" padded ", "\r\nAuthorization: Bearer  padded \r\n"},
        {"line\nfeed", std::nullopt},
        {"carriage\rreturn", std::nullopt},
        {"x\x7F", std::nullopt},
        {"\x01", std::nullopt},
        {std::string("nul\0byte", 8), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.token));
        MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(200, GOOD_BODY)); });
        HttpClient client = client_for(service, quick(3000ms));
        const auto result = mint_ticket(client, c.token);
        const auto seen = service.requests();
        if (c.header_line.has_value()) {
            EXPECT_TRUE(result.has_value());
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_NE(seen[0].head.find(*c.header_line), std::string::npos) << seen[0].head;
        } else {
            EXPECT_EQ(outcome(result), error(NetError::Unavailable));
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(service.connections(), 0);
        }
    }
}

// The head deadline runs from the handing over of the request; the body
// deadline from the arrival of the head. Each row says when the service
// sends the head and the body (as 8 pieces spread over the given time), and
// when the call must end.
TEST(Deadlines, HeadAndBodyAreTimedApart)
{
    constexpr milliseconds T = 600ms;
    constexpr milliseconds NEVER = 10000ms;
    constexpr milliseconds TOLERANCE = 150ms;
    struct Case {
        const char* name;
        milliseconds head_at;
        milliseconds body_takes;
        std::optional<NetError> expected;
        milliseconds ends_at;  // for a failure: when the deadline passes
    };
    const Case cases[] = {
        {"head never", NEVER, 0ms, NetError::Unavailable, T},
        {"head late", T + 300ms, 0ms, NetError::Unavailable, T},
        {"body trickles past its deadline", 0ms, 2 * T, NetError::BadReply, T},
        {"late head in time, body never", T * 7 / 10, NEVER, NetError::BadReply, T * 17 / 10},
        // Head and body together take longer than one request timeout, but
        // each part is in time.
        {"late head, slow body, both in time", T * 7 / 10, T * 7 / 10, std::nullopt, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockService service([&](const SeenRequest&, Exchange& exchange) {
            exchange.pause(c.head_at);
            const std::string body = GOOD_BODY;
            exchange.send(reply_head(200, body.size()));
            const size_t piece = body.size() / 8 + 1;
            for (size_t i = 0; i < body.size(); i += piece) {
                exchange.pause(c.body_takes / 8);
                exchange.send(body.substr(i, piece));
            }
            exchange.hold();
            exchange.close();
        });
        HttpClient client = client_for(service, quick(T));
        const auto start = Clock::now();
        const std::string result = outcome(mint_ticket(client, "access"));
        const auto took = since(start);
        if (c.expected.has_value()) {
            EXPECT_EQ(result, error(*c.expected));
            EXPECT_GE(took, c.ends_at);
            EXPECT_LT(took, c.ends_at + TOLERANCE);
            std::printf("%s: deadline %lld ms, returned after %lld ms\n", c.name,
                        static_cast<long long>(c.ends_at.count()), static_cast<long long>(took.count()));
        } else {
            EXPECT_EQ(result, "ok:0123456789abcdef");
        }
    }
}

// The built-in settings themselves: 8 s for the head and 8 s again for the body.
TEST(Deadlines, ServiceSettingsWaitEightSecondsForTheHead)
{
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.hold(); });
    HttpClient client = HttpClient::build(service.base_url(), SERVICE_CLIENT_SETTINGS).value();
    const auto start = Clock::now();
    EXPECT_EQ(outcome(refresh_tokens(client, "refresh")), error(NetError::Unavailable));
    const auto took = since(start);
    std::printf("head deadline 8000 ms, returned after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_GE(took, 8000ms);
    EXPECT_LT(took, 8150ms);
}

TEST(Deadlines, ServiceSettingsWaitEightSecondsForTheBody)
{
    Clock::time_point head_sent;
    MockService service([&](const SeenRequest&, Exchange& exchange) {
        exchange.pause(1000ms);
        head_sent = Clock::now();
        exchange.send(reply_head(200, 100) + "{");
        exchange.hold();
    });
    HttpClient client = HttpClient::build(service.base_url(), SERVICE_CLIENT_SETTINGS).value();
    EXPECT_EQ(outcome(refresh_tokens(client, "refresh")), error(NetError::BadReply));
    const auto took = since(head_sent);
    std::printf("body deadline 8000 ms after the head, returned after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_GE(took, 8000ms);
    EXPECT_LT(took, 8150ms);
}

TEST(Logout, ReturnsAfterAnyHeadAndIgnoresFailures)
{
    constexpr milliseconds T = 800ms;
    struct Case {
        const char* name;
        std::string wire;
        bool answer;  // false: never answer
        milliseconds at_most;
    };
    const Case cases[] = {
        {"200, body held", reply_head(200, 5000) + "{", true, 300ms},
        {"204", reply(204), true, 300ms},
        {"500, body held", reply_head(500, 5000), true, 300ms},
        {"401", reply(401, "{}"), true, 300ms},
        {"no head", "", false, T + 150ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockService service([&](const SeenRequest&, Exchange& exchange) {
            if (c.answer)
                exchange.send(c.wire);
            exchange.hold();
        });
        HttpClient client = client_for(service, quick(T));
        const auto start = Clock::now();
        logout_everywhere(client, "refresh-token-0123");
        EXPECT_LT(since(start), c.at_most);
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(service.requests()[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-0123"})");
    }
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(Logout, UnreachableServiceReturnsAtOnce)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    HttpClient client = HttpClient::build(base, quick(2000ms)).value();
    const auto start = Clock::now();
    logout_everywhere(client, "refresh-token-0123");
    EXPECT_LT(since(start), 500ms);
    EXPECT_EQ(outcome(refresh_tokens(client, "refresh-token-0123")), error(NetError::Unavailable));
}

TEST(Connect, TimeoutBoundsAConnectionThatIsNeverMade)
{
    // A listening socket with a full accept queue drops further connection
    // attempts, so the client's connection stays half made.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        fillers.push_back(filler);
    }
    std::this_thread::sleep_for(100ms);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    HttpClient client = HttpClient::build(base, ClientSettings{300ms, 3000ms, true}).value();
    const auto start = Clock::now();
    EXPECT_EQ(outcome(refresh_tokens(client, "refresh")), error(NetError::Unavailable));
    const auto took = since(start);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1000ms);
    for (int filler : fillers)
        ::close(filler);
    ::close(fd);
}

TEST(HttpClientBuild, AcceptsOnlyHttpsOrtheLocalTestService)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://app.kelmo.ir", true},
        {"https://app.kelmo.ir:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true},
        {"http://localhost:8080", false},
        {"http://127.0.0.2", false},
        {"http://app.kelmo.ir", false},
        {"ftp://app.kelmo.ir", false},
        {"https://app.kelmo.ir/", false},
        {"https://app.kelmo.ir/api", false},
        {"https://app.kelmo.ir?x=1", false},
        {"https://user@app.kelmo.ir", false},
        {"app.kelmo.ir", false},
        {"", false},
    };
    for (const auto& [base, ok] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(HttpClient::build(base, SERVICE_CLIENT_SETTINGS).has_value(), ok);
    }
    EXPECT_FALSE(HttpClient::build("https://app.kelmo.ir", ClientSettings{std::nullopt, 0ms, false}).has_value());
    // The product's client is built for the built-in address, with the
    // configured settings.
    const HttpClient client = http_client();
    EXPECT_EQ(client.settings().request_timeout, 8000ms);
    EXPECT_EQ(client.settings().connect_timeout, std::optional(4000ms));
    EXPECT_TRUE(client.settings().send_user_agent);
}

TEST(HttpClientBuild, FallbackSettingsSendNoUserAgent)
{
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(200, GOOD_BODY)); });
    HttpClient client = HttpClient::build(service.base_url(), FALLBACK_CLIENT_SETTINGS).value();
    EXPECT_EQ(client.settings().request_timeout, 30000ms);
    EXPECT_EQ(client.settings().connect_timeout, std::nullopt);
    ASSERT_TRUE(refresh_tokens(client, "refresh").has_value());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].headers.count("user-agent"), 0u);
    EXPECT_EQ(service.requests()[0].headers.at("accept"), "*/*");
}

}  // namespace
}  // namespace signin

#include "signin/net.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mock_service.h"

namespace signin {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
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

// The ticket's own rules, as they arrive from the service.
TEST(ServiceCalls, TicketRepliesOverTheWire)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ticket":"0123456789abcde"})", error(NetError::BadReply)},
        {R"({"ticket":"0123456789abcdef"})", "ok:0123456789abcdef"},
        {R"({"ticket":1234567890123456})", error(NetError::BadReply)},
        {R"({"ticket":"0123456789abcdef","ticket":"0123456789abcde"})", error(NetError::BadReply)},
        {R"({"ticket":"0123456789abcde","ticket":"0123456789abcdef"})", "ok:0123456789abcdef"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        MockService service([&](const SeenRequest&, Exchange& exchange) { exchange.send(reply(200, body)); });
        HttpClient client = client_for(service, quick(3000ms));
        EXPECT_EQ(outcome(mint_ticket(client, "access")), expected);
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

// A memory figure of this process in KiB: "VmRSS" now, "VmHWM" the peak
// since the last reset_peak_rss.
long memory_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

bool reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// A body over the cap ends each reading call at once as a bad reply, long
// before the body deadline, and the memory the call takes stays near the
// cap. A body of exactly the cap is read. "Without end" stops after 256 MiB
// only to spare the machine should the cap ever go.
TEST(ServiceCalls, ReplyBodiesEndAtTheCap)
{
    constexpr size_t WITHOUT_END = 256u << 20;
    struct Case {
        const char* name;
        std::string head;  // the body follows: GOOD_BODY, then spaces
        size_t body_size;
        bool ok;
    };
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"chunked body without end", chunked_head, WITHOUT_END, false},
        {"huge body announced by its length", reply_head(200, size_t{4} << 30), WITHOUT_END, false},
        {"one byte over the cap", reply_head(200, MAX_REPLY_BYTES + 1), MAX_REPLY_BYTES + 1, false},
        {"exactly the cap", reply_head(200, MAX_REPLY_BYTES), MAX_REPLY_BYTES, true},
    };
    const std::string spaces(64 * 1024, ' ');
    for (const Case& c : cases) {
        const bool chunked = c.head == chunked_head;
        MockService service([&](const SeenRequest&, Exchange& exchange) {
            const auto piece = [&](std::string_view bytes) {
                if (!chunked)
                    return exchange.send(bytes);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
                return exchange.send(size) && exchange.send(bytes) && exchange.send("\r\n");
            };
            if (!exchange.send(c.head) || !piece(GOOD_BODY))
                return;
            for (size_t sent = sizeof GOOD_BODY - 1; sent < c.body_size;) {
                const size_t n = std::min(spaces.size(), c.body_size - sent);
                if (!piece(std::string_view(spaces).substr(0, n)))
                    return;
                sent += n;
            }
            if (chunked)
                exchange.send("0\r\n\r\n");
            exchange.hold();
            exchange.close();
        });
        const auto calls = {
            std::pair{"refresh", std::function<std::string(HttpClient&)>([](HttpClient& client) {
                          return outcome(refresh_tokens(client, "refresh"));
                      })},
            std::pair{"ticket", std::function<std::string(HttpClient&)>([](HttpClient& client) {
                          return outcome(mint_ticket(client, "access"));
                      })},
            std::pair{"session", std::function<std::string(HttpClient&)>([](HttpClient& client) {
                          return outcome(exchange_ticket(client, "0123456789abcdef"));
                      })},
        };
        for (const auto& [call, run] : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + call);
            HttpClient client = client_for(service, quick(6000ms));
            ASSERT_TRUE(reset_peak_rss());
            const long before = memory_kib("VmRSS");
            const auto start = Clock::now();
            const std::string result = run(client);
            const auto took = since(start);
            const long grew = memory_kib("VmHWM") - before;
            if (c.ok)
                EXPECT_EQ(result.substr(0, 3), "ok:");
            else
                EXPECT_EQ(result, error(NetError::BadReply));
            EXPECT_LT(took, 2000ms);
            EXPECT_LT(grew, 32 * 1024) << "KiB";
            std::printf("%s, %s: %lld ms, peak memory %+ld KiB\n", c.name, call, static_cast<long long>(took.count()), grew);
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
    // libcurl checks its own clock, read a moment before ours, in whole
    // milliseconds: allow it to end a little before 300 ms by our count.
    EXPECT_GE(took, 280ms);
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
        // Scheme and host in any case, and forms that only a full address
        // parser reads: each must be decided as before.
        {"HTTPS://App.Kelmo.IR", true},
        {"HTTP://127.0.0.1:8080", true},
        {"https://app.kelmo.ir:65536", false},
        {"https://app.kelmo.ir:", true},
        {"https://[::1]:8443", true},
        {"http://[::1]:8080", false},
        {"http://127.0.0.01", true},
        {"https://app.kelmo.ir#top", false},
        {"https://user:pw@app.kelmo.ir", false},
        {"https://app..kelmo.ir", true},
        {"https://app.kelmo.ir:8443/", false},
        {"https://a_b.kelmo.ir", true},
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

namespace signin {
namespace {

// Redirect chains on one service: /hop/N answers with a redirect to
// /hop/N+1 until N reaches the chain's length, then with a good body.
TEST(Redirects, AtMostTenInARow)
{
    for (const int length : {10, 11}) {
        SCOPED_TRACE(length);
        MockService service([&](const SeenRequest& request, Exchange& exchange) {
            const int hop = request.target.starts_with("/hop/") ? std::stoi(request.target.substr(5)) : 0;
            if (hop < length)
                exchange.send(reply(302, "", "Location: /hop/" + std::to_string(hop + 1) + "\r\n"));
            else
                exchange.send(reply(200, GOOD_BODY));
        });
        HttpClient client = client_for(service, quick(3000ms));
        const auto result = mint_ticket(client, "access");
        EXPECT_EQ(outcome(result), length <= 10 ? "ok:0123456789abcdef" : error(NetError::Unavailable));
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 11u);
        for (size_t i = 1; i < seen.size(); ++i) {
            // 302 turns the POST into a GET without a body; the token stays
            // with its own origin.
            EXPECT_EQ(seen[i].method, "GET");
            EXPECT_EQ(seen[i].body, "");
            EXPECT_EQ(seen[i].headers.count("content-type"), 0u);
            EXPECT_EQ(seen[i].headers.at("authorization"), "Bearer access");
        }
    }
}

TEST(Redirects, KeepOrDropTheMethodByStatus)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        MockService service([&](const SeenRequest& request, Exchange& exchange) {
            if (request.target == "/api/auth/refresh")
                exchange.send(reply(status, "", "Location: /moved\r\n"));
            else
                exchange.send(reply(200, GOOD_BODY));
        });
        HttpClient client = client_for(service, quick(3000ms));
        ASSERT_TRUE(refresh_tokens(client, "refresh").has_value());
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].target, "/moved");
        const bool kept = status == 307 || status == 308;
        EXPECT_EQ(seen[1].method, kept ? "POST" : "GET");
        EXPECT_EQ(seen[1].body, kept ? R"({"refreshToken":"refresh"})" : "");
    }
}

// A first service sends the ticket request on to a location on a second
// one (another port); the second may send it back.
TEST(Redirects, NeverCarryTheTokenToAnotherOrigin)
{
    struct Case {
        const char* name;
        std::string location;  // "{other}" and "{first}" stand for the two base addresses
        std::optional<NetError> expected;
        size_t first_sees;
        size_t other_sees;
    };
    const Case cases[] = {
        {"same origin, path changed", "/api/sso/ticket/v2", std::nullopt, 2, 0},
        {"another port", "{other}/take", std::nullopt, 1, 1},
        {"another port with credentials", "http://user:secret@127.0.0.1:{other_port}/take", std::nullopt, 1, 1},
        {"there and back", "{other}/back", std::nullopt, 2, 1},
        {"plain http to a named host", "http://localhost:{other_port}/take", NetError::Unavailable, 1, 0},
        {"a scheme that is not http", "ftp://127.0.0.1:{other_port}/take", NetError::Unavailable, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first_base;
        MockService other([&](const SeenRequest& request, Exchange& exchange) {
            if (request.target == "/back")
                exchange.send(reply(307, "", "Location: " + first_base + "/api/sso/ticket/again\r\n"));
            else
                exchange.send(reply(200, GOOD_BODY));
        });
        std::string location = c.location;
        const auto substitute = [&](const std::string& key, const std::string& value) {
            if (const size_t at = location.find(key); at != std::string::npos)
                location.replace(at, key.size(), value);
        };
        substitute("{other}", other.base_url());
        substitute("{other_port}", std::to_string(other.port()));
        MockService first([&](const SeenRequest& request, Exchange& exchange) {
            if (request.target == "/api/sso/ticket")
                exchange.send(reply(307, "", "Location: " + location + "\r\n"));
            else
                exchange.send(reply(200, GOOD_BODY));
        });
        first_base = first.base_url();

        HttpClient client = client_for(first, quick(3000ms));
        const auto result = mint_ticket(client, "secret-access");
        EXPECT_EQ(outcome(result), c.expected.has_value() ? error(*c.expected) : "ok:0123456789abcdef");
        const auto first_seen = first.requests();
        const auto other_seen = other.requests();
        ASSERT_EQ(first_seen.size(), c.first_sees);
        ASSERT_EQ(other_seen.size(), c.other_sees);
        EXPECT_EQ(first_seen[0].headers.at("authorization"), "Bearer secret-access");
        // Whatever reached the other origin, and whatever came back from it,
        // carries no authorization at all.
        for (const auto& r : other_seen) {
            EXPECT_EQ(r.headers.count("authorization"), 0u) << r.head;
            EXPECT_EQ(r.body, R"({"panel":"zuvo-desktop"})");
        }
        // Back on the first origin the token stays dropped once the chain
        // has left it.
        if (first_seen.size() == 2) {
            if (c.other_sees == 0) {
                EXPECT_EQ(first_seen[1].headers.at("authorization"), "Bearer secret-access");
            } else {
                EXPECT_EQ(first_seen[1].headers.count("authorization"), 0u);
            }
        }
    }
}

// Runs the TLS server script with a self-signed certificate made for
// 127.0.0.1, so that only the missing authority makes the handshake fail.
class SelfSignedServer {
public:
    SelfSignedServer()
    {
        char dir_template[] = "/tmp/kelmo-tls-XXXXXX";
        m_dir = ::mkdtemp(dir_template);
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                    m_dir + "/key.pem -out " + m_dir + "/cert.pem >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl cannot make a certificate");
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string cert = m_dir + "/cert.pem", key = m_dir + "/key.pem", record = this->record();
            ::execlp("python3", "python3", KELMO_TLS_SERVER_SCRIPT, cert.c_str(), key.c_str(), record.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The port comes as one line; the pipe stays open until the end, so
        // that the server never writes into a closed pipe.
        m_out = out[0];
        std::string line;
        char c;
        while (line.size() < 16 && ::read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        m_port = std::atoi(line.c_str());
        if (m_port <= 0)
            throw std::runtime_error("the TLS server did not start");
    }
    ~SelfSignedServer()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_out);
        std::filesystem::remove_all(m_dir);
    }
    int port() const { return m_port; }
    std::string record() const { return m_dir + "/record"; }
    bool handshake_completed() const { return std::filesystem::exists(record() + ".handshake"); }
    std::string received() const
    {
        std::ifstream in(record(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
};

TEST(Tls, CertificateWithoutAKnownAuthorityIsRefused)
{
    SelfSignedServer server;
    HttpClient client = HttpClient::build("https://127.0.0.1:" + std::to_string(server.port()), quick(3000ms)).value();
    EXPECT_EQ(outcome(mint_ticket(client, "secret-access-token")), error(NetError::Unavailable));
    EXPECT_EQ(outcome(refresh_tokens(client, "secret-refresh-token")), error(NetError::Unavailable));
    logout_everywhere(client, "secret-refresh-token");
    const std::string received = server.received();
    // The client spoke TLS (every record began a handshake) and gave up in
    // it; nothing of the requests arrived readable.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], '\x16');
    EXPECT_FALSE(server.handshake_completed());
    for (const char* secret : {"secret", "POST", "/api/", "Bearer", "zuvo"})
        EXPECT_EQ(received.find(secret), std::string::npos) << secret;
}

TEST(UpdateSignature, FetchesTheRawFileWithinItsCap)
{
    struct Case {
        const char* name;
        std::string wire;
        std::optional<NetError> expected;
    };
    const std::string signature = "untrusted comment: x\nRUQ\0binary\xFF\n"s;
    const Case cases[] = {
        {"raw bytes", reply(200, signature), std::nullopt},
        {"exactly the cap", reply(200, std::string(MAX_SIGNATURE_BYTES, 'a')), std::nullopt},
        {"one byte over", reply(200, std::string(MAX_SIGNATURE_BYTES + 1, 'a')), NetError::BadReply},
        {"over the cap, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n" + std::string(0x2000, 'a') +
                                      "\r\n0\r\n\r\n",
         NetError::BadReply},
        {"empty", reply(200), std::nullopt},
        {"missing", reply(404, "not here"), NetError::Unavailable},
        {"refused", reply(403), NetError::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockService service([&](const SeenRequest&, Exchange& exchange) { exchange.send(c.wire); });
        HttpClient client = client_for(service, quick(3000ms));
        const auto result = fetch_update_signature(client, "Kelmo_1.0.0-x86_64.AppImage");
        if (c.expected.has_value()) {
            EXPECT_EQ(outcome(result), error(*c.expected));
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.wire.substr(c.wire.find("\r\n\r\n") + 4));
        }
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, "/api/desktop/updates/Kelmo_1.0.0-x86_64.AppImage.minisig");
        EXPECT_EQ(seen[0].headers.at("user-agent"), "KelmoDesktop-Signin/0.1.0");
        EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
        EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
    }
    // A name that would change the address sends nothing.
    MockService service([](const SeenRequest&, Exchange& exchange) { exchange.send(reply(200, "x")); });
    HttpClient client = client_for(service, quick(3000ms));
    for (const char* name : {"", "../x", "a/b", "a?b", "a b", "a%2e", "\xC3\xA9"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome(fetch_update_signature(client, name)), error(NetError::Unavailable));
    }
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace signin

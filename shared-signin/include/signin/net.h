// The service calls of the shared sign-in: one blocking HTTP client and the
// four auth calls made with it.
//
// A client serves one operation on one thread; it is not safe to share it
// between threads. It keeps its connections open for reuse until it is
// destroyed. No call writes a log line or retries, and no token, ticket or
// reply text leaves a call except as its result.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "signin/net_reply.h"

namespace signin {

// Time allowed to establish a connection to the service.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{4000};
// Time allowed from handing a request over until the reply head has arrived;
// the body then gets the same length again from the start of its read.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{8000};
inline constexpr char USER_AGENT[] = "KelmoDesktop-Signin/0.1.0";
// Largest reply body of a sign-in call, 1 MiB: far above any real reply (a
// few hundred bytes). A larger body ends the call at once as a bad reply,
// so a service or proxy streaming without end costs neither the memory nor
// the whole body deadline.
inline constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;

struct ClientSettings {
    // None leaves only the request timeout to bound the connection.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Bounds the wait for the reply head and, separately, the body read.
    std::chrono::milliseconds request_timeout;
    bool send_user_agent = false;
};

// The settings of the sign-in client, and the plain defaults that it falls
// back to when a client with them cannot be built.
inline constexpr ClientSettings SERVICE_CLIENT_SETTINGS{CONNECT_TIMEOUT, REQUEST_TIMEOUT, true};
inline constexpr ClientSettings FALLBACK_CLIENT_SETTINGS{std::nullopt, std::chrono::milliseconds{30000}, false};

class HttpClient {
public:
    // A client for the service at base_url (scheme, host and optional port,
    // no path, no trailing slash). The address must be https; plain http is
    // accepted only for the host 127.0.0.1, which lets tests run a local
    // service. The shell never calls this: it uses http_client(). Fails with
    // a reason when the address has another form or the client's resources
    // cannot be made.
    [[nodiscard]] static tl::expected<HttpClient, std::string> build(std::string_view base_url, ClientSettings settings);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    const ClientSettings& settings() const;

private:
    struct Impl;
    friend struct ClientAccess;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The client of the sign-in calls, for the built-in service address. When
// the configured client cannot be built it silently builds one with
// FALLBACK_CLIENT_SETTINGS; when that fails too, the process aborts.
HttpClient http_client();

// The three calls that read a reply give BadReply for a body larger than
// MAX_REPLY_BYTES.

// Trades a refresh token for an access token and a rotated refresh token.
[[nodiscard]] tl::expected<TokenPair, NetError> refresh_tokens(HttpClient& client, std::string_view refresh_token);

// Turns an access token into a one-time hand-off ticket of at least 16
// bytes. An access token that cannot stand in a header value stops the call
// before anything is sent (Unavailable).
[[nodiscard]] tl::expected<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token);

// Turns a ticket into a session of its own.
[[nodiscard]] tl::expected<ClientSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket);

// Ends the user's sessions everywhere at the service. Returns once the reply
// head has arrived (its body is never read) or the request has failed; the
// outcome is not reported.
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

// Largest installer signature that fetch_update_signature accepts.
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;

// Fetches the raw signature file of an installer: GET of
// "/api/desktop/updates/<installer_name>.minisig". The name must be made of
// ASCII letters, digits, '.', '-' and '_' (else Unavailable, nothing sent).
// 401 and 403 give Refused, any other status outside 2xx Unavailable, and a
// body that is late or larger than MAX_SIGNATURE_BYTES BadReply.
[[nodiscard]] tl::expected<std::string, NetError> fetch_update_signature(HttpClient& client,
                                                                         std::string_view installer_name);

}  // namespace signin

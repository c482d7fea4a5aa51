#include "signin/net.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include <dlfcn.h>

#include <curl/curl.h>

#include <kelmo/build_config.h>

#include "c_deleter.h"

namespace signin {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl and its TLS and protocol libraries are loaded when the first request
// is made rather than when the program starts: the command-line modes build a
// client but never send anything, and linking libcurl would roughly double
// their start-up time. The header is used only for types and constants.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*free)(void*);
};

template <class F>
bool resolve(void* library, const char* name, F*& slot)
{
    slot = reinterpret_cast<F*>(dlsym(library, name));
    return slot != nullptr;
}

// The table, filled and libcurl initialised once per process; null when the
// library, one of its functions or its initialisation is missing. The library
// stays loaded until the process ends.
const CurlApi* load_curl()
{
    static std::once_flag once;
    static CurlApi api;
    static const CurlApi* loaded = nullptr;
    std::call_once(once, [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const bool found = resolve(library, "curl_global_init", api.global_init) &&
                           resolve(library, "curl_easy_init", api.easy_init) &&
                           resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                           resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                           resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                           resolve(library, "curl_multi_init", api.multi_init) &&
                           resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                           resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                           resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                           resolve(library, "curl_multi_perform", api.multi_perform) &&
                           resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                           resolve(library, "curl_multi_poll", api.multi_poll) &&
                           resolve(library, "curl_slist_append", api.slist_append) &&
                           resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                           resolve(library, "curl_url", api.url) &&
                           resolve(library, "curl_url_cleanup", api.url_cleanup) &&
                           resolve(library, "curl_url_set", api.url_set) &&
                           resolve(library, "curl_url_get", api.url_get) &&
                           resolve(library, "curl_free", api.free);
        if (found && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
            loaded = &api;
    });
    return loaded;
}

// Callers reach these only after load_curl() has succeeded.
const CurlApi& curl()
{
    return *load_curl();
}

void easy_cleanup(CURL* easy)
{
    curl().easy_cleanup(easy);
}
void multi_cleanup(CURLM* multi)
{
    curl().multi_cleanup(multi);
}
void slist_free_all(curl_slist* list)
{
    curl().slist_free_all(list);
}
void url_cleanup(CURLU* url)
{
    curl().url_cleanup(url);
}
void curl_text_free(char* text)
{
    curl().free(text);
}

using CurlEasy = std::unique_ptr<CURL, CDeleter<easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CDeleter<multi_cleanup>>;
using CurlList = std::unique_ptr<curl_slist, CDeleter<slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, CDeleter<url_cleanup>>;
using CurlText = std::unique_ptr<char, CDeleter<curl_text_free>>;

// A redirect is followed at most this many times in a row.
constexpr int MAX_REDIRECTS = 10;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* raw = nullptr;
    if (curl().url_get(url, part, &raw, flags) != CURLUE_OK)
        return std::nullopt;
    CurlText text(raw);
    return std::string(raw);
}

// Scheme, host and port of an absolute address: what decides whether a
// request may carry the authorization header and whether it may be made.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& address)
{
    CurlUrl url(curl().url());
    if (url == nullptr || curl().url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme.has_value() || !host.has_value() || !port.has_value())
        return std::nullopt;
    return Origin{lower(*scheme), lower(*host), *port};
}

// Plain http is spoken only with a local test service; everything else,
// redirect targets included, must be https so that no token or ticket
// crosses the network in clear.
bool origin_allowed(const Origin& origin, bool plain_loopback)
{
    if (origin.scheme == "https")
        return true;
    return plain_loopback && origin.scheme == "http" && origin.host == "127.0.0.1";
}

// The absolute address of a Location value, resolved against the address
// that answered. Credentials in it are dropped: they would make the client
// send an authorization of its own.
std::optional<std::string> resolve_location(const std::string& from, const std::string& location)
{
    CurlUrl url(curl().url());
    if (url == nullptr || curl().url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl().url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    curl().url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl().url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl().url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return url_part(url.get(), CURLUPART_URL);
}

std::string_view trim_header_value(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

bool is_followed_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Method { Get, Post };
enum class BodyUse { Read, Drop };

struct Request {
    Method method = Method::Post;
    std::string path;
    std::string body;
    std::optional<std::string> bearer;
    BodyUse body_use = BodyUse::Read;
    size_t body_cap = SIZE_MAX;
};

// What the callbacks of one transfer (one hop of a redirect chain) collect.
struct Hop {
    CURL* easy = nullptr;
    bool read_body = true;
    size_t body_cap = SIZE_MAX;
    bool head_done = false;
    long status = 0;
    Clock::time_point head_at;
    std::string location;
    std::string body;
    bool over_cap = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    if (hop->head_done)
        return n;  // trailers of a chunked body
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        hop->location.clear();
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl().easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return n;  // an informational head; the real one follows
        hop->head_done = true;
        hop->status = status;
        hop->head_at = Clock::now();
        // Ending the transfer here keeps a body that nobody reads from
        // holding the caller up; curl reports it as a write error.
        const bool wanted = hop->read_body && status >= 200 && status <= 299;
        return wanted ? n : 0;
    }
    constexpr std::string_view name = "location:";
    if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
        hop->location = std::string(trim_header_value(line.substr(name.size())));
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    if (n > hop->body_cap - hop->body.size()) {
        hop->over_cap = true;
        return 0;
    }
    hop->body.append(data, n);
    return n;
}

enum class HopEnd { Done, HeadLate, BodyLate, Broken };

}  // namespace

struct HttpClient::Impl {
    std::string base_url;
    ClientSettings settings;
    bool plain_loopback = false;
    CurlMulti multi;
};

struct ClientAccess {
    static tl::expected<Reply, NetError> send(HttpClient& client, Request request);
};

namespace {

// Drives one transfer on the client's multi handle until it completes or a
// deadline passes. The wait between two steps of curl is a poll bounded by
// the nearest deadline (the head deadline until the head has arrived, then
// the body deadline counted from the head), so a deadline is noticed within
// a millisecond or so of passing rather than at curl's next progress tick.
HopEnd run_hop(CURLM* multi, Hop& hop, Clock::time_point head_deadline, Clock::duration body_timeout, CURLcode& code)
{
    if (curl().multi_add_handle(multi, hop.easy) != CURLM_OK)
        return HopEnd::Broken;
    HopEnd end = HopEnd::Broken;
    for (;;) {
        int running = 0;
        if (curl().multi_perform(multi, &running) != CURLM_OK)
            break;
        bool done = false;
        int left = 0;
        while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == hop.easy) {
                done = true;
                code = msg->data.result;
            }
        }
        if (done) {
            end = HopEnd::Done;
            break;
        }
        const auto now = Clock::now();
        const auto deadline = hop.head_done ? hop.head_at + body_timeout : head_deadline;
        if (now >= deadline) {
            end = hop.head_done ? HopEnd::BodyLate : HopEnd::HeadLate;
            break;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (curl().multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, INT_MAX)), nullptr) !=
            CURLM_OK)
            break;
    }
    curl().multi_remove_handle(multi, hop.easy);
    return end;
}

// Sets up one hop. Every option must take: a client that silently lost its
// TLS checks or a timeout would be worse than one that fails.
bool configure(CURL* easy, const ClientSettings& settings, const Origin& origin, const std::string& address,
               const Request& request, curl_slist* headers, Hop& hop)
{
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl().easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_PROTOCOLS_STR, origin.scheme.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.1 only: no header-compression table can ever hold the
    // authorization header.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (settings.connect_timeout.has_value())
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count()));
    if (settings.send_user_agent)
        set(CURLOPT_USERAGENT, USER_AGENT);
    set(CURLOPT_HTTPHEADER, headers);
    if (request.method == Method::Post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &hop);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &hop);
    return ok;
}

CurlList header_list(const Request& request, bool with_bearer)
{
    CurlList list;
    const auto add = [&](const std::string& line) {
        curl_slist* next = curl().slist_append(list.get(), line.c_str());
        if (next == nullptr)
            return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    bool ok = add("Accept: */*") && add("Expect:");
    if (request.method == Method::Post)
        ok = ok && add("Content-Type: application/json");
    if (with_bearer)
        ok = ok && add("Authorization: Bearer " + *request.bearer);
    if (!ok)
        list.reset();
    return list;
}

}  // namespace

tl::expected<Reply, NetError> ClientAccess::send(HttpClient& client_handle, Request request)
{
    HttpClient::Impl& client = *client_handle.m_impl;
    const auto timeout = client.settings.request_timeout;
    const auto head_deadline = Clock::now() + timeout;
    const auto unavailable = tl::unexpected(NetError::Unavailable);

    if (load_curl() == nullptr)
        return unavailable;
    if (client.multi == nullptr)
        client.multi.reset(curl().multi_init());
    if (client.multi == nullptr)
        return unavailable;

    std::string address = client.base_url + request.path;
    const auto first = origin_of(address);
    if (!first.has_value())
        return unavailable;
    // Once the chain has left the first origin, the token stays behind for
    // the rest of it, even if a later hop comes back.
    bool with_bearer = request.bearer.has_value();
    for (int redirects = 0;; ++redirects) {
        const auto origin = origin_of(address);
        if (!origin.has_value() || !origin_allowed(*origin, client.plain_loopback))
            return unavailable;
        if (*origin != *first)
            with_bearer = false;

        CurlEasy easy(curl().easy_init());
        CurlList headers = header_list(request, with_bearer);
        if (easy == nullptr || headers == nullptr)
            return unavailable;
        Hop hop;
        hop.easy = easy.get();
        hop.read_body = request.body_use == BodyUse::Read;
        hop.body_cap = request.body_cap;
        if (!configure(easy.get(), client.settings, *origin, address, request, headers.get(), hop))
            return unavailable;

        CURLcode code = CURLE_OK;
        const HopEnd end = run_hop(client.multi.get(), hop, head_deadline, timeout, code);
        if (end == HopEnd::HeadLate || end == HopEnd::Broken || !hop.head_done)
            return unavailable;
        const long status = hop.status;
        if (is_followed_redirect(status) && !hop.location.empty()) {
            if (redirects == MAX_REDIRECTS)
                return unavailable;
            auto next = resolve_location(address, hop.location);
            if (!next.has_value())
                return unavailable;
            // The usual rules: 301, 302 and 303 turn a POST into a GET
            // without a body; 307 and 308 repeat the request as it was.
            if (status != 307 && status != 308 && request.method == Method::Post) {
                request.method = Method::Get;
                request.body.clear();
            }
            address = std::move(*next);
            continue;
        }
        Reply reply{static_cast<int>(status), std::nullopt};
        if (hop.read_body && status >= 200 && status <= 299 && end == HopEnd::Done && code == CURLE_OK && !hop.over_cap)
            reply.body = std::move(hop.body);
        return reply;
    }
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const ClientSettings& HttpClient::settings() const
{
    return m_impl->settings;
}

namespace {

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A dotted quad in its canonical form: four numbers up to 255 without
// leading zeros, which libcurl's parser would leave as written.
bool canonical_ipv4(std::string_view host)
{
    int parts = 0;
    while (true) {
        size_t n = 0;
        while (n < host.size() && is_digit(host[n]))
            ++n;
        if (n == 0 || n > 3 || (n > 1 && host[0] == '0') || std::stoi(std::string(host.substr(0, n))) > 255)
            return false;
        ++parts;
        host.remove_prefix(n);
        if (host.empty())
            return parts == 4;
        if (host[0] != '.' || parts == 4)
            return false;
        host.remove_prefix(1);
    }
}

// Labels of letters, digits and hyphens whose last label starts with a
// letter, so that no parser reads the host as a number.
bool plain_host_name(std::string_view host)
{
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    if (!std::all_of(host.begin(), host.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.'; }))
        return false;
    const size_t dot = host.rfind('.');
    return is_alpha(host[dot == std::string_view::npos ? 0 : dot + 1]);
}

// The scheme and the lower-cased host of a base address in the plain form
// scheme://host[:port], read without libcurl so that building a client loads
// nothing. Anything else (no scheme, credentials, a path, a bracketed or
// numeric host, an odd port) gives nullopt and is left to libcurl's parser,
// which decides exactly as it always has.
std::optional<Origin> plain_base_origin(std::string_view base)
{
    const size_t sep = base.find("://");
    if (sep == std::string_view::npos || sep == 0 || !is_alpha(base[0]))
        return std::nullopt;
    const std::string_view scheme = base.substr(0, sep);
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) { return is_alpha(c) || is_digit(c); }))
        return std::nullopt;
    std::string_view host = base.substr(sep + 3);
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port[0] == '0' ||
            !std::all_of(port.begin(), port.end(), [](char c) { return is_digit(c); }) ||
            std::stoi(std::string(port)) > 65535)
            return std::nullopt;
        host = host.substr(0, colon);
    }
    if (!canonical_ipv4(host) && !plain_host_name(host))
        return std::nullopt;
    return Origin{lower(std::string(scheme)), lower(std::string(host)), std::string()};
}

// Checks a base address with libcurl's parser: it must be a scheme and a
// host only, and give an origin.
tl::expected<Origin, std::string> parsed_base_origin(const std::string& base)
{
    if (load_curl() == nullptr)
        return tl::unexpected(std::string("curl cannot be initialised"));
    CurlUrl url(curl().url());
    if (url == nullptr || curl().url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return tl::unexpected(std::string("base address does not parse"));
    const bool bare = !url_part(url.get(), CURLUPART_USER).has_value() &&
                      !url_part(url.get(), CURLUPART_PASSWORD).has_value() &&
                      !url_part(url.get(), CURLUPART_QUERY).has_value() &&
                      !url_part(url.get(), CURLUPART_FRAGMENT).has_value() &&
                      url_part(url.get(), CURLUPART_PATH) == std::optional<std::string>("/") && !base.ends_with('/');
    if (!bare)
        return tl::unexpected(std::string("base address must be a scheme and a host only"));
    const auto origin = origin_of(base);
    if (!origin.has_value())
        return tl::unexpected(std::string("base address must be https"));
    return *origin;
}

}  // namespace

tl::expected<HttpClient, std::string> HttpClient::build(std::string_view base_url, ClientSettings settings)
{
    if (settings.request_timeout.count() <= 0 || (settings.connect_timeout.has_value() && settings.connect_timeout->count() <= 0))
        return tl::unexpected(std::string("timeouts must be positive"));

    const std::string base(base_url);
    auto origin = plain_base_origin(base);
    if (!origin.has_value()) {
        auto parsed = parsed_base_origin(base);
        if (!parsed.has_value())
            return tl::unexpected(std::move(parsed.error()));
        origin = std::move(*parsed);
    }
    const bool plain_loopback = origin->scheme == "http" && origin->host == "127.0.0.1";
    if (!origin_allowed(*origin, plain_loopback))
        return tl::unexpected(std::string("base address must be https"));

    // libcurl and the multi handle come with the first request.
    auto impl = std::make_unique<Impl>();
    impl->base_url = base;
    impl->settings = settings;
    impl->plain_loopback = plain_loopback;
    return HttpClient(std::move(impl));
}

HttpClient http_client()
{
    auto configured = HttpClient::build(kelmo::config::SERVICE_BASE_URL, SERVICE_CLIENT_SETTINGS);
    if (configured.has_value())
        return std::move(*configured);
    auto fallback = HttpClient::build(kelmo::config::SERVICE_BASE_URL, FALLBACK_CLIENT_SETTINGS);
    if (fallback.has_value())
        return std::move(*fallback);
    std::fputs("[kelmo-signin] fatal: the HTTP client cannot be built\n", stderr);
    std::abort();
}

namespace {

Request post(std::string path, std::string body)
{
    Request request;
    request.method = Method::Post;
    request.path = std::move(path);
    request.body = std::move(body);
    return request;
}

// Posts a JSON body and classifies the reply. A body that could not be
// formed sends nothing.
tl::expected<nlohmann::json, NetError> post_json(HttpClient& client, std::string path, std::optional<std::string> body,
                                                 std::optional<std::string> bearer = std::nullopt)
{
    if (!body.has_value())
        return tl::unexpected(NetError::Unavailable);
    Request request = post(std::move(path), std::move(*body));
    request.bearer = std::move(bearer);
    request.body_cap = MAX_REPLY_BYTES;
    return ClientAccess::send(client, std::move(request)).and_then([](Reply reply) { return read_json(std::move(reply)); });
}

}  // namespace

tl::expected<TokenPair, NetError> refresh_tokens(HttpClient& client, std::string_view refresh_token)
{
    return post_json(client, "/api/auth/refresh", refresh_request_body(refresh_token))
        .and_then([](const nlohmann::json& value) { return refresh_reply_fields(value); });
}

tl::expected<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token)
{
    if (!header_value_ok(access_token))
        return tl::unexpected(NetError::Unavailable);
    return post_json(client, "/api/sso/ticket", ticket_request_body(), std::string(access_token))
        .and_then([](const nlohmann::json& value) { return ticket_reply_fields(value); });
}

tl::expected<ClientSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket)
{
    return post_json(client, "/api/sso/client-session", client_session_request_body(ticket))
        .and_then([](const nlohmann::json& value) { return client_session_reply_fields(value); });
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token)
{
    auto body = logout_request_body(refresh_token);
    if (!body.has_value())
        return;
    Request request = post("/api/auth/logout", std::move(*body));
    request.body_use = BodyUse::Drop;
    // The outcome does not matter to the caller, who goes on either way.
    (void)ClientAccess::send(client, std::move(request));
}

tl::expected<std::string, NetError> fetch_update_signature(HttpClient& client, std::string_view installer_name)
{
    const bool name_ok = !installer_name.empty() && std::all_of(installer_name.begin(), installer_name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
    if (!name_ok)
        return tl::unexpected(NetError::Unavailable);
    Request request;
    request.method = Method::Get;
    request.path = "/api/desktop/updates/" + std::string(installer_name) + ".minisig";
    request.body_cap = MAX_SIGNATURE_BYTES;
    auto reply = ClientAccess::send(client, std::move(request));
    if (!reply.has_value())
        return tl::unexpected(reply.error());
    if (reply->status == 401 || reply->status == 403)
        return tl::unexpected(NetError::Refused);
    if (reply->status < 200 || reply->status > 299)
        return tl::unexpected(NetError::Unavailable);
    if (!reply->body.has_value())
        return tl::unexpected(NetError::BadReply);
    return std::move(*reply->body);
}

}  // namespace signin

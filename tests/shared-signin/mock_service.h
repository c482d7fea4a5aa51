// A small HTTP/1.1 server on 127.0.0.1 that plays the service in tests. Each
// connection gets a thread; a handler decides, request by request, what goes
// back on the wire and when, so a test can stage late heads, trickling
// bodies, redirects and bodies that must stay unread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace signin_test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::string head;                            // the raw request head, request line included
    std::map<std::string, std::string> headers;  // names in lower case, values as sent
    std::string body;
};

// The handler's side of one request: bytes written go straight to the
// client. A write failure (the client went away) ends the send, which then
// gives false; handlers that do not care ignore it.
class Exchange {
public:
    Exchange(int fd, const std::atomic<bool>& stopping);
    bool send(std::string_view bytes);
    // Sleeps, waking early when the server stops.
    void pause(std::chrono::milliseconds time);
    // Holds the connection open without answering until the client closes
    // it or the server stops.
    void hold();
    // Closes the connection after the handler returns.
    void close() { m_close = true; }
    bool closing() const { return m_close; }

private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
    bool m_close = false;
};

using Handler = std::function<void(const SeenRequest&, Exchange&)>;

class MockService {
public:
    explicit MockService(Handler handler);
    ~MockService();
    MockService(const MockService&) = delete;
    MockService& operator=(const MockService&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    std::vector<SeenRequest> requests() const;
    int connections() const { return m_connections.load(); }

private:
    void accept_loop();
    void serve(int fd);

    Handler m_handler;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// A whole reply: status line, the given extra header lines (each ending in
// CRLF), Content-Length and the body.
std::string reply(int status, std::string_view body = "", std::string_view extra_headers = "");
// Only the head of a reply that announces a body of the given length.
std::string reply_head(int status, size_t content_length, std::string_view extra_headers = "");

}  // namespace signin_test

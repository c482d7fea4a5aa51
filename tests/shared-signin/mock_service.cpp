#include "mock_service.h"

#include <algorithm>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace signin_test {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads one request from the connection; false when the client closed it or
// sent something that is not a request.
bool read_request(int fd, std::string& pending, SeenRequest& out)
{
    char buffer[4096];
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    out = SeenRequest{};
    out.head = pending.substr(0, head_end + 4);
    pending.erase(0, head_end + 4);
    const size_t line_end = out.head.find("\r\n");
    const std::string line = out.head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (pos < out.head.size() - 2) {
        const size_t end = out.head.find("\r\n", pos);
        const std::string header = out.head.substr(pos, end - pos);
        const size_t colon = header.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < header.size() && header[v] == ' ')
                ++v;
            out.headers[lower(header.substr(0, colon))] = header.substr(v);
        }
        pos = end + 2;
    }
    size_t length = 0;
    if (auto it = out.headers.find("content-length"); it != out.headers.end())
        length = std::stoul(it->second);
    while (pending.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    out.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

std::string status_line(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
}

}  // namespace

Exchange::Exchange(int fd, const std::atomic<bool>& stopping)
    : m_fd(fd)
    , m_stopping(stopping)
{
}

bool Exchange::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Exchange::pause(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (!m_stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Exchange::hold()
{
    while (!m_stopping) {
        pollfd p{m_fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return;
    }
}

MockService::MockService(Handler handler)
    : m_handler(std::move(handler))
{
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listen_fd, 16) != 0 || ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("mock service cannot listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

MockService::~MockService()
{
    m_stopping = true;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
    for (int fd : m_fds)
        ::close(fd);
    ::close(m_listen_fd);
}

std::string MockService::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<SeenRequest> MockService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void MockService::accept_loop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void MockService::serve(int fd)
{
    std::string pending;
    SeenRequest request;
    while (!m_stopping && read_request(fd, pending, request)) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        Exchange exchange(fd, m_stopping);
        m_handler(request, exchange);
        if (exchange.closing())
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

std::string reply(int status, std::string_view body, std::string_view extra_headers)
{
    return reply_head(status, body.size(), extra_headers) + std::string(body);
}

std::string reply_head(int status, size_t content_length, std::string_view extra_headers)
{
    return status_line(status) + std::string(extra_headers) + "Content-Length: " + std::to_string(content_length) +
           "\r\n\r\n";
}

}  // namespace signin_test

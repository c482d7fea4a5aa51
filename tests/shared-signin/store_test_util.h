// Helpers for the sign-in store tests: a throwaway directory and scoped
// environment variables.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace signin::test {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory under the temporary directory, removed with its content.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nothing, unsets) variables for the scope of the object and
// restores them afterwards. Tests are single-threaded when they use it.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(it->first, it->second);
    }

    void set(const std::string& name, std::optional<std::string> value)
    {
        const char* old = ::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Things that are no regular file, to plant at a file's name.
inline bool make_fifo(const std::filesystem::path& path)
{
    return ::mkfifo(path.c_str(), 0666) == 0;
}

inline bool make_directory(const std::filesystem::path& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

inline bool make_socket(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    ::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

struct Planted {
    const char* what;
    bool (*make)(const std::filesystem::path&);
    std::filesystem::file_type type;
};

inline constexpr Planted NOT_A_FILE[] = {
    {"named pipe", make_fifo, std::filesystem::file_type::fifo},
    {"directory", make_directory, std::filesystem::file_type::directory},
    {"socket", make_socket, std::filesystem::file_type::socket},
};

// Runs `body` in a child process that the kernel ends after `deadline`, so
// that a call which blocks for ever fails its case instead of hanging the
// suite. Gives the child's exit code (what `body` returned, 0 to 255), or
// nothing when it was ended by a signal, the deadline's included. Only for
// tests that run no other thread.
inline std::optional<int> exit_code_within(std::chrono::seconds deadline, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(deadline.count()));
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace signin::test

#include "child_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell_test {

namespace fs = std::filesystem;

StandInPath::StandInPath()
{
    std::string pattern = (fs::temp_directory_path() / "kelmo-standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    m_log = m_dir + "/.log";
    if (const char* old = std::getenv("PATH")) {
        m_had_path = true;
        m_old_path = old;
    }
    ::setenv("PATH", m_dir.c_str(), 1);
}

StandInPath::~StandInPath()
{
    if (m_had_path)
        ::setenv("PATH", m_old_path.c_str(), 1);
    else
        ::unsetenv("PATH");
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void StandInPath::write_script(const std::string& name, const std::string& body, mode_t mode) const
{
    const std::string path = path_of(name);
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/bash\n" << body << "\n";
    }
    ::chmod(path.c_str(), mode);
}

void StandInPath::write_recorder(const std::string& name, int code) const
{
    // One printf of the whole record, so that records of programs running
    // at once never interleave in the log.
    write_script(name, "printf -v rec '%s\\x1f' \"$@\"\nprintf '%s\\x1e' \"$rec\" >> '" + m_log + "'\nexit " + std::to_string(code));
}

void StandInPath::write_which() const
{
    write_script("which", "IFS=:\nfor d in $PATH; do [ -x \"$d/$1\" ] && { echo \"$d/$1\"; exit 0; }; done\nexit 1");
}

void StandInPath::write_stream_recorder(const std::string& name, const std::string& then) const
{
    std::string body = "printf -v rec '%s\\x1f'";
    for (int fd = 0; fd < 3; ++fd)
        body += " \"$(/usr/bin/readlink /proc/$$/fd/" + std::to_string(fd) + ")\"";
    body += " \"$@\"\nprintf '%s\\x1e' \"$rec\" >> '" + m_log + "'\n" + then;
    write_script(name, body);
}

void StandInPath::remove(const std::string& name) const
{
    ::unlink(path_of(name).c_str());
}

std::vector<std::vector<std::string>> StandInPath::records() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    std::string arg;
    for (char c : text) {
        if (c == '\x1f') {
            current.push_back(arg);
            arg.clear();
        } else if (c == '\x1e') {
            out.push_back(current);
            current.clear();
        } else {
            arg.push_back(c);
        }
    }
    return out;
}

std::vector<std::vector<std::string>> StandInPath::wait_for_records(size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto found = records();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        found = records();
    }
    return found;
}

void StandInPath::clear_records() const
{
    ::unlink(m_log.c_str());
}

OwnStandardStreams::OwnStandardStreams(const std::string& dir)
{
    for (int fd = 0; fd < 3; ++fd) {
        m_files.push_back(dir + "/stream-" + std::to_string(fd));
        write_file(m_files.back(), "");
        const int opened = ::open(m_files.back().c_str(), fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            throw std::runtime_error("cannot open " + m_files.back());
        std::fflush(fd == 1 ? stdout : stderr);
        m_saved[fd] = ::dup(fd);
        ::dup2(opened, fd);
        ::close(opened);
    }
}

OwnStandardStreams::~OwnStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
        if (m_saved[fd] >= 0) {
            ::dup2(m_saved[fd], fd);
            ::close(m_saved[fd]);
        }
    }
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "kelmo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<pid_t> zombie_children()
{
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name in parentheses may hold spaces; the fields we
        // want follow its closing parenthesis.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == self && state == 'Z')
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

bool wait_until_no_zombie(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!zombie_children().empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace shell_test

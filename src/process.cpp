#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "signin/env.h"

extern char** environ;

namespace shell {

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

bool is_executable_file(const std::string& path, int& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = EACCES;
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// posix_spawn's C structures, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        m_ok = posix_spawn_file_actions_init(&m_actions) == 0;
        m_ok = posix_spawnattr_init(&m_attr) == 0 && m_ok;
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(const Command& command)
    {
        if (!m_ok)
            return ENOMEM;
        for (int fd : { STDOUT_FILENO, STDERR_FILENO }) {
            const StreamMode mode = fd == STDOUT_FILENO ? command.stdout_mode : command.stderr_mode;
            if (mode == StreamMode::Discard) {
                if (int e = posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", O_WRONLY, 0); e != 0)
                    return e;
            }
        }
        // Descriptors of the shell (sockets, lock files, the webview's
        // pipes) must never reach a program we start, whether or not their
        // owner remembered close-on-exec.
        if (int e = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3); e != 0)
            return e;
        // Threads of the shell may block signals and GLib ignores SIGPIPE;
        // the child starts with neither.
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&m_attr, &empty);
        posix_spawnattr_setsigdefault(&m_attr, &all);
        return posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attr() { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
    bool m_ok = false;
};

tl::expected<pid_t, std::string> spawn(const Command& command)
{
    std::string path = command.program;
    if (path.find('/') == std::string::npos) {
        auto found = find_program(command.program);
        if (!found.has_value())
            return tl::unexpected(found.error());
        path = std::move(*found);
    }

    SpawnSetup setup;
    if (int e = setup.prepare(command); e != 0)
        return tl::unexpected(error_text(e));

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed exec as its result, so a program
    // that cannot run is an error here and never a child exiting 127.
    if (int e = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ); e != 0)
        return tl::unexpected(error_text(e));
    return pid;
}

ExitStatus wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return ExitStatus { false, 0 };
    }
    if (WIFEXITED(status))
        return ExitStatus { true, WEXITSTATUS(status) };
    return ExitStatus { false, WTERMSIG(status) };
}

}  // namespace

tl::expected<std::string, std::string> find_program(const std::string& name)
{
    if (name.empty())
        return tl::unexpected(error_text(ENOENT));
    const std::string search = signin::read_env("PATH").value_or("/bin:/usr/bin");
    int last_error = ENOENT;
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        // An empty entry means the current directory, as for execvp.
        std::string candidate(end > start ? std::string_view(search).substr(start, end - start) : std::string_view("."));
        candidate.push_back('/');
        candidate.append(name);
        int error = 0;
        if (is_executable_file(candidate, error))
            return candidate;
        // A directory we may not search or a file we may not run is worth
        // reporting over a plain miss, as execvp does.
        if (error == EACCES)
            last_error = EACCES;
        start = end + 1;
    }
    return tl::unexpected(error_text(last_error));
}

tl::expected<ExitStatus, std::string> run_and_wait(const Command& command)
{
    return spawn(command).transform(wait_for);
}

tl::expected<pid_t, std::string> start_detached(const Command& command)
{
    auto pid = spawn(command);
    if (!pid.has_value())
        return pid;
    // The reaper waits on this pid only: waiting on any child would steal
    // the status of children that others wait for (the webview's helpers,
    // our own waited runs).
    try {
        std::thread([child = *pid] { (void)wait_for(child); }).detach();
    } catch (const std::system_error& e) {
        // The child runs all the same; only its exit status stays unread.
        std::fprintf(stderr, "cannot start a thread to reap child %d: %s\n", static_cast<int>(*pid), e.what());
    }
    return pid;
}

}  // namespace shell

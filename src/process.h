// Child processes started from argument vectors, never through a shell.
//
// Every child gets only descriptors 0 to 2 from us (everything above is
// closed in the child), an empty signal mask and default signal actions.
// Standard input is always inherited; standard output and error are
// inherited or sent to /dev/null, each on its own.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include <tl/expected.hpp>

namespace shell {

enum class StreamMode : bool { Inherit, Discard };

struct Command {
    // A name without "/" is looked up on PATH, as the shell would; a name
    // with "/" is used as the path itself.
    std::string program;
    std::vector<std::string> args;  // without the program name
    StreamMode stdout_mode = StreamMode::Inherit;
    StreamMode stderr_mode = StreamMode::Inherit;
};

// How a waited-for child ended.
struct ExitStatus {
    bool exited = false;  // ended through exit(); false when killed by a signal
    int code = 0;         // exit code when exited, else the signal number

    bool success() const { return exited && code == 0; }
};

// Starts the command and waits for it. Fails with the operating system's
// error text when it cannot be started.
[[nodiscard]] tl::expected<ExitStatus, std::string> run_and_wait(const Command& command);

// Starts the command and does not wait for it. The child is reaped by a
// detached thread that waits on exactly its pid, so no zombie stays and no
// other child's status is taken. Answers the child's pid, or the operating
// system's error text when it cannot be started.
[[nodiscard]] tl::expected<pid_t, std::string> start_detached(const Command& command);

// The full path PATH gives for a program name, or the error text of the
// last failed candidate ("No such file or directory" when none exists).
// PATH is read through the environment lock; an unset PATH searches
// "/bin:/usr/bin" as execvp does.
[[nodiscard]] tl::expected<std::string, std::string> find_program(const std::string& name);

}  // namespace shell

// A temporary directory that serves as the whole PATH, for stand-ins of
// the programs the shell starts. Stand-ins record each argument vector as
// one record (arguments ended by 0x1f, the record by 0x1e) in one log.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace shell_test {

class StandInPath {
public:
    StandInPath();
    ~StandInPath();
    StandInPath(const StandInPath&) = delete;
    StandInPath& operator=(const StandInPath&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string path_of(const std::string& name) const { return m_dir + "/" + name; }

    // A bash script with the given body, mode 0755 (or mode).
    void write_script(const std::string& name, const std::string& body, mode_t mode = 0755) const;
    // A stand-in that records its arguments in the log and exits with code.
    void write_recorder(const std::string& name, int code = 0) const;
    // A "which" that succeeds when an executable of that name is on PATH.
    void write_which() const;
    // A stand-in that records where its standard input, output and error
    // point, then its arguments, and then runs then (by default it exits 0).
    void write_stream_recorder(const std::string& name, const std::string& then = "exit 0") const;
    void remove(const std::string& name) const;

    // The records so far.
    std::vector<std::vector<std::string>> records() const;
    // Waits until at least count records are there, for up to timeout.
    std::vector<std::vector<std::string>> wait_for_records(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clear_records() const;

private:
    std::string m_dir;
    std::string m_log;
    std::string m_old_path;
    bool m_had_path = false;
};

// Points this process's standard input, output and error at three files of
// their own while it lives, so that a child's stream that was inherited
// names one of them and one that was discarded names /dev/null. Nothing
// printed meanwhile is seen, so check results after it ends.
class OwnStandardStreams {
public:
    explicit OwnStandardStreams(const std::string& dir);
    ~OwnStandardStreams();
    OwnStandardStreams(const OwnStandardStreams&) = delete;
    OwnStandardStreams& operator=(const OwnStandardStreams&) = delete;

    // The file that stands for standard input, output and error in turn.
    std::vector<std::string> files() const { return m_files; }

private:
    std::vector<std::string> m_files;
    int m_saved[3] = { -1, -1, -1 };
};

// A fresh directory under the system's temporary directory, removed with
// everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The error of a result, or "(succeeded)", so that a test expecting a
// failure never reads the error of a success.
template <class Result>
std::string error_of(const Result& result)
{
    return result.has_value() ? std::string("(succeeded)") : std::string(result.error());
}

// Children of this process that have ended but were not reaped.
std::vector<pid_t> zombie_children();
// Waits until no child of this process is a zombie; false on timeout.
bool wait_until_no_zombie(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace shell_test

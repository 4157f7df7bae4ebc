#pragma once

#include <sys/types.h>

#include <regex>
#include <string>
#include <vector>

namespace vantrel::testing
{
// Where a child's standard output and error go, and what else it is started with.
struct ChildScreen
{
    int terminal_columns = 0; // > 0: a pseudo-terminal of that width instead of a pipe
    int pipe_bytes = 0;       // > 0: the pipe holds about that much (a page at least)
    bool own_group = false;   // in a process group of its own, as a terminal's job is
};

// A program (arguments[0], a path) as a child process, all it writes to the screen
// (standard output and error) on one pipe or terminal; killed when still running at the
// end.
struct ChildProcess
{
    explicit ChildProcess(std::vector<std::string> arguments, ChildScreen screen = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until pattern matches or the child closes its end.
    std::smatch read_until(const std::regex& pattern);
    // The wait status, once the child ended; the rest of its output is read.
    int wait();

    pid_t pid = 0;
    int output_fd = -1;
    std::string output;
    long peak_memory_kib = 0; // once ended: the largest resident size of it or a child it waited for
};

// vantrel-server with the given arguments.
struct Child : ChildProcess
{
    explicit Child(std::vector<std::string> arguments);
};
} // namespace vantrel::testing

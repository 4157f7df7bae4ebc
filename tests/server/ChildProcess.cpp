/*
 * Runs a program for a test and gathers its standard output and error, as one stream, in output.
 * The stream comes through a pipe or, when columns are given, a pseudo-terminal; both fill out[]
 * the same way, reading side first, so the later steps are shared. read_until() reads while the
 * child runs, and wait() collects its status and the rest of the text. A pid of 0 means there is
 * no child left to kill or wait for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vantrel::testing
{
ChildProcess::ChildProcess(std::vector<std::string> arguments, ChildScreen screen)
{
    int out[2];
    if (screen.terminal_columns > 0)
    {
        // The terminal's side (out[1]) is the child's standard input, output and error.
        const winsize size{24, static_cast<unsigned short>(screen.terminal_columns), 0, 0};
        if (::openpty(&out[0], &out[1], nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty");
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    }
    // Close-on-exec, so that only the child's standard output and error hold the pipe,
    // not a daemon it starts (a PostgreSQL server would keep wait() reading forever).
    else if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (screen.pipe_bytes > 0 && screen.terminal_columns == 0)
        ::fcntl(out[1], F_SETPIPE_SZ, screen.pipe_bytes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (screen.terminal_columns > 0)
        posix_spawn_file_actions_adddup2(&actions, out[1], 0);
    // The copies made by dup2 don't inherit close-on-exec, so they survive into the program while
    // the originals close.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (screen.own_group)
    {
        // Group 0 means a new group named after the child's own pid; without the flag below the
        // value is ignored.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    // Points into the strings of arguments, which must stay unchanged until the spawn. The list
    // has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Reports failure by its return value, not through errno, and doesn't search PATH, so the
    // first argument must be a path.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_fd = out[0];
    if (failed != 0)
    {
        pid = 0;
        throw std::runtime_error("cannot start " + arguments[0]);
    }
}

ChildProcess::~ChildProcess()
{
    // After wait() the pid is 0, and kill(0) would hit the test's own process group.
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(output_fd);
}

// Text already gathered is searched first, so a repeated call can match without reading. The match
// points into output and is valid only until more is appended; it is empty if the stream ended
// first.
std::smatch ChildProcess::read_until(const std::regex& pattern)
{
    std::smatch match;
    char chunk[4096];
    while (!std::regex_search(output, match, pattern))
    {
        const auto n = ::read(output_fd, chunk, sizeof(chunk));
        if (n <= 0) // the end of a pipe; EIO from a terminal whose other side closed
            break;
        output.append(chunk, static_cast<size_t>(n));
    }
    return match;
}

int ChildProcess::wait()
{
    int status = 0;
    struct rusage usage
    {
    };
    ::wait4(pid, &status, 0, &usage);
    // Linux gives this in KiB.
    peak_memory_kib = usage.ru_maxrss;
    pid = 0;
    char chunk[4096];
    for (ssize_t n; (n = ::read(output_fd, chunk, sizeof(chunk))) > 0;)
        output.append(chunk, static_cast<size_t>(n));
    // The raw status, to be taken apart with WIFEXITED and its kin.
    return status;
}

namespace
{
std::vector<std::string> server_command(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), VANTREL_SERVER_BINARY);
    return arguments;
}
} // namespace

Child::Child(std::vector<std::string> arguments) : ChildProcess(server_command(std::move(arguments))) {}
} // namespace vantrel::testing

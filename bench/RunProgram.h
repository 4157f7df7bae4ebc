#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vantrel::bench
{
// What a program does with its output.
enum class Output
{
    shown,    // on ours
    discarded // opened from /dev/null for it, never named to it as a file to write
};

// A program (arguments[0], a path or a name on PATH) run to its end without a shell;
// its exit status, 128 when it did not exit.
inline int run_program(std::vector<std::string> arguments, Output output = Output::shown)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::discarded)
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The mode of /dev/null, which a program told to write to it as a file (flac -o, run as
// root) replaces with its input's, shutting every other user out of it.
inline mode_t null_device_mode()
{
    struct stat info
    {
    };
    if (stat("/dev/null", &info) != 0)
        throw std::runtime_error("cannot stat /dev/null");
    return info.st_mode;
}
} // namespace vantrel::bench

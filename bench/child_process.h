#pragma once

// The benchmarks' child processes: quorvane-sim and quorvane-cli started with
// their standard output in a file, and the port the emulated device serves.

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvane::bench {

// A child process with its standard output in a file.
struct Child {
    pid_t pid = -1;
};

// Standard error goes to `errorPath` when one is given, else it stays ours.
inline Child spawn(const std::vector<std::string>& arguments, const std::string& outputPath,
                   const std::string& errorPath = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errorPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The first line quorvane-sim prints: its port.
inline std::string portOf(const std::string& outputPath) {
    for (int tries = 0; tries < 200; ++tries) {
        std::ifstream file(outputPath);
        std::string line;
        if (std::getline(file, line) && !file.eof())
            return line;
        ::usleep(20'000);
    }
    return {};
}

} // namespace quorvane::bench

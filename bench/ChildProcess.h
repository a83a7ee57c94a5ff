#pragma once
// What the benchmark programs share to run a measured child process.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace crvnt::bench {

// Forks after flushing the standard streams (so the child does not write what the parent had
// buffered); raises when it cannot.
inline pid_t ForkChild() {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("cannot start a child process");
    }
    return pid;
}

// In the child: becomes the program argv[0] (searched on PATH) with its arguments; exit code 127
// when it cannot be started.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

} // namespace crvnt::bench

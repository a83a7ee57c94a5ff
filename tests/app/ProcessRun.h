#pragma once
// The programs built beside the tests (app/crvnt_dbrepair5, app/crvnt_dbrepair5-window), run as a
// user would: a separate process with exactly the environment given, its standard output and error
// captured apart.

#include "tests/platform/TestFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace crvnt::apptest {

// A program of the build folder: <build>/app/<name> (the tests run from <build>/tests/).
inline std::filesystem::path BuiltProgram(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "app" / name;
}

struct TProcessRun {
    int ExitCode = -1; // -1: killed by a signal, or could not be started
    std::string Out;
    std::string Err;
};

// Runs program with args in environment env ("NAME=value" each, nothing inherited), standard input
// from /dev/null; output is kept in files of scratch, a folder of the test's own.
inline TProcessRun RunProcess(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& scratch) {
    const std::string outFile = scratch + "/process.out";
    const std::string errFile = scratch + "/process.err";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : env)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TProcessRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    ::waitpid(child, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = test::ReadFile(outFile);
    run.Err = test::ReadFile(errFile);
    return run;
}

} // namespace crvnt::apptest

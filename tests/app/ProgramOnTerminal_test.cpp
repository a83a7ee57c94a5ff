// The program as a user runs it from a shell: the start question on a pseudo-terminal, and the
// database folders named with --jobs-dir / --library-dir instead of the settings.
#include "app/cli/CommandLine.h"
#include "demo/DemoGenerator.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crvnt {
namespace {

using apptest::TTempFolder;

// What a run of the program showed and how it ended.
struct TProgramRun {
    int ExitCode = -1;
    std::string Output; // everything written to the terminal (or to standard output and error)
};

std::filesystem::path ProgramPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "app" / "crvnt_dbrepair5";
}

// Runs the program with args in the environment env ("NAME=value"), on a pseudo-terminal as its
// standard input, output and error. When prompt appears, answer is typed. Gives up after a minute.
TProgramRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& prompt, const std::string& answer) {
    const std::string program = ProgramPath().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        for (const std::string& variable : env)
            ::putenv(const_cast<char*>(variable.c_str()));
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    TProgramRun run;
    if (child < 0)
        return run;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO: the program closed the terminal
        run.Output.append(buffer, static_cast<size_t>(got));
        if (!answered && run.Output.find(prompt) != std::string::npos) {
            answered = true;
            EXPECT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        }
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(master);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ProgramOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built beside the tests";
        TDemoOptions options;
        options.Seed = 1;
        CreateDemoInstallation(Dir / "demo", options);
        Layout = DemoInstallationLayout(Dir / "demo");
    }
    // The demo's own settings.
    std::vector<std::string> DemoEnvironment() const {
        return {"XDG_DATA_HOME=" + Layout.UserAppData, "CRVNT_COMMON_APPDATA=" + Layout.CommonAppData,
                "CRVNT_INSTALLATION=single"};
    }
    // Settings that name no databases: only --jobs-dir / --library-dir can find them.
    std::vector<std::string> EmptyEnvironment() const {
        return {"XDG_DATA_HOME=" + Dir / "nobody", "CRVNT_COMMON_APPDATA=" + Layout.CommonAppData,
                "CRVNT_INSTALLATION=single"};
    }

    TTempFolder Dir;
    TDemoInstallation Layout;
};

TEST_F(ProgramOnTerminal, TheStartQuestionIsAskedAndAnswered) {
    TProgramRun yes =
        RunOnTerminal({"check", "--databases", "library"}, DemoEnvironment(), "Start check? [y/N] ", "y\n");
    EXPECT_EQ(yes.ExitCode, ExitNoErrors) << yes.Output;
    EXPECT_NE(yes.Output.find(
                  "All other copies of the Corvanta program must be closed.\r\n\r\nStart check? [y/N] "),
              std::string::npos)
        << yes.Output;
    EXPECT_NE(yes.Output.find("Check of Library Database"), std::string::npos) << yes.Output;
    EXPECT_NE(yes.Output.find("No errors were detected."), std::string::npos) << yes.Output;

    TProgramRun no = RunOnTerminal({"check"}, DemoEnvironment(), "Start check? [y/N] ", "\n");
    EXPECT_EQ(no.ExitCode, ExitUsageError) << no.Output;
    EXPECT_NE(no.Output.find("Check not started."), std::string::npos) << no.Output;
    EXPECT_EQ(no.Output.find("Check of"), std::string::npos) << no.Output;
}

TEST_F(ProgramOnTerminal, DatabaseFoldersNamedOnTheCommandLine) {
    const std::string jobs = Dir / "demo/Jobs";
    const std::string library = Dir / "demo/Library";
    TProgramRun run = RunOnTerminal({"check", "--yes", "--jobs-dir", jobs, "--library-dir", library + "/"},
                                    EmptyEnvironment(), "never asked", "");
    EXPECT_EQ(run.ExitCode, ExitNoErrors) << run.Output;
    EXPECT_NE(run.Output.find("Check of Jobs Database (" + jobs + "/) Started"), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("Check of Library Database (" + library + "/) Started"), std::string::npos)
        << run.Output;

    // Without them these settings name folders that do not exist; a missing named folder says so.
    TProgramRun configured = RunOnTerminal({"check", "--yes"}, EmptyEnvironment(), "never asked", "");
    EXPECT_EQ(configured.ExitCode, ExitOperationalError) << configured.Output;
    EXPECT_NE(configured.Output.find("Corvanta Single-User: Jobs database folder <"), std::string::npos)
        << configured.Output;
    TProgramRun missing = RunOnTerminal({"check", "--yes", "--jobs-dir", jobs, "--library-dir", Dir / "gone"},
                                        EmptyEnvironment(), "never asked", "");
    EXPECT_EQ(missing.ExitCode, ExitOperationalError) << missing.Output;
    EXPECT_NE(
        missing.Output.find("Command line: Library database folder <" + Dir / "gone" + "> does not exist."),
        std::string::npos)
        << missing.Output;
    // One named folder, the other from the settings.
    TProgramRun mixed = RunOnTerminal({"check", "--yes", "--databases", "jobs", "--jobs-dir", jobs},
                                      DemoEnvironment(), "never asked", "");
    EXPECT_EQ(mixed.ExitCode, ExitNoErrors) << mixed.Output;
}

} // namespace
} // namespace crvnt

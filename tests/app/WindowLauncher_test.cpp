// The window as a program of its own: crvnt_dbrepair5 finds it only beside itself or in its installed
// private folder and starts it in its place with the same arguments and environment; without a
// display both programs say what to do instead and exit with 8.
#include "app/cli/CommandLine.h"
#include "app/cli/WindowLauncher.h"
#include "data/DatabasesDM.h"

#include "AppTestSupport.h"
#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace crvnt {
namespace {

using apptest::BuiltProgram;
using apptest::RunProcess;
using apptest::TTempFolder;

const std::string NoDisplayLine = std::string(NoDisplayMessage) + "\n";

// A build without the window has no window program, and crvnt_dbrepair5 starts none.
bool WindowBuilt() {
    return std::filesystem::exists(BuiltProgram(WindowProgramFileName));
}

TEST(WindowLauncher, DisplayAvailableFromTheDisplayVariables) {
    using TEnv = std::map<std::string, std::string>;
    const std::vector<std::pair<TEnv, bool>> cases = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, true},
        {{{"TERM", "xterm"}, {"XDG_SESSION_TYPE", "x11"}}, false},
    };
    for (const auto& [variables, expected] : cases) {
        const TEnv& env = variables; // a lambda cannot capture a structured binding in C++20
        auto lookup = [&env](const char* name) -> const char* {
            auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(DisplayAvailable(lookup), expected) << env.size() << " variables";
    }
}

// Looked for beside the executable first, then in <bin>/../libexec/crvnt_dbrepair5/; a file there
// that cannot be executed, or a folder of that name, does not count.
TEST(WindowLauncher, FindsTheWindowProgramOnlyInItsTwoPlaces) {
    EXPECT_STREQ(WindowInstallFolder(), "../libexec/crvnt_dbrepair5");
    TTempFolder folder;
    const std::string exe = folder.Write("usr/bin/crvnt_dbrepair5");
    const std::string installed = folder / "usr/libexec/crvnt_dbrepair5/crvnt_dbrepair5-window";
    const std::string beside = folder / "usr/bin/crvnt_dbrepair5-window";
    using std::filesystem::perms;

    EXPECT_EQ(FindWindowProgram(exe), "");
    folder.MakeFolder("usr/bin/crvnt_dbrepair5-window/");
    folder.Write("usr/libexec/crvnt_dbrepair5/crvnt_dbrepair5-window", "#!/bin/sh\n");
    std::filesystem::permissions(installed, perms::owner_read | perms::owner_write);
    EXPECT_EQ(FindWindowProgram(exe), "");

    std::filesystem::permissions(installed, perms::owner_exec, std::filesystem::perm_options::add);
    EXPECT_EQ(FindWindowProgram(exe), installed);

    std::filesystem::remove(beside);
    folder.Write("usr/bin/crvnt_dbrepair5-window", "#!/bin/sh\n");
    std::filesystem::permissions(beside, perms::owner_all);
    EXPECT_EQ(FindWindowProgram(exe), beside);
}

// The window program's own command line: the program's options, the display check, and the starting
// program's name (argv[0]) for the structure updates.
TEST(WindowLauncher, WindowCommandLineNamesTheStartingProgram) {
    struct TReset {
        ~TReset() { SetStartingProgramFileName(""); }
    } reset;
    test::TScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    auto run = [](std::vector<std::string> args, std::string& seenName, std::string& text) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::ostringstream out, err;
        const int rc = RunWindowCommandLine(
            static_cast<int>(args.size()), argv.data(),
            [&seenName](int&, char**) {
                seenName = RunningProgramFileName();
                return 3;
            },
            out, err);
        text = out.str() + err.str();
        return rc;
    };
    std::string name, text;
    EXPECT_EQ(run({"/usr/bin/crvnt_dbrepair5", "--installation", "single"}, name, text), 3) << text;
    EXPECT_EQ(name, "crvnt_dbrepair5");
    EXPECT_EQ(run({"/opt/x/crvnt_dbrepair5-window"}, name, text), 3) << text;
    EXPECT_EQ(name, "crvnt_dbrepair5-window");

    name = "not run";
    EXPECT_EQ(run({"crvnt_dbrepair5", "check"}, name, text), ExitUsageError);
    EXPECT_EQ(run({"crvnt_dbrepair5", "--installation", "nowhere"}, name, text), ExitUsageError);
    EXPECT_EQ(name, "not run");
    EXPECT_EQ(run({"crvnt_dbrepair5", "--version"}, name, text), ExitNoErrors);
    EXPECT_EQ(text, std::string("crvnt_dbrepair5 ") + CRVNT_PROJECT_VERSION + "\n");
}

// Both programs, with no display variable at all, as on a server console or over ssh without X.
TEST(WindowLauncher, WithoutADisplayBothProgramsPointToTheCommandLine) {
    if (!WindowBuilt())
        GTEST_SKIP() << "a build without the window";
    TTempFolder scratch;
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + scratch.Path()};
    for (const char* name : {"crvnt_dbrepair5", "crvnt_dbrepair5-window"}) {
        const std::filesystem::path program = BuiltProgram(name);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"--installation", "client"}}) {
            const apptest::TProcessRun run = RunProcess(program, args, env, scratch.Path());
            EXPECT_EQ(run.ExitCode, ExitOperationalError) << name;
            EXPECT_EQ(run.Out, "") << name;
            EXPECT_EQ(run.Err, NoDisplayLine) << name;
        }
    }
}

// A display that cannot be used ends in the same advice and exit code, not in the toolkit's abort.
TEST(WindowLauncher, AnUnusableDisplayEndsWithCodeEight) {
    if (!WindowBuilt())
        GTEST_SKIP() << "a build without the window";
    const std::filesystem::path program = BuiltProgram("crvnt_dbrepair5");
    TTempFolder scratch;
    for (const std::string display : {"QT_QPA_PLATFORM=no-such-platform", "DISPLAY=/nonexistent/x11:0"}) {
        const apptest::TProcessRun run = RunProcess(
            program, {}, {"PATH=/usr/bin:/bin", "HOME=" + scratch.Path(), display}, scratch.Path());
        EXPECT_EQ(run.ExitCode, ExitOperationalError) << display << "\n" << run.Err;
        EXPECT_NE(run.Err.find("No display could be used to open the window. Use 'crvnt_dbrepair5 check'"),
                  std::string::npos)
            << display << "\n"
            << run.Err;
        EXPECT_EQ(run.Err.find("Reinstalling"), std::string::npos) << run.Err;
    }
}

// A copy of crvnt_dbrepair5 in <root>/bin starts whatever stands at <root>/libexec/crvnt_dbrepair5/
// (here a script that reports its arguments and environment), in its own process, with its exit code.
TEST(WindowLauncher, StartsTheInstalledWindowWithTheSameArgumentsAndEnvironment) {
    if (!WindowBuilt())
        GTEST_SKIP() << "a build without the window";
    const std::filesystem::path program = BuiltProgram("crvnt_dbrepair5");
    TTempFolder root;
    const std::string launcher = root.MakeFolder("bin") + "/crvnt_dbrepair5";
    std::error_code ec;
    std::filesystem::create_hard_link(program, launcher, ec);
    if (ec)
        std::filesystem::copy_file(program, launcher);
    const std::string window =
        root.Write("libexec/crvnt_dbrepair5/crvnt_dbrepair5-window",
                   "#!/bin/sh\necho \"args: $*\"\necho \"env: $CRVNT_MARK\"\nexit 5\n");
    std::filesystem::permissions(window, std::filesystem::perms::owner_all);
    // Not to be found: a window program in the working folder or on PATH.
    const std::string decoy = root.Write("path/crvnt_dbrepair5-window", "#!/bin/sh\necho decoy\n");
    std::filesystem::permissions(decoy, std::filesystem::perms::owner_all);

    const apptest::TProcessRun run = RunProcess(
        launcher, {"--installation", "server"},
        {"PATH=" + root.Path() + "/path:/usr/bin:/bin", "DISPLAY=:0", "CRVNT_MARK=a b"}, root.Path());
    EXPECT_EQ(run.ExitCode, 5) << run.Err;
    EXPECT_EQ(run.Out, "args: --installation server\nenv: a b\n");
    EXPECT_EQ(run.Err, "");

    std::filesystem::remove(window);
    const apptest::TProcessRun missing =
        RunProcess(launcher, {}, {"PATH=" + root.Path() + "/path:/usr/bin:/bin", "DISPLAY=:0"}, root.Path());
    EXPECT_EQ(missing.ExitCode, ExitOperationalError);
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(missing.Err, "The window program crvnt_dbrepair5-window is missing: it is neither in <" +
                               root.Path() + "/bin> nor in <" + root.Path() +
                               "/libexec/crvnt_dbrepair5>. Use 'crvnt_dbrepair5 check' to check and repair "
                               "the databases from the command line.\n");
}

} // namespace
} // namespace crvnt

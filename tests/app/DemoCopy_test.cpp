// A demo installation is a folder that can be copied or moved: its settings name the databases
// relative to themselves, so the program, pointed at a copy, works on the copy's databases and leaves
// the original as it was, byte for byte.
#include "app/cli/CommandLine.h"
#include "demo/DemoGenerator.h"

#include "AppTestSupport.h"
#include "ProcessRun.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

using apptest::BuiltProgram;
using apptest::RunProcess;
using apptest::TFiles;
using apptest::TTempFolder;

// Every file under folder, by path relative to it, with its bytes.
TFiles FolderContents(const std::filesystem::path& folder) {
    TFiles files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = apptest::ReadFile(entry.path());
    return files;
}

// The program on the demo installation in folder, as its recap says to run it.
apptest::TProcessRun RunOnDemo(const std::string& folder, const std::vector<std::string>& args,
                               const std::string& scratch) {
    return RunProcess(BuiltProgram("crvnt_dbrepair5"), args,
                      {"PATH=/usr/bin:/bin", "HOME=" + scratch, "XDG_DATA_HOME=" + folder + "/user",
                       "CRVNT_COMMON_APPDATA=" + folder + "/common", "CRVNT_INSTALLATION=single"},
                      scratch);
}

TEST(DemoCopy, ACopyWorksOnItsOwnDatabasesAndLeavesTheOriginalAlone) {
    TTempFolder root;
    const std::string original = root / "original";
    TDemoOptions options;
    options.Faults = ParseFaultList("bad-checksum,orphan-items");
    CreateDemoInstallation(original, options);
    const TFiles before = FolderContents(original);
    EXPECT_EQ(before.at("user/Corvanta/Corvanta SGL/Settings/Crvnt.INI"),
              "[Settings]\r\nJobsDB=../../../../Jobs\r\nLibDB=../../../../Library\r\n");

    const std::string copy = root / "elsewhere/copy";
    std::filesystem::create_directories(root / "elsewhere");
    std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
    const std::string scratch = root.MakeFolder("scratch");

    const apptest::TProcessRun repair = RunOnDemo(copy, {"check", "--mode", "repair", "--yes"}, scratch);
    EXPECT_EQ(repair.ExitCode, ExitErrorsRepaired) << repair.Err;
    EXPECT_NE(repair.Out.find("(" + copy + "/Jobs/)"), std::string::npos) << repair.Out;
    EXPECT_EQ(repair.Out.find(original), std::string::npos) << repair.Out;
    EXPECT_EQ(FolderContents(original), before) << "the original changed";
    EXPECT_TRUE(std::filesystem::exists(copy + "/user/Corvanta/Corvanta SGL/Settings/Repair Logs"));
    EXPECT_EQ(RunOnDemo(copy, {"check", "--yes"}, scratch).ExitCode, ExitNoErrors);

    // Moved, the original works where it now stands, faults and all.
    const std::string moved = root / "moved";
    std::filesystem::rename(original, moved);
    const apptest::TProcessRun check = RunOnDemo(moved, {"check", "--yes"}, scratch);
    EXPECT_EQ(check.ExitCode, ExitErrorsRemain) << check.Err;
    EXPECT_NE(check.Out.find("(" + moved + "/Jobs/)"), std::string::npos) << check.Out;
}

} // namespace
} // namespace crvnt

// Whole runs over demo installations: the command line's check run (start-up, locks, both stages, the
// summary, the saved log) on a demo with every repairable fault, compared line by line with the golden
// logs in tests/app/golden; one repair run leaving a clean check, for all faults and for each alone;
// the repair backups and their restore; and run-core behaviour of the physical stage over real demo
// databases: the three modes, the database choices, a stop request, a failed physical stage, reconstruction
// with a missing or incomplete blank zip, the backup clean-up and the lock table released around its own
// table only.
//
// Golden logs are the saved-log lines with the demo folder shown as "<demo>" and the run's date and
// time as "<now>". After a deliberate change of the log, rewrite them with
//   CRVNT_UPDATE_GOLDEN=1 build/tests/app_tests --gtest_filter='EndToEnd*'
// and review the difference before committing it.

#include "app/cli/CheckCommand.h"
#include "app/cli/CommandLine.h"
#include "app/cli/RestoreCommand.h"
#include "app/core/CheckRun.h"
#include "app/core/EngineRunTables.h"
#include "app/core/PhysicalCheck.h"
#include "app/core/RepairBackup.h"
#include "app/core/Startup.h"
#include "data/InstallPaths.h"
#include "demo/DemoGenerator.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"
#include "platform/Folders.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <zip.h>

namespace crvnt {
namespace {

using apptest::ArchiveContents;
using apptest::ReadFile;
using apptest::TFakeFrontEnd;
using apptest::TFakeMessages;
using apptest::TFiles;
using apptest::TTempFolder;

const std::string GoldenFolder = (std::filesystem::path(__FILE__).parent_path() / "golden").string();

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Compares lines with a golden file; CRVNT_UPDATE_GOLDEN=1 rewrites the file instead.
void ExpectGolden(const std::vector<std::string>& lines, const std::string& name) {
    const std::string path = GoldenFolder + "/" + name;
    const char* update = std::getenv("CRVNT_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(GoldenFolder);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << '\n';
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "no golden log " << path;
    const std::vector<std::string> golden = SplitLines(ReadFile(path));
    for (size_t i = 0; i < std::max(golden.size(), lines.size()); ++i) {
        const std::string want = i < golden.size() ? golden[i] : "(end of log)";
        const std::string got = i < lines.size() ? lines[i] : "(end of log)";
        if (want != got) {
            ADD_FAILURE() << name << " line " << i + 1 << " differs\n  golden: " << want
                          << "\n  run:    " << got;
            return;
        }
    }
}

// A demo installation in a temporary folder, made the process's installation for the test's lifetime,
// with a fixed clock.
class DemoInstallation : public ::testing::Test {
protected:
    TTempFolder Dir;
    TDemoInstallation Layout;
    TDemoResult Demo;
    std::unique_ptr<TScopedInstallPaths> Paths;
    TFixedClock Clock{std::chrono::system_clock::from_time_t(1767261600)}; // a Thursday morning
    std::unique_ptr<TScopedClock> ClockScope;

    void MakeDemo(const TFaultSet& faults, TDemoSize size = {}) {
        TDemoOptions options;
        options.Seed = 1;
        options.Size = size;
        options.Faults = faults;
        Demo = CreateDemoInstallation(Dir / "demo", options);
        Layout = DemoInstallationLayout(Dir / "demo");
        Paths = std::make_unique<TScopedInstallPaths>(
            TInstallPaths(ikSingleUser, TInstallRoots{Layout.UserAppData, Layout.CommonAppData}));
        ClockScope = std::make_unique<TScopedClock>(Clock);
    }
    void TearDown() override {
        FinalizeProgram();
        ClockScope.reset();
        Paths.reset();
    }

    // The log as the golden files keep it.
    std::vector<std::string> Masked(const std::string& text) const {
        std::string masked = text;
        ReplaceAll(masked, DateTimeToStr(Clock.Now()), "<now>");
        ReplaceAll(masked, DateTimeToFileStamp(Clock.Now()), "<stamp>");
        ReplaceAll(masked, IncludeTrailingPathDelimiter(Dir / "demo"), "<demo>/");
        return SplitLines(masked);
    }

    // The table files of a database folder and their bytes.
    static TFiles TableFiles(const std::string& folder) {
        TFiles files;
        for (const std::string& name : RepairBackupTableFiles(folder))
            files[name] = ReadFile(IncludeTrailingPathDelimiter(folder) + name);
        return files;
    }
    // The newest repair backup of a database (full name).
    std::string Backup(const std::string& database) const {
        TRepairBackups backups;
        backups.Folder = RepairBackupsFolder(GetSettingsFolder());
        const std::vector<std::string> names = backups.List(database);
        return names.empty() ? std::string() : IncludeTrailingPathDelimiter(backups.Folder) + names.back();
    }

    // One `check` command as the command line runs it.
    struct TCommandRun {
        int ExitCode = -1;
        std::string Out;
        std::string Err;
        std::string SavedLog;
    };
    using TAdjust = std::function<void(TCheckCommandOptions&, TCheckEnvironment&)>;
    TCommandRun Check(TWhatToDo mode, bool reconstruct = false, const TAdjust& adjust = {}) {
        TCheckCommandOptions options;
        options.Run.WhatToCheck = wcJobsAndLibrary;
        options.Run.WhatToDo = mode;
        options.Run.ReconstructIndexes = reconstruct;
        options.Yes = true;
        TCheckEnvironment environment = DefaultCheckEnvironment();
        if (adjust)
            adjust(options, environment);
        environment.ErrIsTerminal = false;
        std::ostringstream out;
        std::ostringstream err;
        TCommandRun run;
        run.ExitCode = RunCheckCommand(options, std::move(environment), out, err);
        run.Out = out.str();
        run.Err = err.str();
        const std::string logs = IncludeTrailingPathDelimiter(GetSettingsFolder()) + "Repair Logs";
        std::vector<std::string> saved = ListFiles(logs, "Repair Log *.log");
        if (!saved.empty())
            run.SavedLog = ReadFile(logs + "/" + saved.back());
        FinalizeProgram();
        return run;
    }
};

// ---------------------------------------------------------------------------------------------------
// The command line over the demo with every repairable fault

class EndToEnd : public DemoInstallation {};

TEST_F(EndToEnd, CheckRepairCheckOverEveryRepairableFault) {
    MakeDemo(AllFaults());

    TCommandRun first = Check(wdCheckOnly);
    EXPECT_EQ(first.ExitCode, ExitErrorsRemain) << first.Err;
    EXPECT_NE(first.Err.find("\nErrors were detected.\n"), std::string::npos) << first.Err;
    ExpectGolden(Masked(first.Out), "check-only-1.log");
    // The saved log is the same lines in Windows-1252 with CR LF line ends.
    EXPECT_EQ(Masked(first.SavedLog), Masked(first.Out));
    EXPECT_NE(first.SavedLog.find("\r\n"), std::string::npos);

    const TFiles jobsBefore = TableFiles(Layout.JobsFolder);
    const TFiles libraryBefore = TableFiles(Layout.LibraryFolder);
    TCommandRun repair = Check(wdRepairNOptimize);
    EXPECT_EQ(repair.ExitCode, ExitErrorsRepaired) << repair.Err;
    EXPECT_NE(repair.Err.find("\nAny errors were repaired, none remain.\n"), std::string::npos) << repair.Err;
    ExpectGolden(Masked(repair.Out), "repair-1.log");
    // Each database was backed up as it was before the run.
    EXPECT_EQ(ArchiveContents(Backup("Jobs")), jobsBefore);
    EXPECT_EQ(ArchiveContents(Backup("Library")), libraryBefore);

    // One repair run is enough: the check after it finds nothing.
    TCommandRun second = Check(wdCheckOnly);
    EXPECT_EQ(second.ExitCode, ExitNoErrors) << second.Err;
    EXPECT_NE(second.Err.find("\nNo errors were detected.\n"), std::string::npos) << second.Err;
    ExpectGolden(Masked(second.Out), "check-only-2.log");

    // The clean-up left no optimize backup behind.
    for (const std::string& folder : {Layout.JobsFolder, Layout.LibraryFolder})
        for (const std::string& name : ListFiles(folder, "*.??K"))
            EXPECT_EQ(name, "engine.lck");
}

// Every repairable fault alone: one repair run, and the check after it is clean.
class Convergence : public DemoInstallation, public ::testing::WithParamInterface<TFault> {};

TEST_P(Convergence, OneRepairRunLeavesNothingForTheNextCheck) {
    MakeDemo(TFaultSet().set(GetParam()));
    TCommandRun repair = Check(wdRepairNOptimize);
    EXPECT_NE(repair.Err.find("\nAny errors were repaired, none remain.\n"), std::string::npos) << repair.Out;
    TCommandRun after = Check(wdCheckOnly);
    EXPECT_EQ(after.ExitCode, ExitNoErrors) << after.Out;
    EXPECT_NE(after.Err.find("\nNo errors were detected.\n"), std::string::npos) << after.Out;
}

std::vector<TFault> RepairableFaults() {
    std::vector<TFault> faults;
    for (const TFaultInfo& info : FaultCatalogue())
        if (AllFaults().test(info.Fault))
            faults.push_back(info.Fault);
    return faults;
}

INSTANTIATE_TEST_SUITE_P(EachFault, Convergence, ::testing::ValuesIn(RepairableFaults()),
                         [](const ::testing::TestParamInfo<TFault>& info) {
                             std::string name = FaultInfo(info.param).Name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---------------------------------------------------------------------------------------------------
// The backup before a repair run, and the way back

class Backups : public DemoInstallation {};

TEST_F(Backups, TheLogSaysWhereEachDatabaseWasBackedUp) {
    MakeDemo(ParseFaultList("bad-checksum"));
    TCommandRun repair = Check(wdRepairNOptimize);
    const std::vector<std::string> lines = Masked(repair.Out);
    for (const std::string database : {"Jobs", "Library"}) {
        std::string archive =
            RepairBackupsFolder(GetSettingsFolder()) + "/Repair Backup " + database + " <stamp>.zip";
        ReplaceAll(archive, IncludeTrailingPathDelimiter(Dir / "demo"), "<demo>/");
        // Right below the database's banner, before its first stage.
        const auto banner = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Check of " + database + " Database (") != std::string::npos;
        });
        ASSERT_LT(banner + 1, lines.end()) << database;
        EXPECT_EQ((banner + 1)->substr(4),
                  "   Backup of " + database + " database saved to <" + archive + ">");
        EXPECT_NE((banner + 2)->find(PhysicalCheckHeading), std::string::npos) << *(banner + 2);
    }
}

TEST_F(Backups, RestoreAfterARepairGivesBackTheFilesAsTheyWere) {
    MakeDemo(ParseFaultList("bad-checksum,duplicate-id,orphan-items,missing-section"));
    const TFiles jobsBefore = TableFiles(Layout.JobsFolder);
    const TFiles libraryBefore = TableFiles(Layout.LibraryFolder);
    TCommandRun repair = Check(wdRepairNOptimize);
    ASSERT_EQ(repair.ExitCode, ExitErrorsRepaired) << repair.Err;
    ASSERT_NE(TableFiles(Layout.JobsFolder), jobsBefore);

    for (const char* database : {"Jobs", "Library"}) {
        TRestoreOptions options;
        options.Archive = Backup(database);
        options.Yes = true;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunRestoreCommand(
                      options,
                      [&](const std::string& name) {
                          return name == "Jobs" ? Layout.JobsFolder : Layout.LibraryFolder;
                      },
                      out, err),
                  ExitNoErrors)
            << err.str();
    }
    EXPECT_EQ(TableFiles(Layout.JobsFolder), jobsBefore);
    EXPECT_EQ(TableFiles(Layout.LibraryFolder), libraryBefore);
    // And the restored databases are the damaged ones again.
    EXPECT_EQ(Check(wdCheckOnly).ExitCode, ExitErrorsRemain);
}

TEST_F(Backups, NotEnoughFreeSpaceRefusesTheRunBeforeAnyChange) {
    MakeDemo(ParseFaultList("bad-checksum,orphan-items"));
    const TFiles jobsBefore = TableFiles(Layout.JobsFolder);
    const TFiles libraryBefore = TableFiles(Layout.LibraryFolder);
    TCommandRun repair =
        Check(wdRepairNOptimize, false, [](TCheckCommandOptions&, TCheckEnvironment& environment) {
            environment.Services.RepairBackups = [] {
                TRepairBackups backups;
                backups.Folder = RepairBackupsFolder(GetSettingsFolder());
                backups.FreeSpace = [](const std::string&) { return uintmax_t{100000}; };
                return backups;
            };
        });
    EXPECT_EQ(repair.ExitCode, ExitOperationalError);
    EXPECT_NE(repair.Err.find("Not enough free space for the backup before the repair"), std::string::npos)
        << repair.Err;
    EXPECT_EQ(repair.SavedLog, "");
    EXPECT_EQ(TableFiles(Layout.JobsFolder), jobsBefore);
    EXPECT_EQ(TableFiles(Layout.LibraryFolder), libraryBefore);
    EXPECT_EQ(ListFiles(RepairBackupsFolder(GetSettingsFolder()), "*"), std::vector<std::string>{});
}

TEST_F(Backups, NoBackupForOneRunOrOffInTheSettings) {
    MakeDemo(ParseFaultList("bad-checksum"));
    TCommandRun skipped =
        Check(wdRepairNOptimize, false,
              [](TCheckCommandOptions& options, TCheckEnvironment&) { options.Run.Backup = false; });
    EXPECT_EQ(skipped.ExitCode, ExitErrorsRepaired) << skipped.Err;
    EXPECT_EQ(skipped.Out.find("Backup of "), std::string::npos);
    EXPECT_EQ(ListFiles(RepairBackupsFolder(GetSettingsFolder()), "*.zip"), std::vector<std::string>{});

    // The settings file also names the database folders: the setting is added to it.
    const std::string settings = IncludeTrailingPathDelimiter(GetSettingsFolder()) + "Crvnt.INI";
    const std::string before = ReadFile(settings);
    std::ofstream(settings, std::ios::app) << "\n[CheckAndRepair]\nKeepRepairBackups=0\n";
    TCommandRun off = Check(wdRepairNOptimize);
    EXPECT_EQ(off.ExitCode, ExitNoErrors) << off.Err;
    EXPECT_EQ(off.Out.find("Backup of "), std::string::npos);
    EXPECT_EQ(ListFiles(RepairBackupsFolder(GetSettingsFolder()), "*.zip"), std::vector<std::string>{});

    // Check-only and optimize runs change no record and make no backup.
    std::ofstream(settings, std::ios::trunc) << before;
    Check(wdCheckNOptimize);
    EXPECT_EQ(ListFiles(RepairBackupsFolder(GetSettingsFolder()), "*.zip"), std::vector<std::string>{});
}

TEST_F(EndToEnd, ReconstructionRepairsMissingAndBrokenIndexFiles) {
    // The two index faults that only a repair with "Reconstruct Index Files" fixes.
    MakeDemo(ParseFaultList("index-missing,index-keysize"));
    TCommandRun before = Check(wdCheckOnly);
    EXPECT_EQ(before.ExitCode, ExitErrorsRemain) << before.Out;

    // Each index file is replaced by its blank copy before the repair looks at it, and a forced
    // rebuild reports nothing: the run finds no error to log.
    TCommandRun repair = Check(wdRepairNOptimize, true);
    EXPECT_EQ(repair.ExitCode, ExitNoErrors) << repair.Out << repair.Err;
    EXPECT_NE(repair.Err.find("\nAny errors were repaired, none remain.\n"), std::string::npos) << repair.Err;
    EXPECT_NE(repair.Out.find("Repairing and Reconstructing Index of table <Jobs>"), std::string::npos);
    EXPECT_EQ(repair.Out.find("Repairing table <"), std::string::npos);

    TCommandRun after = Check(wdCheckOnly);
    EXPECT_EQ(after.ExitCode, ExitNoErrors) << after.Out;
}

// The tool starts on a damaged lock/test table: a verifying run reports the damage and stops that
// database after its physical stage, a repair run repairs it, and a check afterwards is clean.
TEST_F(EndToEnd, ADamagedStartUpTableStartsRepairsAndThenChecksClean) {
    const struct {
        const char* Name;
        std::function<void(const TDemoInstallation&)> Damage;
        bool LibraryDamaged;
    } cases[] = {
        {"Jobs index file cut to 100 bytes",
         [](const TDemoInstallation& l) { std::filesystem::resize_file(l.JobsFolder + "/Jobs.idx", 100); },
         false},
        {"Sections data header with a wrong record count",
         [](const TDemoInstallation& l) {
             test::PatchValue<int32_t>(l.LibraryFolder + "/Sections.dat", 29, 99);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (bool checkFirst : {true, false}) {
            ClockScope.reset();
            Paths.reset();
            std::filesystem::remove_all(Dir / "demo");
            MakeDemo(TFaultSet{});
            c.Damage(Layout);
            // The warning of start-up is a line of the run's log, not a message on standard error.
            const std::string warning = std::string("Table <") + (c.LibraryDamaged ? "Sections" : "Jobs") +
                                        "> found damaged at start-up and left as it is: Engine Error # ";
            if (checkFirst) {
                TCommandRun check = Check(wdCheckOnly);
                EXPECT_EQ(check.ExitCode, ExitErrorsRemain) << check.Err;
                EXPECT_NE(check.Out.find(warning), std::string::npos) << check.Out;
                EXPECT_EQ(check.Err.find("damaged"), std::string::npos) << check.Err;
                // Only the damaged database stops after its physical stage.
                EXPECT_NE(check.Out.find(PhysicalCheckFailedLine), std::string::npos) << check.Out;
                const size_t library = check.Out.find("Check of Library Database");
                const size_t failed = check.Out.find(PhysicalCheckFailedLine);
                EXPECT_EQ(failed > library, c.LibraryDamaged) << check.Out;
                EXPECT_EQ(check.Out.find(PhysicalCheckFailedLine, failed + 1), std::string::npos)
                    << check.Out;
            }
            // The repair says what it repaired: the damage start-up found is no clean table.
            TCommandRun repair = Check(wdRepairNOptimize);
            EXPECT_EQ(repair.ExitCode, ExitErrorsRepaired) << repair.Out << repair.Err;
            EXPECT_NE(repair.Out.find(warning), std::string::npos) << repair.Out;
            EXPECT_NE(repair.Err.find("\nAny errors were repaired, none remain.\n"), std::string::npos)
                << repair.Out << repair.Err;
            TCommandRun after = Check(wdCheckOnly);
            EXPECT_EQ(after.ExitCode, ExitNoErrors) << after.Out << after.Err;
        }
    }
}

TEST_F(EndToEnd, MissingDatabaseFolderEndsStartUp) {
    MakeDemo(TFaultSet{});
    std::filesystem::remove_all(Layout.LibraryFolder);
    TCommandRun run = Check(wdCheckOnly);
    EXPECT_EQ(run.ExitCode, ExitOperationalError);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "Corvanta Single-User: Library database folder <" +
                           ExcludeTrailingPathDelimiter(Layout.LibraryFolder) + "> does not exist.\n");
}

// The program itself, as a process, on the demo installation: returns the exit code, with standard
// output and error in output (nothing when the program is not built beside the tests).
std::optional<int> RunProgram(const TDemoInstallation& layout, const std::string& arguments,
                              const std::string& outFile, std::string& output) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path program = self.parent_path().parent_path() / "app" / "crvnt_dbrepair5";
    if (ec || !std::filesystem::exists(program))
        return std::nullopt;
    const std::string command = "XDG_DATA_HOME='" + layout.UserAppData + "' CRVNT_COMMON_APPDATA='" +
                                layout.CommonAppData + "' CRVNT_INSTALLATION=single '" + program.string() +
                                "' " + arguments + " </dev/null >'" + outFile + "' 2>&1";
    const int status = std::system(command.c_str());
    output = ReadFile(outFile);
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Start-up binds the databases, the run ends with exit code 4 and the finalisation closes the
// databases at exit without crashing.
TEST_F(EndToEnd, ProgramChecksTheDemoAndExitsWithItsCode) {
    MakeDemo(ParseFaultList("bad-checksum"));
    std::string output;
    const std::optional<int> code =
        RunProgram(Layout, "check --databases jobs --yes", Dir / "out.txt", output);
    if (!code)
        GTEST_SKIP() << "the program is not built beside the tests";
    EXPECT_EQ(*code, ExitErrorsRemain) << output;
    EXPECT_NE(output.find("Checksum for physical record # 1"), std::string::npos) << output;
}

// --no-backup skips the backup of one run; the next repair makes one, and restore puts it back once
// confirmed.
TEST_F(EndToEnd, ProgramBacksUpUnlessToldNotToAndRestores) {
    MakeDemo(ParseFaultList("bad-checksum"));
    const std::string out = Dir / "out.txt";
    std::string output;
    const std::optional<int> skipped =
        RunProgram(Layout, "check --databases jobs --mode repair --no-backup --yes", out, output);
    if (!skipped)
        GTEST_SKIP() << "the program is not built beside the tests";
    EXPECT_EQ(*skipped, ExitErrorsRepaired) << output;
    EXPECT_EQ(output.find("Backup of "), std::string::npos) << output;
    EXPECT_EQ(Backup("Jobs"), "");

    const TFiles repaired = TableFiles(Layout.JobsFolder);
    EXPECT_EQ(RunProgram(Layout, "check --databases jobs --mode repair --yes", out, output), ExitNoErrors)
        << output;
    const std::string archive = Backup("Jobs");
    ASSERT_NE(archive, "");
    EXPECT_EQ(Backup("Library"), "");
    EXPECT_EQ(RunProgram(Layout, "restore '" + archive + "'", out, output), ExitUsageError) << output;
    EXPECT_EQ(RunProgram(Layout, "restore '" + archive + "' --yes", out, output), ExitNoErrors) << output;
    EXPECT_EQ(TableFiles(Layout.JobsFolder), repaired);
}

// ---------------------------------------------------------------------------------------------------
// The run core over demo databases

class RunOverDemo : public DemoInstallation, private ICheckLogListener {
protected:
    TCheckLog Log;
    TRepairLogs RepairLogs;
    TFakeFrontEnd FrontEnd;
    TFakeMessages Messages;
    std::unique_ptr<TEngineRunTables> Tables;
    std::unique_ptr<TCheckRun> Run;
    // Called for every line as it is added (the lock tables' state can be looked at there).
    std::function<void(const TLogLine&)> OnLine;

    void StartUp(const TFaultSet& faults) {
        MakeDemo(faults);
        InitializeProgram();
        Tables = std::make_unique<TEngineRunTables>();
        RepairLogs.Activate(GetSettingsFolder(), Messages);
        Log.AddListener(this);
    }
    void TearDown() override {
        Log.RemoveListener(this);
        Run.reset();
        Tables.reset();
        DemoInstallation::TearDown();
    }
    void LogLineAdded(size_t, const TLogLine& line) override {
        if (OnLine)
            OnLine(line);
    }
    void LogCleared() override {}

    const TRunOutcome& Start(TWhatToCheck what, TWhatToDo mode, bool reconstruct = false) {
        Run = std::make_unique<TCheckRun>(Log, RepairLogs, FrontEnd, Messages, *Tables, DefaultCheckStages(),
                                          DefaultRunServices());
        Run->Options = {what, mode, reconstruct};
        Run->StartCheck();
        return Run->Outcome();
    }

    std::vector<std::string> Texts(int kind = -1) const {
        std::vector<std::string> texts;
        for (const TLogLine& line : Log.Lines())
            if (kind < 0 || line.Kind() == kind)
                texts.push_back(line.Text);
        return texts;
    }
    bool Logged(const std::string& text) const {
        std::vector<std::string> texts = Texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    size_t IndexOf(const std::string& text) const {
        std::vector<std::string> texts = Texts();
        return static_cast<size_t>(std::find(texts.begin(), texts.end(), text) - texts.begin());
    }
    std::vector<std::string> Backups(const std::string& folder) const {
        std::vector<std::string> names;
        for (const std::string& name : ListFiles(folder, "*.??K"))
            if (name != "engine.lck")
                names.push_back(name);
        return names;
    }
};

struct TModeCase {
    const char* Name;
    TWhatToDo Mode;
    bool Optimizes;
    const char* TableLine;
    const char* Summary;
};

void PrintTo(const TModeCase& c, std::ostream* out) {
    *out << c.Name;
}

class RunModes : public RunOverDemo, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(RunModes, EveryTableIsProcessedAsTheModeSays) {
    const TModeCase& c = GetParam();
    StartUp(TFaultSet{});
    const TRunOutcome& outcome = Start(wcJobsAndLibrary, c.Mode);
    EXPECT_EQ(outcome.Summary, c.Summary);
    EXPECT_TRUE(outcome.Clean);
    for (const std::string table : {"Jobs", "Users", "Sections", "ItemCats"}) {
        EXPECT_TRUE(Logged(std::string(c.TableLine) + " <" + table + ">")) << table;
        EXPECT_EQ(Logged("Optimizing table <" + table + ">"), c.Optimizes) << table;
    }
    std::vector<std::string> plain = Texts(lkPlain);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "Cleaning up"), c.Optimizes ? 2 : 0);
    EXPECT_TRUE(Logged("Checking Job Folders structure"));
    EXPECT_TRUE(Logged("Checking for Orphan Item Resource Records"));
    EXPECT_EQ(Messages.Messages().back().Text, c.Summary);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModes,
                         ::testing::Values(TModeCase{.Name = "CheckOnly",
                                                     .Mode = wdCheckOnly,
                                                     .Optimizes = false,
                                                     .TableLine = "Verifying table",
                                                     .Summary = "No errors were detected."},
                                           TModeCase{.Name = "CheckAndOptimize",
                                                     .Mode = wdCheckNOptimize,
                                                     .Optimizes = true,
                                                     .TableLine = "Verifying table",
                                                     .Summary = "No errors were detected."},
                                           TModeCase{.Name = "RepairAndOptimize",
                                                     .Mode = wdRepairNOptimize,
                                                     .Optimizes = true,
                                                     .TableLine = "Repairing table",
                                                     .Summary = "Any errors were repaired, none remain."}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RunOverDemo, JobsOnlyHasNoSeparatorAndLeavesTheLibraryUnlocked) {
    StartUp(TFaultSet{});
    bool libraryLocked = false;
    OnLine = [&](const TLogLine&) { libraryLocked = libraryLocked || Tables->tblLibSections.Active(); };
    Start(wcJobsOnly, wdCheckOnly);
    std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ""), 0);
    EXPECT_EQ(Texts(lkDatabase).size(), 2u);
    EXPECT_FALSE(Logged("Verifying table <Sections>"));
    EXPECT_FALSE(libraryLocked);
}

TEST_F(RunOverDemo, BothDatabasesArePartedByExactlyOneEmptyLine) {
    StartUp(TFaultSet{});
    Start(wcJobsAndLibrary, wdCheckOnly);
    std::vector<TLogLine> lines = Log.Lines();
    std::vector<std::string> texts = Texts();
    ASSERT_EQ(std::count(texts.begin(), texts.end(), ""), 1);
    size_t empty = IndexOf("");
    ASSERT_GT(empty, 0u);
    EXPECT_EQ(lines[empty - 1].Kind(), lkDatabase);
    EXPECT_EQ(lines[empty - 1].Text.rfind("Check of Jobs Database Finished ", 0), 0u);
    EXPECT_EQ(lines[empty].Kind(), lkPlain);
    EXPECT_EQ(lines[empty].Level(), 0);
    EXPECT_EQ(lines[empty + 1].Text.rfind("Check of Library Database (", 0), 0u);
}

TEST_F(RunOverDemo, LockTableIsReleasedOnlyWhileItsOwnTableIsProcessed) {
    StartUp(TFaultSet{});
    std::vector<std::string> states;
    OnLine = [&](const TLogLine& line) {
        if (line.Text.rfind("Optimizing table <", 0) == 0)
            states.push_back(line.Text + (Tables->tblJobs.Active() ? " J" : " -") +
                             (Tables->tblLibSections.Active() ? "L" : "-"));
    };
    Start(wcJobsAndLibrary, wdCheckNOptimize);
    ASSERT_EQ(states.size(), 28u);
    EXPECT_EQ(states[0], "Optimizing table <Jobs> -L");
    EXPECT_EQ(states[1], "Optimizing table <Items> JL");
    EXPECT_EQ(states[11], "Optimizing table <Users> JL");
    EXPECT_EQ(states[12], "Optimizing table <Sections> J-");
    EXPECT_EQ(states[13], "Optimizing table <Material> JL");
    // Both locks are held through the logical checks and given up at the end of the run.
    EXPECT_FALSE(Tables->tblJobs.Active());
    EXPECT_FALSE(Tables->tblLibSections.Active());
}

// A database counts as locked exclusively (its shared cursors skip looking for other programs'
// changes) exactly while the run holds its lock table open.
TEST_F(RunOverDemo, DatabasesCountAsLockedExactlyWhileTheirLockTableIsHeld) {
    StartUp(TFaultSet{});
    auto locked = [](const char* database) {
        TEngineDatabase* db = TTableEngine::Instance().DefaultSession().FindDatabase(database);
        return db != nullptr && db->ExclusiveLockNumber() != 0;
    };
    int lines = 0;
    int mismatches = 0;
    int checkedWhileLocked = 0;
    OnLine = [&](const TLogLine& line) {
        ++lines;
        if (locked(CheckDatabaseName(cdJobs)) != Tables->tblJobs.Active() ||
            locked(CheckDatabaseName(cdLibrary)) != Tables->tblLibSections.Active())
            ++mismatches;
        if (line.Kind() == lkHeading && line.Text.rfind("Checking", 0) == 0 &&
            locked(CheckDatabaseName(cdJobs)))
            ++checkedWhileLocked;
    };
    Start(wcJobsAndLibrary, wdCheckNOptimize);
    EXPECT_GT(lines, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(checkedWhileLocked, 0);
    EXPECT_FALSE(locked(CheckDatabaseName(cdJobs)));
    EXPECT_FALSE(locked(CheckDatabaseName(cdLibrary)));
}

TEST_F(RunOverDemo, StopDuringTheThirdJobsTable) {
    StartUp(TFaultSet{});
    OnLine = [&](const TLogLine& line) {
        if (line.Text == "Verifying table <Material>")
            Run->StopCheck();
    };
    const TRunOutcome& outcome = Start(wcJobsAndLibrary, wdCheckNOptimize);
    // The third table is verified but not optimized, the rest is skipped, and the clean-up still runs.
    EXPECT_TRUE(Logged("Verifying table <Material>"));
    EXPECT_FALSE(Logged("Optimizing table <Material>"));
    EXPECT_FALSE(Logged("Verifying table <Labour>"));
    size_t cleaning = IndexOf("Cleaning up");
    EXPECT_EQ(cleaning, IndexOf("Verifying table <Material>") + 1);
    EXPECT_EQ(Texts(lkDatabase)[1].rfind("Check of Jobs Database Aborted ", 0), 0u);
    // The Library part still logs its banners and headings; its stages stop at once.
    EXPECT_EQ(Texts(lkDatabase)[2].rfind("Check of Library Database (", 0), 0u);
    EXPECT_EQ(Texts(lkDatabase)[3].rfind("Check of Library Database Aborted ", 0), 0u);
    EXPECT_FALSE(Logged("Verifying table <Sections>"));
    EXPECT_TRUE(outcome.Stopped);
    EXPECT_EQ(Messages.Messages().back().Text, "No errors were detected.");
}

TEST_F(RunOverDemo, FailedPhysicalStageBlocksOnlyThatDatabasesLogicalChecks) {
    StartUp(ParseFaultList("bad-checksum"));
    const TRunOutcome& outcome = Start(wcJobsAndLibrary, wdCheckNOptimize);
    EXPECT_TRUE(Logged("Errors were detected during Physical Integrity Check - Cannot proceed further"));
    EXPECT_FALSE(Logged("Checking Job Folders structure"));
    // Jobs' Material failed and was not optimized; the first "Optimizing table <Material>" is the
    // Library's, after the separator.
    EXPECT_GT(IndexOf("Optimizing table <Material>"), IndexOf(""));
    EXPECT_TRUE(Logged("Optimizing table <Labour>"));
    EXPECT_TRUE(Logged("Checking for Records not in any Section"));
    EXPECT_FALSE(outcome.Clean);
    EXPECT_EQ(outcome.Summary, "Errors were detected.");
}

TEST_F(RunOverDemo, ReconstructionWithoutTheZipLogsExactlyTwoErrorsForThatDatabase) {
    StartUp(TFaultSet{});
    const std::string zip = Layout.DBZipsFolder + "BlankJobs.zip";
    std::filesystem::remove(zip);
    const auto stamp = std::filesystem::last_write_time(Layout.JobsFolder + "Items.dat");
    Start(wcJobsAndLibrary, wdRepairNOptimize, true);
    std::vector<TLogLine> lines = Log.Lines();
    ASSERT_GE(lines.size(), 6u);
    // The repair run's backup comes first, then the stage.
    EXPECT_EQ(lines[1].Text.rfind("Backup of Jobs database saved to <", 0), 0u);
    EXPECT_EQ(lines[2].Text, PhysicalCheckHeading);
    EXPECT_EQ(lines[3].Kind(), lkError);
    EXPECT_EQ(lines[3].Level(), 2);
    EXPECT_EQ(lines[3].Text, "The ZIP file containing blank database files <" + zip + "> does not exist");
    EXPECT_EQ(lines[4].Kind(), lkError);
    EXPECT_EQ(lines[4].Text, "Errors were detected during Physical Integrity Check - Cannot proceed further");
    EXPECT_EQ(lines[5].Text.rfind("Check of Jobs Database Finished ", 0), 0u);
    EXPECT_EQ(std::filesystem::last_write_time(Layout.JobsFolder + "Items.dat"), stamp);
    // The Library database has its zip and is reconstructed.
    EXPECT_TRUE(Logged("Repairing and Reconstructing Index of table <Sections>"));
    EXPECT_EQ(Run->Outcome().Summary, "Errors remain unrepaired.");
}

TEST_F(RunOverDemo, ZipWithoutATablesIndexFailsThatTableOnly) {
    StartUp(TFaultSet{});
    const std::string zip = Layout.DBZipsFolder + "BlankLibrary.zip";
    int error = 0;
    zip_t* archive = zip_open(zip.c_str(), 0, &error);
    ASSERT_NE(archive, nullptr);
    zip_int64_t index = zip_name_locate(archive, "Supplier.IDX", ZIP_FL_NOCASE);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(index)), 0);
    ASSERT_EQ(zip_close(archive), 0);

    Start(wcLibraryOnly, wdRepairNOptimize, true);
    EXPECT_EQ(
        Texts(lkException),
        (std::vector<std::string>{"Index file Supplier.IDX is not present in blank DB ZIP <" + zip + ">"}));
    size_t failed = IndexOf("Repairing and Reconstructing Index of table <Supplier>");
    EXPECT_EQ(Log.Line(failed + 1).Kind(), lkException);
    EXPECT_EQ(Log.Line(failed + 1).Level(), 3);
    EXPECT_FALSE(Logged("Optimizing table <Supplier>"));
    EXPECT_TRUE(Logged("Optimizing table <Items>"));
    EXPECT_TRUE(Logged("Errors were detected during Physical Integrity Check - Cannot proceed further"));
    EXPECT_EQ(Run->Outcome().Summary, "Errors remain unrepaired.");
}

TEST_F(RunOverDemo, BackupsAreDeletedExceptInCheckOnly) {
    StartUp(TFaultSet{});
    std::ofstream(Layout.JobsFolder + "Jobs.dbk") << "an old backup";
    std::ofstream(Layout.LibraryFolder + "Notes.TXK") << "any three-letter K extension";
    Start(wcJobsAndLibrary, wdCheckOnly);
    EXPECT_EQ(Backups(Layout.JobsFolder), std::vector<std::string>{"Jobs.dbk"});
    EXPECT_EQ(Backups(Layout.LibraryFolder), std::vector<std::string>{"Notes.TXK"});

    Start(wcJobsAndLibrary, wdCheckNOptimize);
    EXPECT_EQ(Backups(Layout.JobsFolder), std::vector<std::string>{});
    EXPECT_EQ(Backups(Layout.LibraryFolder), std::vector<std::string>{});
    // The database lock file is not a backup.
    EXPECT_TRUE(FileExists(Layout.JobsFolder + "engine.lck"));
}

} // namespace
} // namespace crvnt

// The command line: `check` against fake tables and stages (log lines on standard output, JSON, exit
// codes, confirmation, SIGINT), and the top-level parser (version, usage errors, the window runner).

#include "app/cli/CheckCommand.h"
#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleFrontEnd.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>

namespace crvnt {
namespace {

using apptest::TFakeTables;
using apptest::TTempFolder;

class CheckCommandTest : public ::testing::Test {
protected:
    TTempFolder Dir;
    std::ostringstream Out, Err;
    TFakeTables* Tables = nullptr; // owned by the run
    uint16_t JobsLockFailure = 0;
    bool StartupFails = false;
    std::function<bool(TCheckContext&, TCheckDatabase)> Physical = [](TCheckContext& run, TCheckDatabase) {
        run.AddLogLine(run.FCurrentLevel, lkHeading, "Physical Data Integrity Check");
        return true;
    };
    TLogicalCheck Check = [](TCheckContext& run, bool&) {
        run.AddLogLine(run.FCurrentLevel, lkHeading, "check");
    };

    TCheckEnvironment Environment() {
        TCheckEnvironment env;
        env.Startup = [this] {
            if (StartupFails)
                throw std::runtime_error(
                    "Corvanta Single-User: Jobs database folder </x/Jobs/> does not exist.");
        };
        env.SettingsFolder = [this] { return Dir.Path(); };
        env.MakeTables = [this]() -> std::unique_ptr<IRunTables> {
            auto tables = std::make_unique<TFakeTables>();
            tables->FailCode[cdJobs] = JobsLockFailure;
            Tables = tables.get();
            return tables;
        };
        env.Stages.PerformPhysicalDBCheck = [this](TCheckContext& run, TCheckDatabase db,
                                                   const std::string&) { return Physical(run, db); };
        for (TLogicalCheck* check : apptest::LogicalChecks(env.Stages))
            *check = Check;
        env.Services.DatabaseFolder = [](TCheckDatabase db) { return db == cdJobs ? "/j/" : "/l/"; };
        env.Services.NowText = [] { return "T"; };
        env.Services.TimeStamp = [] { return "20240505 101010"; };
        return env;
    }

    int Run(TCheckCommandOptions options) { return RunCheckCommand(options, Environment(), Out, Err); }

    static TCheckCommandOptions Options(TWhatToCheck what, TWhatToDo mode, bool yes = true) {
        TCheckCommandOptions options;
        options.Run.WhatToCheck = what;
        options.Run.WhatToDo = mode;
        options.Yes = yes;
        return options;
    }
};

TEST_F(CheckCommandTest, PrintsLogLinesInTheSavedFormatAsUtf8AndSavesTheLog) {
    Check = [](TCheckContext& run, bool&) { run.AddLogLine(run.FCurrentLevel + 1, lkWarning, "Caf\xE9"); };
    EXPECT_EQ(Run(Options(wcLibraryOnly, wdCheckOnly)), ExitNoErrors);
    std::string out = Out.str();
    EXPECT_EQ(out.rfind("0001 Check of Library Database (/l/) Started T\n", 0), 0u) << out;
    EXPECT_NE(out.find("0002   Physical Data Integrity Check\n"), std::string::npos);
    EXPECT_NE(out.find("0003     Caf\xC3\xA9\n"), std::string::npos); // UTF-8 on the terminal
    EXPECT_NE(Err.str().find("No errors were detected."), std::string::npos);

    std::string saved = Dir / "Repair Logs/Repair Log 20240505 101010.log";
    std::string file = apptest::ReadFile(saved);
    EXPECT_NE(file.find("0003     Caf\xE9\r\n"), std::string::npos); // Windows-1252 with CR LF on disk
    EXPECT_NE(Err.str().find("Log saved to " + saved), std::string::npos);
}

TEST_F(CheckCommandTest, WithoutYesTheStartIsRefusedAndNothingIsLocked) {
    EXPECT_EQ(Run(Options(wcJobsAndLibrary, wdRepairNOptimize, false)), ExitUsageError);
    EXPECT_NE(Err.str().find("Start check?"), std::string::npos);
    EXPECT_EQ(Out.str(), "");
    EXPECT_EQ(Tables, nullptr);
}

TEST_F(CheckCommandTest, ExitCodesFollowTheOutcome) {
    // Errors left in check mode: 4.
    Physical = [](TCheckContext&, TCheckDatabase) { return false; };
    EXPECT_EQ(Run(Options(wcJobsOnly, wdCheckNOptimize)), ExitErrorsRemain);

    // Repair mode: findings that were repaired give 1, a clean database 0.
    Physical = [](TCheckContext& run, TCheckDatabase) {
        run.AddLogLine(run.FCurrentLevel + 1, lkError, "Record 3 checksum wrong, error fixed");
        return true;
    };
    EXPECT_EQ(Run(Options(wcJobsOnly, wdRepairNOptimize)), ExitErrorsRepaired);
    Physical = [](TCheckContext&, TCheckDatabase) { return true; };
    EXPECT_EQ(Run(Options(wcJobsOnly, wdRepairNOptimize)), ExitNoErrors);

    // Warnings never count.
    Check = [](TCheckContext& run, bool&) { run.AddLogLine(run.FCurrentLevel, lkWarning, "odd"); };
    EXPECT_EQ(Run(Options(wcJobsOnly, wdRepairNOptimize)), ExitNoErrors);
}

TEST(CheckExitCode, CombinesOutcomeAndStop) {
    TRunOutcome outcome;
    EXPECT_EQ(CheckExitCode(outcome), ExitOperationalError); // not completed
    outcome.Completed = true;
    EXPECT_EQ(CheckExitCode(outcome), 0);
    outcome.Stopped = true;
    EXPECT_EQ(CheckExitCode(outcome), 32);
    outcome.Clean = false;
    EXPECT_EQ(CheckExitCode(outcome), 36);
    outcome.Stopped = false;
    outcome.Repairing = true;
    EXPECT_EQ(CheckExitCode(outcome), 4);
    outcome.Clean = true;
    outcome.RepairedLines = 2;
    EXPECT_EQ(CheckExitCode(outcome), 1);
}

TEST_F(CheckCommandTest, LockRefusedAndStartUpFailureAreOperationalErrors) {
    JobsLockFailure = ERR_ACCESS_DENIED;
    EXPECT_EQ(Run(Options(wcJobsAndLibrary, wdCheckOnly)), ExitOperationalError);
    EXPECT_NE(Err.str().find("Unable to lock the Jobs database for exclusive access.\nPlease ensure"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(Out.str(), "");

    StartupFails = true;
    Err.str("");
    EXPECT_EQ(Run(Options(wcJobsAndLibrary, wdCheckOnly)), ExitOperationalError);
    EXPECT_NE(Err.str().find("Jobs database folder </x/Jobs/> does not exist."), std::string::npos);
}

TEST_F(CheckCommandTest, ReconstructNeedsRepairMode) {
    TCheckCommandOptions options = Options(wcJobsAndLibrary, wdCheckNOptimize);
    options.Run.ReconstructIndexes = true;
    EXPECT_EQ(Run(options), ExitUsageError);
    EXPECT_NE(Err.str().find("--reconstruct-indexes"), std::string::npos);
}

TEST_F(CheckCommandTest, JsonReplacesTheLogLinesWithOneDocument) {
    Check = [](TCheckContext& run, bool& errorsRemain) {
        if (run.CurrentDatabase == cdLibrary) {
            run.AddLogLine(run.FCurrentLevel, lkError, "Supplier <A\xE9> has no type");
            errorsRemain = true;
        }
    };
    TCheckCommandOptions options = Options(wcJobsAndLibrary, wdCheckOnly);
    options.Json = true;
    EXPECT_EQ(Run(options), ExitErrorsRemain);
    nlohmann::json doc = nlohmann::json::parse(Out.str());
    EXPECT_EQ(doc["summary"], "Errors were detected.");
    EXPECT_EQ(doc["exitCode"], 4);
    EXPECT_EQ(doc["mode"], "check");
    EXPECT_EQ(doc["databases"], "both");
    EXPECT_EQ(doc["results"].size(), 2u);
    EXPECT_EQ(doc["results"][0]["name"], "Jobs");
    EXPECT_EQ(doc["results"][0]["errorsRemain"], false);
    EXPECT_EQ(doc["results"][1]["errorsRemain"], true);
    EXPECT_EQ(doc["counts"]["errors"], 4); // one per Library check and the database line
    EXPECT_EQ(doc["logFile"], Dir / "Repair Logs/Repair Log 20240505 101010.log");
    const auto& log = doc["log"];
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["number"], 1);
    EXPECT_EQ(log[0]["kind"], "database");
    bool found = false;
    for (const auto& line : log)
        if (line["text"] == "Supplier <A\xC3\xA9> has no type") {
            found = true;
            EXPECT_EQ(line["kind"], "error");
            EXPECT_EQ(line["level"], 1);
        }
    EXPECT_TRUE(found);
}

TEST_F(CheckCommandTest, SigintStopsTheRunAtItsNextPoll) {
    int jobsChecksRun = 0;
    Physical = [](TCheckContext& run, TCheckDatabase db) {
        if (db == cdJobs)
            std::raise(SIGINT); // as if the user pressed Ctrl+C during the physical stage
        return !run.StopRequested() || db == cdJobs;
    };
    Check = [&](TCheckContext& run, bool&) {
        if (run.CurrentDatabase == cdJobs && !run.StopRequested())
            ++jobsChecksRun;
    };
    EXPECT_EQ(Run(Options(wcJobsAndLibrary, wdCheckOnly)), ExitStopped | ExitErrorsRemain);
    EXPECT_EQ(jobsChecksRun, 0);
    EXPECT_NE(Out.str().find("Check of Jobs Database Aborted T"), std::string::npos);
    EXPECT_NE(Out.str().find("Check of Library Database Aborted T"), std::string::npos);
    EXPECT_NE(Err.str().find("Stop requested: the check ends at its next safe point (no table operation is "
                             "interrupted).\nPress Ctrl-C again to stop at once.\n"),
              std::string::npos);
    // The handler is gone afterwards.
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(CheckCommandTest, ASecondSigintEndsTheProcessAtOnceAfterSayingSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Physical = [](TCheckContext& run, TCheckDatabase) {
        std::raise(SIGINT);
        std::raise(SIGINT);
        run.AddLogLine(0, lkPlain, "still running");
        return true;
    };
    EXPECT_EXIT(Run(Options(wcJobsOnly, wdCheckOnly)), ::testing::ExitedWithCode(ExitStopped),
                "Second Ctrl-C: stopping at once");
}

// On a terminal the start question is asked and answered there; y or yes (any case) starts the run.
TEST_F(CheckCommandTest, OnATerminalTheStartIsAskedAsYesOrNo) {
    struct TCase {
        const char* Typed;
        int ExitCode;
    };
    for (const TCase& c :
         {TCase{"y\n", ExitNoErrors}, TCase{" YES \n", ExitNoErrors}, TCase{"\n", ExitUsageError},
          TCase{"n\n", ExitUsageError}, TCase{"yes please\n", ExitUsageError}, TCase{"", ExitUsageError}}) {
        std::istringstream typed(c.Typed);
        TCheckEnvironment env = Environment();
        env.TerminalIn = &typed;
        Out.str("");
        Err.str("");
        EXPECT_EQ(RunCheckCommand(Options(wcJobsOnly, wdCheckOnly, false), std::move(env), Out, Err),
                  c.ExitCode)
            << c.Typed;
        const std::string err = Err.str();
        EXPECT_EQ(
            err.find("IMPORTANT: The check requires that the program has exclusive access to the database "
                     "files.\nAll other copies of the Corvanta program must be closed.\n\nStart check? "
                     "[y/N] "),
            0u)
            << err;
        EXPECT_EQ(err.find("Click Yes"), std::string::npos);
        EXPECT_EQ(err.find("Check not started.") != std::string::npos, c.ExitCode == ExitUsageError) << err;
        EXPECT_EQ(Out.str().empty(), c.ExitCode == ExitUsageError);
    }
    // --yes answers without asking.
    std::istringstream typed("n\n");
    TCheckEnvironment env = Environment();
    env.TerminalIn = &typed;
    Err.str("");
    EXPECT_EQ(RunCheckCommand(Options(wcJobsOnly, wdCheckOnly, true), std::move(env), Out, Err),
              ExitNoErrors);
    EXPECT_EQ(Err.str().find("[y/N]"), std::string::npos);
}

TEST_F(CheckCommandTest, ALockFailureSaysWhichTableIsLockedAndWhere) {
    JobsLockFailure = 11013;
    EXPECT_EQ(Run(Options(wcJobsAndLibrary, wdCheckOnly)), ExitOperationalError);
    EXPECT_NE(Err.str().find("Unable to lock the Jobs database for exclusive access.\n"), std::string::npos);
    EXPECT_NE(Err.str().find("Table Jobs in </j> is locked: another program has it open.\n"),
              std::string::npos)
        << Err.str();
}

TEST(ConsoleFrontEnd, ProgressLinesWhenAskedForAndNothingOtherwise) {
    std::ostringstream out, err;
    TConsoleFrontEnd lines(out, err, true, TProgressOutput::Lines, nullptr);
    lines.SetStatusText("Processing Jobs Database...");
    lines.ShowProgress({true, 1, 16});
    lines.ShowStepProgress({true, "Verifying", 50, 100});
    EXPECT_EQ(lines.ProgressText(), "Processing Jobs Database... [1/16] Verifying 50%");
    EXPECT_NE(err.str().find("Processing Jobs Database... [1/16] Verifying 50%\n"), std::string::npos);
    lines.LogLineAdded(0, TLogLine{"x", PackLogLineValue(1, lkPlain)});
    EXPECT_EQ(out.str(), "0001   x\n");

    std::ostringstream out2, err2;
    TConsoleFrontEnd quiet(out2, err2, false, TProgressOutput::None, nullptr);
    quiet.SetStatusText("Processing Jobs Database...");
    quiet.LogLineAdded(0, TLogLine{"x", 0});
    EXPECT_EQ(err2.str(), "");
    EXPECT_EQ(out2.str(), "");
}

TEST(CommandLine, VersionHelpUsageErrorsAndTheWindow) {
    auto run = [](std::vector<std::string> args, const TWindowRunner& window,
                  std::string* outText = nullptr) {
        std::vector<char*> argv;
        args.insert(args.begin(), "crvnt_dbrepair5");
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::ostringstream out, err;
        int rc = RunCommandLine(static_cast<int>(args.size()), argv.data(), window, out, err);
        if (outText)
            *outText = out.str() + err.str();
        return rc;
    };
    std::string text;
    EXPECT_EQ(run({"--version"}, {}, &text), 0);
    EXPECT_EQ(text, std::string("crvnt_dbrepair5 ") + CRVNT_PROJECT_VERSION + "\n");
    EXPECT_EQ(run({"--help"}, {}, &text), 0);
    EXPECT_NE(text.find("check"), std::string::npos);
    EXPECT_EQ(run({"check", "--help"}, {}, &text), 0);
    EXPECT_NE(text.find("--reconstruct-indexes"), std::string::npos);
    EXPECT_NE(text.find("--jobs-dir"), std::string::npos);
    EXPECT_NE(text.find("--library-dir"), std::string::npos);
    // Every help screen ends with the exit codes, where the databases are found and where output goes.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--help"},
                                                                               {"check", "--help"},
                                                                               {"table", "--help"},
                                                                               {"table", "list", "--help"},
                                                                               {"table", "repair", "--help"},
                                                                               {"demo", "--help"}}) {
        EXPECT_EQ(run(args, {}, &text), 0) << args[0];
        EXPECT_NE(text.find("Exit codes:\n  0   no errors\n  1   errors were found and all were repaired\n"
                            "  4   errors remain\n  8   operational error"),
                  std::string::npos)
            << text;
        for (const char* part : {"  16  usage error", "  32  added to the code when the run was stopped",
                                 "CRVNT_INSTALLATION", "XDG_DATA_HOME", "CRVNT_COMMON_APPDATA", "Crvnt.INI",
                                 "crvnt_install.ini", "Repair Logs/", "Repair Backups/"})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
    EXPECT_EQ(run({"--no-such-option"}, {}), ExitUsageError);
    EXPECT_EQ(run({"check", "--mode", "fix"}, {}), ExitUsageError);
    EXPECT_EQ(run({"nonsense"}, {}), ExitUsageError);

    int opened = 0;
    TWindowRunner window = [&](int&, char**) {
        ++opened;
        return 0;
    };
    EXPECT_EQ(run({}, window), 0);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(run({}, {}), ExitUsageError); // no window in this build
}

} // namespace
} // namespace crvnt

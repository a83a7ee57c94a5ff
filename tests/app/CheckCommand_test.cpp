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
    std::function<void()> StartupFailure; // raises the start-up's failure when set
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
            if (StartupFailure)
                StartupFailure();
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
        // Every reading of the clock is a quarter second after the one before.
        env.Services.Clock = [tick = 0]() mutable {
            return std::chrono::system_clock::time_point(
                std::chrono::milliseconds(1714903810000 + 250 * tick++));
        };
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
    // One finding per Library check; the database's own verdict line is no finding.
    EXPECT_EQ(doc["counts"]["findings"], 3);
    EXPECT_EQ(doc["counts"]["repaired"], 0);
    EXPECT_EQ(doc["counts"]["remaining"], 3);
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

// --- the --json report ----------------------------------------------------------------------------

class CheckJsonTest : public CheckCommandTest {
protected:
    nlohmann::json RunJson(TWhatToCheck what, TWhatToDo mode, int expectedExit) {
        TCheckCommandOptions options = Options(what, mode);
        options.Json = true;
        EXPECT_EQ(Run(options), expectedExit) << Err.str();
        return nlohmann::json::parse(Out.str());
    }
    // A physical stage that takes up one table per database, as the real one reports it.
    static void ReportTable(TCheckContext& run, const std::string& name, const std::string& operation,
                            std::vector<std::string> messages = {}, int64_t findings = 0,
                            int64_t repaired = 0, const std::string& removedFile = "") {
        TTableReport report;
        report.Name = name;
        report.Operation = operation;
        report.Optimized = operation != "verify";
        report.Result = "passed";
        report.Records = 3;
        report.Start = run.Clock();
        report.End = run.Clock();
        report.Messages = std::move(messages);
        report.Findings = findings;
        report.Repaired = repaired;
        report.RemovedRecordsFile = removedFile;
        report.RemovedRecords = removedFile.empty() ? 0 : 1;
        run.ReportTable(report);
    }
    static bool IsIsoTime(const nlohmann::json& value) {
        const std::string text = value.get<std::string>();
        return text.size() == 24 && text[4] == '-' && text[10] == 'T' && text[19] == '.' &&
               text.back() == 'Z';
    }
};

TEST_F(CheckJsonTest, CleanRunReportsVersionTimesAndEveryTable) {
    Physical = [](TCheckContext& run, TCheckDatabase db) {
        run.AddLogLine(run.FCurrentLevel, lkHeading, "Physical Data Integrity Check");
        ReportTable(run, db == cdJobs ? "Jobs" : "Sections", "verify");
        return true;
    };
    nlohmann::json doc = RunJson(wcJobsAndLibrary, wdCheckOnly, ExitNoErrors);
    EXPECT_EQ(doc["version"], "5.0.0");
    EXPECT_EQ(doc["completed"], true);
    EXPECT_EQ(doc["stopped"], false);
    EXPECT_EQ(doc["counts"],
              (nlohmann::json{{"findings", 0}, {"repaired", 0}, {"remaining", 0}, {"warnings", 0}}));
    EXPECT_EQ(doc["start"], "2024-05-05T10:10:10.000Z");
    EXPECT_TRUE(IsIsoTime(doc["end"]));
    EXPECT_GT(doc["durationSeconds"].get<double>(), 0.0);
    EXPECT_EQ(doc["removedRecordsFiles"], nlohmann::json::array());
    ASSERT_EQ(doc["results"].size(), 2u);
    const nlohmann::json& jobs = doc["results"][0];
    EXPECT_EQ(jobs["completed"], true);
    EXPECT_EQ(jobs["physicalStage"], "passed");
    EXPECT_EQ(jobs["physicalPassed"], true);
    EXPECT_EQ(jobs["errorsRemain"], false);
    EXPECT_TRUE(jobs["backupArchive"].is_null());
    EXPECT_TRUE(IsIsoTime(jobs["start"]));
    EXPECT_GT(jobs["durationSeconds"].get<double>(), 0.0);
    ASSERT_EQ(jobs["tables"].size(), 1u);
    const nlohmann::json& table = jobs["tables"][0];
    EXPECT_EQ(table["name"], "Jobs");
    EXPECT_EQ(table["operation"], "verify");
    EXPECT_EQ(table["result"], "passed");
    EXPECT_EQ(table["records"], 3);
    EXPECT_DOUBLE_EQ(table["durationSeconds"].get<double>(), 0.25);
    EXPECT_EQ(table["messages"], nlohmann::json::array());
    EXPECT_TRUE(table["removedRecordsFile"].is_null());
    EXPECT_EQ(doc["results"][1]["tables"][0]["name"], "Sections");
}

TEST_F(CheckJsonTest, RepairRunCountsFindingsRepairsAndRemovedRecords) {
    Physical = [](TCheckContext& run, TCheckDatabase db) {
        run.AddLogLine(run.FCurrentLevel, lkHeading, "Physical Data Integrity Check");
        if (db == cdJobs) {
            const std::string fixed =
                "Checksum for physical record # 1 (logical record ID of 1) is invalid and "
                "the data is most likely corrupted, error fixed";
            run.AddLogLine(run.FCurrentLevel + 1, lkError, fixed);
            ReportTable(run, "Jobs", "repair", {fixed}, 1, 1, "/b/Jobs Jobs removed 20240505 101010.jsonl");
        }
        return true;
    };
    Check = [](TCheckContext& run, bool& errorsRemain) {
        if (run.CurrentDatabase != cdLibrary)
            return;
        run.AddLogLine(run.FCurrentLevel, lkHeading, "check");
        run.AddLogLine(run.FCurrentLevel + 1, lkError, "Supplier <A> has no type");
        run.AddLogLine(run.FCurrentLevel + 1, lkRepaired, "Type set");
        run.AddLogLine(run.FCurrentLevel + 1, lkError, "Supplier <B> cannot be read");
        errorsRemain = true;
    };
    nlohmann::json doc = RunJson(wcJobsAndLibrary, wdRepairNOptimize, ExitErrorsRemain);
    // Per Library check: one finding repaired, one left. The Jobs table: one finding repaired.
    EXPECT_EQ(doc["counts"]["findings"], 1 + 3 * 2);
    EXPECT_EQ(doc["counts"]["repaired"], 1 + 3);
    EXPECT_EQ(doc["counts"]["remaining"], 3);
    const nlohmann::json& jobs = doc["results"][0];
    EXPECT_EQ(jobs["counts"], (nlohmann::json{{"findings", 1}, {"repaired", 1}, {"remaining", 0}}));
    EXPECT_EQ(jobs["errorsRemain"], false);
    EXPECT_EQ(jobs["tables"][0]["operation"], "repair");
    EXPECT_EQ(jobs["tables"][0]["counts"]["repaired"], 1);
    EXPECT_EQ(jobs["removedRecordsFiles"][0], "/b/Jobs Jobs removed 20240505 101010.jsonl");
    EXPECT_EQ(doc["removedRecordsFiles"], jobs["removedRecordsFiles"]);
    EXPECT_EQ(doc["results"][1]["errorsRemain"], true);
    EXPECT_EQ(doc["repairing"], true);
}

TEST_F(CheckJsonTest, StoppedRunIsNotCompletedAndClaimsNoPhysicalPass) {
    Physical = [](TCheckContext& run, TCheckDatabase db) {
        if (db == cdJobs) {
            ReportTable(run, "Jobs", "verify");
            run.FStopChecking = true; // as the stage sees a stop before the next table
        }
        return true;
    };
    nlohmann::json doc = RunJson(wcJobsAndLibrary, wdCheckOnly, ExitStopped);
    EXPECT_EQ(doc["completed"], false);
    EXPECT_EQ(doc["stopped"], true);
    for (const nlohmann::json& database : doc["results"]) {
        EXPECT_EQ(database["completed"], false);
        EXPECT_EQ(database["physicalStage"], "stopped");
        EXPECT_EQ(database["physicalPassed"], false);
    }
    EXPECT_EQ(doc["results"][1]["tables"], nlohmann::json::array()); // the Library was never taken up
}

TEST_F(CheckJsonTest, FailedPhysicalStageLeavesErrors) {
    Physical = [](TCheckContext& run, TCheckDatabase db) {
        if (db == cdLibrary)
            return true;
        run.AddLogLine(run.FCurrentLevel + 1, lkException, "Access denied to table or backup file 'Items'");
        return false;
    };
    nlohmann::json doc = RunJson(wcJobsAndLibrary, wdRepairNOptimize, ExitErrorsRemain);
    const nlohmann::json& jobs = doc["results"][0];
    EXPECT_EQ(jobs["physicalStage"], "failed");
    EXPECT_EQ(jobs["physicalPassed"], false);
    EXPECT_EQ(jobs["errorsRemain"], true);
    EXPECT_EQ(jobs["counts"], (nlohmann::json{{"findings", 1}, {"repaired", 0}, {"remaining", 1}}));
    EXPECT_EQ(doc["results"][1]["errorsRemain"], false);
    EXPECT_EQ(doc["completed"], true);
    EXPECT_EQ(doc["clean"], false);
}

TEST_F(CheckJsonTest, StartUpFailureWritesAnErrorObject) {
    TCheckCommandOptions options = Options(wcJobsAndLibrary, wdCheckOnly);
    options.Json = true;
    StartupFails = true;
    EXPECT_EQ(Run(options), ExitOperationalError);
    nlohmann::json doc = nlohmann::json::parse(Out.str());
    EXPECT_EQ(doc["exitCode"], 8);
    EXPECT_EQ(doc["version"], "5.0.0");
    EXPECT_EQ(doc["error"]["message"],
              "Corvanta Single-User: Jobs database folder </x/Jobs/> does not exist.");
    EXPECT_TRUE(doc["error"]["code"].is_null());
    EXPECT_TRUE(doc["error"]["database"].is_null());
    EXPECT_TRUE(doc["error"]["table"].is_null());
    EXPECT_NE(Err.str().find("does not exist."), std::string::npos); // for the administrator too

    // An engine error behind it gives its code, database and table (also when wrapped).
    StartupFails = false;
    StartupFailure = [] {
        try {
            throw EEngineError(ERR_ACCESS_DENIED, "Jobs", {}, {}, "JobsDatabase");
        } catch (const EEngineError&) {
            std::throw_with_nested(std::runtime_error("The Jobs database cannot be opened."));
        }
    };
    Out.str("");
    EXPECT_EQ(Run(options), ExitOperationalError);
    doc = nlohmann::json::parse(Out.str());
    EXPECT_EQ(doc["error"]["code"], ERR_ACCESS_DENIED);
    EXPECT_EQ(doc["error"]["message"], "The Jobs database cannot be opened.");
    EXPECT_EQ(doc["error"]["database"], "JobsDatabase");
    EXPECT_EQ(doc["error"]["table"], "Jobs");
}

TEST_F(CheckJsonTest, ALockFailureIsReportedAsTheRunsError) {
    JobsLockFailure = ERR_ACCESS_DENIED;
    nlohmann::json doc = RunJson(wcJobsAndLibrary, wdCheckOnly, ExitOperationalError);
    EXPECT_EQ(doc["completed"], false);
    EXPECT_NE(doc["error"]["message"].get<std::string>().find("Unable to lock the Jobs database"),
              std::string::npos);
    EXPECT_EQ(doc["results"], nlohmann::json::array());
    EXPECT_TRUE(doc["start"].is_null()); // the run never began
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

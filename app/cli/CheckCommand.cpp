#include "app/cli/CheckCommand.h"

#include "app/cli/AccessMessages.h"
#include "app/cli/CheckReport.h"
#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleFrontEnd.h"
#include "app/cli/RunSummary.h"
#include "app/cli/TerminalQuestion.h"
#include "app/core/EngineRunTables.h"
#include "app/core/RepairLogs.h"
#include "app/core/Startup.h"
#include "data/InstallPaths.h"
#include "platform/CodePage.h"
#include "platform/StdErrMessageService.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace crvnt {

namespace {

// SIGINT asks the run to stop, exactly like the Stop button: the flag is polled by every stage
// before each table or record, so no table operation is cut off halfway. A second SIGINT ends the
// process at once (after saying so), with the exit code of a stopped run; the table being worked on
// may then be left as the interrupted operation left it.
std::atomic<std::atomic<bool>*> InterruptTarget{nullptr};
std::atomic<int> InterruptCount{0};

extern "C" void OnInterrupt(int) {
    std::atomic<bool>* flag = InterruptTarget.load();
    if (flag == nullptr)
        return;
    if (InterruptCount.fetch_add(1) == 0) {
        flag->store(true);
        return;
    }
    // Only async-signal-safe calls from here on.
    static const char text[] = "\nSecond Ctrl-C: stopping at once. The table being worked on may be left "
                               "half-done; run the check again.\n";
    ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
    ::_exit(ExitStopped);
}

class TScopedInterruptHandler {
public:
    explicit TScopedInterruptHandler(std::atomic<bool>& stopFlag) {
        InterruptCount.store(0);
        InterruptTarget.store(&stopFlag);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        Installed = sigaction(SIGINT, &action, &Previous) == 0;
    }
    ~TScopedInterruptHandler() {
        if (Installed)
            sigaction(SIGINT, &Previous, nullptr);
        InterruptTarget.store(nullptr);
    }
    TScopedInterruptHandler(const TScopedInterruptHandler&) = delete;
    TScopedInterruptHandler& operator=(const TScopedInterruptHandler&) = delete;

private:
    struct sigaction Previous {};
    bool Installed = false;
};

} // namespace

int CheckExitCode(const TRunOutcome& outcome) {
    if (!outcome.Completed)
        return ExitOperationalError;
    int code = ExitNoErrors;
    if (!outcome.Clean)
        code = ExitErrorsRemain;
    else if (outcome.Repairing && outcome.ErrorLines + outcome.ExceptionLines + outcome.RepairedLines > 0)
        code = ExitErrorsRepaired;
    if (outcome.Stopped)
        code |= ExitStopped;
    return code;
}

TCheckEnvironment DefaultCheckEnvironment(const TDatabaseFolderChoice& folders) {
    TCheckEnvironment environment;
    environment.Startup = [folders] {
        try {
            InitializeProgram(nullptr, folders);
        } catch (const std::exception& e) {
            // The engine's words for an unreadable folder are about its files; name the folder.
            std::string problems = DatabaseFolderProblems();
            if (problems.empty())
                throw;
            throw std::runtime_error(e.what() + problems);
        }
    };
    environment.SettingsFolder = [] { return GetSettingsFolder(); };
    environment.MakeTables = []() -> std::unique_ptr<IRunTables> {
        return std::make_unique<TEngineRunTables>();
    };
    environment.Stages = DefaultCheckStages();
    environment.Services = DefaultRunServices();
    environment.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    if (environment.ErrIsTerminal && isatty(STDIN_FILENO) == 1)
        environment.TerminalIn = &std::cin;
    if (environment.ErrIsTerminal)
        environment.TerminalWidth = [] {
            winsize size{};
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
        };
    return environment;
}

int RunCheckCommand(const TCheckCommandOptions& options, TCheckEnvironment environment, std::ostream& out,
                    std::ostream& err) {
    if (options.Run.ReconstructIndexes && options.Run.WhatToDo != wdRepairNOptimize) {
        err << "--reconstruct-indexes needs --mode repair.\n";
        return ExitUsageError;
    }
    TStdErrMessageService messages(options.Yes, err);

    // Start-up; failures end the program before any run (the global handler shows them).
    try {
        if (environment.Startup)
            environment.Startup();
    } catch (const std::exception& e) {
        err << TerminalText(e.what()) << '\n';
        if (options.Json)
            out << StartupErrorJson(e, ExitOperationalError) << '\n' << std::flush;
        return ExitOperationalError;
    }

    if (options.Yes || environment.TerminalIn == nullptr) {
        if (!messages.Confirm(StartCheckQuestion))
            return ExitUsageError;
    } else if (!AskOnTerminal(StartCheckQuestion, StartCheckPrompt, *environment.TerminalIn, err)) {
        err << "Check not started.\n";
        return ExitUsageError;
    }

    TCheckLog log;
    TRepairLogs repairLogs;
    if (environment.SettingsFolder)
        repairLogs.Activate(environment.SettingsFolder(), messages);
    std::unique_ptr<IRunTables> tables = environment.MakeTables();
    const std::function<std::string(TCheckDatabase)> databaseFolder = environment.Services.DatabaseFolder;

    TProgressOutput progress = TProgressOutput::None;
    if (environment.ErrIsTerminal)
        progress = TProgressOutput::Terminal;
    else if (options.Progress)
        progress = TProgressOutput::Lines;

    // The front end is built after the run so that it can watch the run's stop flag; the run reaches
    // it through this forwarding reference.
    struct TForward final : IRunFrontEnd {
        IRunFrontEnd* Target = nullptr;
        void SetStartStopButton(const std::string& c, uint32_t col, int i) override {
            Target->SetStartStopButton(c, col, i);
        }
        void EnableOptions(bool e) override { Target->EnableOptions(e); }
        void SetStatusText(const std::string& t) override { Target->SetStatusText(t); }
        void SetBusyCursor(bool b) override { Target->SetBusyCursor(b); }
        void ShowProgress(const TProgressBarState& s) override { Target->ShowProgress(s); }
        void ShowStepProgress(const TStepProgressState& s) override { Target->ShowStepProgress(s); }
        void EnableExportLogs() override { Target->EnableExportLogs(); }
        void FocusLog() override { Target->FocusLog(); }
    } forward;

    TCheckRun run(log, repairLogs, forward, messages, *tables, std::move(environment.Stages),
                  std::move(environment.Services));
    run.Options = options.Run;
    TConsoleFrontEnd frontEnd(out, err, !options.Json, progress, &run.FStopChecking);
    if (progress != TProgressOutput::None || environment.ErrIsTerminal)
        frontEnd.TrackTables(RunTableWork(options.Run, databaseFolder), options.Run.WhatToDo != wdCheckOnly);
    if (environment.TerminalWidth)
        frontEnd.SetWidth(environment.TerminalWidth);
    forward.Target = &frontEnd;
    log.AddListener(&frontEnd);

    int code = ExitNoErrors;
    std::string report; // the --json document, made where the run's failure is at hand
    {
        TScopedInterruptHandler interrupt(run.FStopChecking);
        try {
            run.StartCheck();
            code = CheckExitCode(run.Outcome());
        } catch (const std::exception& e) {
            frontEnd.FocusLog();
            err << TerminalText(e.what()) << '\n';
            if (std::string why = ExplainLockFailure(e.what(), databaseFolder); !why.empty())
                err << why << '\n';
            code = ExitOperationalError;
            if (options.Json)
                report = CheckSummaryJson(run.Outcome(), options.Run, log, code, &e);
        }
    }
    log.RemoveListener(&frontEnd);
    if (environment.ErrIsTerminal)
        PrintTableSummary(err, frontEnd.TableOutcomes(), databaseFolder);
    if (!run.Outcome().AutoSavedLog.empty() && !options.Json)
        err << "Log saved to " << run.Outcome().AutoSavedLog << '\n';
    if (options.Json)
        out << (report.empty() ? CheckSummaryJson(run.Outcome(), options.Run, log, code) : report) << '\n';
    out.flush();
    return code;
}

TCheckCommand::TCheckCommand(CLI::App& parent)
    : Options(std::make_shared<TCheckCommandOptions>()), Databases(std::make_shared<std::string>("both")),
      Mode(std::make_shared<std::string>("check")) {
    Command = parent.add_subcommand("check", "Check (and optionally optimize or repair) the databases.");
    Command->add_option("-d,--databases", *Databases, "What to check: both (default), jobs or library")
        ->check(CLI::IsMember({"both", "jobs", "library"}, CLI::ignore_case));
    Command
        ->add_option("-m,--mode", *Mode,
                     "What to do: check (check only, default), optimize (check and optimize) or repair "
                     "(check, repair and optimize)")
        ->check(CLI::IsMember({"check", "optimize", "repair"}, CLI::ignore_case));
    Command->add_flag("--reconstruct-indexes", Options->Run.ReconstructIndexes,
                      "With --mode repair: replace each index file with a blank one before repairing");
    Command->add_flag_callback(
        "--no-backup", [options = Options] { options->Run.Backup = false; },
        "With --mode repair: skip the backup of the databases for this run");
    Command->add_flag("-y,--yes", Options->Yes, "Answer Yes to the start confirmation");
    Command->add_flag(
        "--json", Options->Json,
        "Write a JSON summary (with the log lines) to standard output instead of the log lines");
    Command->add_flag("--progress", Options->Progress,
                      "Write progress to standard error even when it is not a terminal");
    Command->add_option("--jobs-dir", Options->Folders.Jobs,
                        "The Jobs database folder (instead of the one the settings name)");
    Command->add_option("--library-dir", Options->Folders.Library,
                        "The Library database folder (instead of the one the settings name)");
}

bool TCheckCommand::Chosen() const {
    return Command->parsed();
}

int TCheckCommand::Run(std::ostream& out, std::ostream& err) const {
    TCheckCommandOptions options = *Options;
    // Folders named on the command line are taken from the working folder, and shown in full.
    for (std::string* folder : {&options.Folders.Jobs, &options.Folders.Library})
        if (!folder->empty())
            *folder = std::filesystem::absolute(*folder).lexically_normal().string();
    std::string databases = CLI::detail::to_lower(*Databases);
    std::string mode = CLI::detail::to_lower(*Mode);
    options.Run.WhatToCheck = databases == "jobs"      ? wcJobsOnly
                              : databases == "library" ? wcLibraryOnly
                                                       : wcJobsAndLibrary;
    options.Run.WhatToDo = mode == "optimize" ? wdCheckNOptimize
                           : mode == "repair" ? wdRepairNOptimize
                                              : wdCheckOnly;
    return RunCheckCommand(options, DefaultCheckEnvironment(options.Folders), out, err);
}

} // namespace crvnt

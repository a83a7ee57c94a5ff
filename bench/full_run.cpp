// A whole check run as an administrator makes it, over a large demo installation: more than a million
// job resource records in the four resource tables, with every repairable fault injected. Three runs
// in the order of the demo: "Check Only" (stops after the physical stage, which finds the damage),
// "Check, Repair and Optimize" (repairs, rebuilds every index, rewrites every table and runs every
// logical check with its repairs), and "Check Only" again (verifies every table and runs every logical
// check over the repaired databases).
//
// Each run is timed once (the databases change under it, so it cannot be repeated). Counters: the job
// resource records, the log lines, the run's peak resident memory (the process's high-water mark is
// reset just before the run, so the demo generation does not count) and records per second.
//
//   bench_full_run [--benchmark_filter=...]
//   CRVNT_BENCH_JOBS=N       jobs in the demo (default 6400: about 1 024 000 resource records)
//   CRVNT_BENCH_FOLDER=DIR   where to make the demo (default a new folder in the temporary folder);
//                            it is removed afterwards unless CRVNT_BENCH_KEEP=1

#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"
#include "app/core/EngineRunTables.h"
#include "app/core/RepairLogs.h"
#include "app/core/Startup.h"
#include "data/DemoGenerator.h"
#include "data/InstallPaths.h"
#include "platform/MessageService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace crvnt {
namespace {

// The front end of a run nobody watches.
class TQuietFrontEnd final : public IRunFrontEnd {
public:
    void SetStartStopButton(const std::string&, uint32_t, int) override {}
    void EnableOptions(bool) override {}
    void SetStatusText(const std::string&) override {}
    void SetBusyCursor(bool) override {}
    void ShowProgress(const TProgressBarState&) override {}
    void ShowStepProgress(const TStepProgressState&) override {}
    void EnableExportLogs() override {}
    void FocusLog() override {}
};

// Answers every question with Yes and keeps the last text (the summary).
class TQuietMessages final : public IMessageService {
public:
    std::string Last;
    TModalResult MessageDlg(std::string_view text, TMsgDlgType, TMsgDlgButtons buttons) override {
        Last = std::string(text);
        return buttons == mbOK ? mrOk : mrYes;
    }
};

// The process's peak resident memory in KiB (VmHWM), and its reset to the current size.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// The demo installation, made once for the whole program.
struct TBenchDemo {
    std::string Folder;
    bool Remove = true;
    int64_t ResourceRecords = 0;
    std::unique_ptr<TScopedInstallPaths> Paths;

    TBenchDemo() {
        const char* folder = std::getenv("CRVNT_BENCH_FOLDER");
        if (folder != nullptr && *folder != '\0') {
            Folder = folder;
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "crvnt-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot create a temporary folder");
            Folder = pattern;
        }
        const char* keep = std::getenv("CRVNT_BENCH_KEEP");
        Remove = keep == nullptr || std::string(keep) != "1";

        TDemoOptions options;
        options.Seed = 1;
        options.Size = TDemoSize{EnvInt("CRVNT_BENCH_JOBS", 6400), 40, 4, 14, 2000, 1000, 12};
        options.Faults = AllFaults();
        auto started = std::chrono::steady_clock::now();
        TDemoResult result = CreateDemoInstallation(Folder, options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const char* table : {"Jobs/Material", "Jobs/Labour", "Jobs/Plant", "Jobs/SubCon"}) {
            auto count = result.RecordCounts.find(table);
            if (count != result.RecordCounts.end() && count->second > 0)
                ResourceRecords += count->second;
        }
        std::cerr << "Demo of " << options.Size.Jobs << " jobs, " << ResourceRecords
                  << " job resource records, made in " << seconds << " s in " << Folder << "\n";

        TDemoInstallation layout = DemoInstallationLayout(Folder);
        Paths = std::make_unique<TScopedInstallPaths>(
            TInstallPaths(ikSingleUser, TInstallRoots{layout.UserAppData, layout.CommonAppData}));
        InitializeProgram();
    }
    ~TBenchDemo() {
        FinalizeProgram();
        Paths.reset();
        if (Remove) {
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
        }
    }
};

TBenchDemo& Demo() {
    static TBenchDemo demo;
    return demo;
}

void FullRun(benchmark::State& state, TWhatToDo mode) {
    TBenchDemo& demo = Demo();
    for (auto _ : state) {
        TCheckLog log;
        TRepairLogs repairLogs;
        TQuietFrontEnd frontEnd;
        TQuietMessages messages;
        TEngineRunTables tables;
        repairLogs.Activate(GetSettingsFolder(), messages);
        TCheckRun run(log, repairLogs, frontEnd, messages, tables, DefaultCheckStages(),
                      DefaultRunServices());
        run.Options = {wcJobsAndLibrary, mode, false};

        ResetPeakResident();
        auto started = std::chrono::steady_clock::now();
        run.StartCheck();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);

        state.counters["resource_records"] = static_cast<double>(demo.ResourceRecords);
        state.counters["log_lines"] = static_cast<double>(log.Count());
        state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
        state.counters["records_per_s"] = static_cast<double>(demo.ResourceRecords) / seconds;
        state.SetLabel(messages.Last);
    }
}

void BM_CheckOnlyDamaged(benchmark::State& state) {
    FullRun(state, wdCheckOnly);
}
void BM_CheckRepairAndOptimize(benchmark::State& state) {
    FullRun(state, wdRepairNOptimize);
}
void BM_CheckOnlyRepaired(benchmark::State& state) {
    FullRun(state, wdCheckOnly);
}

// In this order: each run works on what the one before left.
BENCHMARK(BM_CheckOnlyDamaged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CheckRepairAndOptimize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CheckOnlyRepaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace crvnt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

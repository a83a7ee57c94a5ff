// A whole check run as an administrator makes it, over a large demo installation: more than a million
// job resource records in the four resource tables, with every repairable fault injected. Three runs
// in the order of the demo: "Check Only" (stops after the physical stage, which finds the damage),
// "Check, Repair and Optimize" (repairs, rebuilds every index, rewrites every table and runs every
// logical check with its repairs), and "Check Only" again (verifies every table and runs every logical
// check over the repaired databases).
//
// Each run is timed once (the databases change under it, so it cannot be repeated), in a fresh child
// process of its own, as an administrator's run is a process of its own: its wall time, its CPU time
// (user + system; cores used = CPU / wall) and its peak resident memory (the child's ru_maxrss) are
// measured from outside. Counters: the job resource records, the log lines, wall and CPU seconds,
// cores, peak memory and records per second; the label is the run's summary.
//
//   bench_full_run [--benchmark_filter=...]
//   CRVNT_BENCH_SIZE=S       the demo kit's size: small, medium, large or a number of jobs (default
//                            12000 jobs: about 1 000 000 job resource records)
//   CRVNT_BENCH_BUFFERS=N    cache buffers per open table file (the engine's MaxTable*BufferCount;
//                            default the engine's own), to see what the caches account for
//   CRVNT_BENCH_WORKERS=N    worker threads of the run (the engine's WorkerCount: 1 none, 0 or unset
//                            one per hardware thread), to see what the threads account for
//   CRVNT_BENCH_FOLDER=DIR   where to make the demo (default a new folder in the temporary folder);
//                            it is removed afterwards unless CRVNT_BENCH_KEEP=1

#include "ChildProcess.h"
#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"
#include "app/core/EngineRunTables.h"
#include "app/core/RepairLogs.h"
#include "app/core/Startup.h"
#include "data/InstallPaths.h"
#include "demo/DemoGenerator.h"
#include "engine/io/EngineSettings.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/MessageService.h"
#include "platform/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

        // The demo is made in a child process, so that what generating it leaves in this process's
        // heap does not count towards the runs' memory.
        TDemoOptions options;
        options.Seed = 1;
        const char* size = std::getenv("CRVNT_BENCH_SIZE");
        options.Size = ParseDemoSize(size != nullptr && *size != '\0' ? size : "12000");
        options.Faults = AllFaults();
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            throw std::runtime_error("cannot create a pipe");
        auto started = std::chrono::steady_clock::now();
        pid_t child = bench::ForkChild();
        if (child == 0) {
            close(pipeFds[0]);
            int64_t records = -1;
            try {
                TDemoResult result = CreateDemoInstallation(Folder, options);
                records = 0;
                for (const char* table : {"Jobs/Material", "Jobs/Labour", "Jobs/Plant", "Jobs/SubCon"}) {
                    auto count = result.RecordCounts.find(table);
                    if (count != result.RecordCounts.end() && count->second > 0)
                        records += count->second;
                }
            } catch (const std::exception& e) {
                std::cerr << "The demo could not be made: " << e.what() << "\n";
            }
            ssize_t written = write(pipeFds[1], &records, sizeof records);
            _exit(written == sizeof records && records >= 0 ? 0 : 1);
        }
        close(pipeFds[1]);
        ssize_t got = read(pipeFds[0], &ResourceRecords, sizeof ResourceRecords);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof ResourceRecords || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the demo could not be made in " + Folder);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cerr << "Demo of " << options.Size.Jobs << " jobs, " << ResourceRecords
                  << " job resource records, made in " << seconds << " s in " << Folder << "\n";

        TDemoInstallation layout = DemoInstallationLayout(Folder);
        Paths = std::make_unique<TScopedInstallPaths>(
            TInstallPaths(ikSingleUser, TInstallRoots{layout.UserAppData, layout.CommonAppData}));
        InitializeProgram();
        if (int buffers = EnvInt("CRVNT_BENCH_BUFFERS", 0); buffers > 0) {
            TEngineSettings& settings = TTableEngine::Instance().Settings();
            settings.MaxTableDataBufferCount = static_cast<uint32_t>(buffers);
            settings.MaxTableIndexBufferCount = static_cast<uint32_t>(buffers);
            settings.MaxTableBlobBufferCount = static_cast<uint32_t>(buffers);
        }
        if (int workers = EnvInt("CRVNT_BENCH_WORKERS", 0); workers > 0) {
            TEngineSettings& settings = TTableEngine::Instance().Settings();
            settings.WorkerCount = static_cast<uint32_t>(workers);
            settings.ApplyProcessWide();
        }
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

// What the child reports of its run.
struct TRunResult {
    double Seconds = 0; // StartCheck alone, measured in the child
    int64_t LogLines = 0;
    char Summary[160] = {};
};

// Runs the check run in a child process and reports it through the pipe.
[[noreturn]] void RunInChild(TWhatToDo mode, int pipeFd) {
    TRunResult result;
    int rc = 0;
    try {
        TCheckLog log;
        TRepairLogs repairLogs;
        TQuietFrontEnd frontEnd;
        TQuietMessages messages;
        TEngineRunTables tables;
        repairLogs.Activate(GetSettingsFolder(), messages);
        TCheckRun run(log, repairLogs, frontEnd, messages, tables, DefaultCheckStages(),
                      DefaultRunServices());
        run.Options = {wcJobsAndLibrary, mode, false};
        auto started = std::chrono::steady_clock::now();
        run.StartCheck();
        result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.LogLines = static_cast<int64_t>(log.Count());
        std::snprintf(result.Summary, sizeof result.Summary, "%s", messages.Last.c_str());
    } catch (const std::exception& e) {
        std::cerr << "The run failed: " << e.what() << "\n";
        rc = 1;
    }
    if (write(pipeFd, &result, sizeof result) != sizeof result)
        rc = 1;
    _exit(rc);
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

void FullRun(benchmark::State& state, TWhatToDo mode) {
    TBenchDemo& demo = Demo();
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            throw std::runtime_error("cannot create a pipe");
        std::cout.flush();
        std::cerr.flush();
        auto started = std::chrono::steady_clock::now();
        pid_t child = bench::ForkChild();
        if (child == 0) {
            close(pipeFds[0]);
            RunInChild(mode, pipeFds[1]);
        }
        close(pipeFds[1]);
        TRunResult result;
        const bool got = read(pipeFds[0], &result, sizeof result) == sizeof result;
        close(pipeFds[0]);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        state.SetIterationTime(wall);
        state.counters["resource_records"] = static_cast<double>(demo.ResourceRecords);
        state.counters["log_lines"] = static_cast<double>(result.LogLines);
        state.counters["run_s"] = result.Seconds;
        state.counters["cpu_s"] = cpu;
        state.counters["cores"] = cpu / wall;
        state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        state.counters["records_per_s"] = static_cast<double>(demo.ResourceRecords) / wall;
        state.SetLabel(result.Summary);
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
    crvnt::LimitAllocatorArenas(); // the runs are measured with the allocator the tool's main sets up
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

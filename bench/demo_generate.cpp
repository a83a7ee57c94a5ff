// Demo generation benchmark: blank databases filled with a demo of the given size, per iteration in
// a new temporary folder. Reports job resource records written per second.
//
//   build/bench/bench_demo_generate --benchmark_min_time=0.05
//   CRVNT_BENCH_DEMO_SIZE=large build/bench/bench_demo_generate   (about 330 000 resource records)
#include "demo/BlankDatabases.h"
#include "demo/DemoGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h> // mkdtemp

namespace crvnt {
namespace {

std::string DemoSizeName() {
    const char* v = std::getenv("CRVNT_BENCH_DEMO_SIZE");
    return v != nullptr ? v : "medium";
}

void BM_FillDemoDatabases(benchmark::State& state) {
    TDemoOptions options;
    options.Size = ParseDemoSize(DemoSizeName());
    options.Faults = state.range(0) != 0 ? AllFaults() : TFaultSet();
    int64_t resources = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = (std::filesystem::temp_directory_path() / "crvnt-bench-demo-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) {
            state.SkipWithError("no temporary folder");
            break;
        }
        CreateBlankDatabase(dkJobs, skCurrent, dir + "/Jobs");
        CreateBlankDatabase(dkLibrary, skCurrent, dir + "/Library");
        state.ResumeTiming();

        const TDemoResult result = FillDemoDatabases(dir + "/Jobs", dir + "/Library", options);

        state.PauseTiming();
        resources = 0;
        for (const char* t : {"Jobs/Material", "Jobs/Labour", "Jobs/Plant", "Jobs/SubCon"})
            resources += result.RecordCounts.at(t);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
    state.counters["resource_records"] = static_cast<double>(resources);
    state.SetItemsProcessed(state.iterations() * resources);
}
BENCHMARK(BM_FillDemoDatabases)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace crvnt

BENCHMARK_MAIN();

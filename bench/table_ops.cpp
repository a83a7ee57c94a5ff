// Table operation benchmarks: appending records of about 200 bytes to a table with two secondary
// indexes, a full scan in primary-index order, and locating random keys.
//
// The table is built once per process in a temporary folder (CRVNT_BENCH_RECORDS records, default
// 1,000,000); the scan and locate benchmarks run on it. Run:
//   build/bench/bench_table_ops --benchmark_min_time=0.05
#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>

namespace crvnt {
namespace {

int64_t RecordTotal() {
    const char* v = std::getenv("CRVNT_BENCH_RECORDS");
    return v != nullptr ? std::max<int64_t>(1000, std::atoll(v)) : 1000000;
}

TFieldDefinition Field(const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition f;
    f.Name = name;
    f.DataType = type;
    f.Length = length;
    f.SubType = subType;
    return f;
}

// 25 + (5 + 41 + 31 + 9 + 5 + 81 + 9) = 206 bytes a record, rounded to 208.
TTableDefinition BenchSpec() {
    TTableDefinition s;
    s.Name = "Bench";
    s.Fields = {
        Field("ID", dtInteger, 0, stAutoInc), Field("Name", dtString, 40), Field("City", dtString, 30),
        Field("Amount", dtFloat, 0, stMoney), Field("Code", dtInteger),    Field("Notes", dtString, 80),
        Field("Added", dtTimeStamp)};
    s.Primary.Fields = {"ID"};
    s.Primary.Unique = true;
    TIndexDefinition byCode;
    byCode.Name = "ByCode";
    byCode.Fields = {"Code"};
    byCode.Unique = true;
    TIndexDefinition byCity;
    byCity.Name = "ByCity";
    byCity.Fields = {"City", "Name"};
    s.Indexes = {byCode, byCity};
    return s;
}

struct TBenchTable {
    TBenchTable() {
        char tmpl[] = "/tmp/crvnt-bench-XXXXXX";
        Dir = ::mkdtemp(tmpl);
        Db = &Session.AddDatabase("Bench", Dir);
        Total = RecordTotal();
        Codes.resize(static_cast<size_t>(Total));
        std::iota(Codes.begin(), Codes.end(), 1);
        std::shuffle(Codes.begin(), Codes.end(), std::mt19937(42));
    }
    ~TBenchTable() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TEngineSession Session{TTableEngine::Instance()};
    TEngineDatabase* Db = nullptr;
    std::string Dir;
    int64_t Total = 0;
    std::vector<int32_t> Codes;
    bool Built = false;
};

TBenchTable& Bench() {
    static TBenchTable bench;
    return bench;
}

void FillRecord(TEngineTable& t, int64_t i, int32_t code) {
    static const char* cities[] = {"Aberdeen", "Bath", "Cardiff", "Derby",
                                   "Exeter",   "Fife", "Glasgow", "Hull"};
    t.FieldByName("Name").SetString("Customer " + std::to_string(code) + " of the estimating suite");
    t.FieldByName("City").SetString(cities[i % 8]);
    t.FieldByName("Amount").SetCurrency(static_cast<double>(i % 10000) / 4.0);
    t.FieldByName("Code").SetInteger(code);
    t.FieldByName("Notes").SetString("Notes on record " + std::to_string(i) +
                                     ": brick, block, beam and lintel");
    t.FieldByName("Added").SetDateTime(45000.0 + static_cast<double>(i % 1000));
}

// Appends through the table component in one bulk update (changes written at its end), the way a
// load or an optimize writes.
void BM_AppendBulk(benchmark::State& state) {
    TBenchTable& b = Bench();
    for (auto _ : state) {
        b.Db->CreateTable(BenchSpec(), true);
        TEngineTable t(b.Session);
        t.DatabaseName = "Bench";
        t.TableName = "Bench";
        t.Exclusive = true;
        t.Open();
        t.SetBulkUpdate(true);
        for (int64_t i = 0; i < b.Total; ++i) {
            t.Append();
            FillRecord(t, i, b.Codes[static_cast<size_t>(i)]);
            t.Post();
        }
        t.SetBulkUpdate(false);
        t.Close();
    }
    b.Built = true;
    state.SetItemsProcessed(state.iterations() * b.Total);
}
BENCHMARK(BM_AppendBulk)->Iterations(1)->Unit(benchmark::kMillisecond);

// Appends one record at a time with every change written at the end of its operation (the default
// for an exclusive table), into a table of 20,000 records.
void BM_AppendEachWritten(benchmark::State& state) {
    TBenchTable& b = Bench();
    const int64_t n = std::min<int64_t>(b.Total, 20000);
    TTableDefinition spec = BenchSpec();
    spec.Name = "Single";
    for (auto _ : state) {
        b.Db->CreateTable(spec, true);
        TEngineTable t(b.Session);
        t.DatabaseName = "Bench";
        t.TableName = "Single";
        t.Exclusive = true;
        t.Open();
        for (int64_t i = 0; i < n; ++i) {
            t.Append();
            FillRecord(t, i, b.Codes[static_cast<size_t>(i)]);
            t.Post();
        }
        t.Close();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendEachWritten)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScanPrimaryOrder(benchmark::State& state) {
    TBenchTable& b = Bench();
    if (!b.Built) {
        state.SkipWithError("BM_AppendBulk must run first");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        TEngineTable t(b.Session);
        t.DatabaseName = "Bench";
        t.TableName = "Bench";
        t.Exclusive = true;
        t.Open();
        TEngineField& amount = t.FieldByName("Amount");
        double sum = 0;
        for (t.First(); !t.Eof(); t.Next()) {
            sum += amount.AsFloat();
            ++n;
        }
        benchmark::DoNotOptimize(sum);
        t.Close();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_ScanPrimaryOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FindRandomKeys(benchmark::State& state) {
    TBenchTable& b = Bench();
    if (!b.Built) {
        state.SkipWithError("BM_AppendBulk must run first");
        return;
    }
    const int lookups = 100000;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> pick(1, b.Total);
    int64_t found = 0;
    for (auto _ : state) {
        TEngineTable t(b.Session);
        t.DatabaseName = "Bench";
        t.TableName = "Bench";
        t.Exclusive = true;
        t.SetIndexName("ByCode");
        t.Open();
        for (int i = 0; i < lookups; ++i) {
            found += t.FindKey({pick(rng)}) ? 1 : 0;
        }
        t.Close();
    }
    if (found != lookups * static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * lookups);
}
BENCHMARK(BM_FindRandomKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LocateRandomKeys(benchmark::State& state) {
    TBenchTable& b = Bench();
    if (!b.Built) {
        state.SkipWithError("BM_AppendBulk must run first");
        return;
    }
    const int lookups = 100000;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> pick(1, b.Total);
    int64_t found = 0;
    for (auto _ : state) {
        TEngineTable t(b.Session);
        t.DatabaseName = "Bench";
        t.TableName = "Bench";
        t.Exclusive = true;
        t.Open(); // primary order: Locate finds the records through ByCode
        for (int i = 0; i < lookups; ++i) {
            found += t.Locate("Code", {pick(rng)}) ? 1 : 0;
        }
        t.Close();
    }
    if (found != lookups * static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * lookups);
}
BENCHMARK(BM_LocateRandomKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace crvnt

BENCHMARK_MAIN();

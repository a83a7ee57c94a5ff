// Record scan throughput of the data file: every record of a 1,000,000-record table (about 200 bytes
// each) read in physical order through the file layer's cache and its checksum verified, as verify
// does. md5sum over the same file runs beside it as the yardstick: the scan also computes an MD5 over
// nearly every byte, so it should come close to md5sum's rate.
//
// The table is built once in /tmp and reused by later runs.

#include "engine/io/ByteOrder.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

using namespace crvnt;

namespace {

constexpr int32_t RecordCount = 1000000;
const std::string BenchFolder = "/tmp/crvnt_bench_datafile";
const std::string TablePath = BenchFolder + "/Scan.dat";

TTableDefinition ScanSpec() {
    auto field = [](const char* name, uint8_t type, uint8_t subType = 0, uint16_t length = 0) {
        TFieldDefinition f;
        f.Name = name;
        f.DataType = type;
        f.SubType = subType;
        f.Length = length;
        return f;
    };
    TTableDefinition spec;
    spec.Name = "Scan";
    // 25 + 102 + 5 + 9 + 5 + 52 = 198, rounded up to 200 bytes per record.
    spec.Fields = {field("Description", dtString, 0, 100), field("Qty", dtInteger),
                   field("Rate", dtFloat, stMoney), field("Updated", dtDate), field("Unit", dtString, 0, 50)};
    return spec;
}

// Builds the table unless a complete one is already there.
void EnsureTable() {
    TEngineSettings settings;
    std::error_code ec;
    if (std::filesystem::exists(TablePath, ec)) {
        try {
            TEngineDataFile f(settings);
            f.OpenFile(TablePath, "Scan", {});
            if (f.PhysicalRecordCount() == RecordCount && f.Header().RecordCount == RecordCount) {
                return;
            }
        } catch (const std::exception&) {
            // rebuilt below
        }
    }
    std::filesystem::create_directories(BenchFolder);
    TEngineDataFile f(settings);
    f.CreateFile(TablePath, ScanSpec(), TFileLockMode::Exclusive, true);
    std::vector<uint8_t> rec(f.RecordLength());
    const auto& description = f.FieldByName("Description");
    const auto& qty = f.FieldByName("Qty");
    const auto& rate = f.FieldByName("Rate");
    const auto& updated = f.FieldByName("Updated");
    const auto& unit = f.FieldByName("Unit");
    for (int32_t i = 0; i < RecordCount; ++i) {
        std::fill(rec.begin(), rec.end(), 0);
        const int32_t n = f.AllocateRecord();
        PutLE<int32_t>(rec.data() + RecordIDOffset, f.NextRecordID());
        SetFieldString(description, rec.data(),
                       "Supply and lay 100mm concrete blockwork in cement mortar, item " + std::to_string(i));
        SetFieldInteger(qty, rec.data(), i % 1000);
        SetFieldFloat(rate, rec.data(), 12.5 + i % 97);
        SetFieldInteger(updated, rec.data(), 738000 + i % 3000);
        SetFieldString(unit, rec.data(), i % 2 ? "m2" : "each");
        f.StoreChecksum(rec.data());
        f.PutRecord(n, rec.data());
        f.IncRecordCount();
    }
    f.CloseFile();
}

uint64_t FileSize() {
    return std::filesystem::file_size(TablePath);
}

void BM_DataFileScan(benchmark::State& state) {
    EnsureTable();
    TEngineSettings settings;
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    int64_t bad = 0;
    for (auto _ : state) {
        // A fresh open per pass: the records come from the operating system's cache, as md5sum's do.
        TEngineDataFile f(settings);
        TDataOpenOptions options;
        options.ReadOnly = true;
        f.OpenFile(TablePath, "Scan", options);
        const int32_t records = f.PhysicalRecordCount();
        std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * f.RecordLength());
        for (int32_t n = 1; n <= records; n += chunk) {
            const int32_t count = std::min(chunk, records - n + 1);
            f.GetRecords(n, count, buffer.data());
            for (int32_t i = 0; i < count; ++i) {
                bad += f.ChecksumMatches(buffer.data() + static_cast<size_t>(i) * f.RecordLength()) ? 0 : 1;
            }
        }
    }
    if (bad != 0) {
        state.SkipWithError("checksum mismatches in the benchmark table");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FileSize()));
    state.SetLabel("records " + std::to_string(RecordCount));
}
BENCHMARK(BM_DataFileScan)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum(benchmark::State& state) {
    EnsureTable();
    const std::string command = "md5sum '" + TablePath + "' > /dev/null";
    for (auto _ : state) {
        const int rc = std::system(command.c_str());
        if (rc != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FileSize()));
}
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

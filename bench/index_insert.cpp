// Index insert and find speed: 1,000,000 keys of a 4-byte integer and of a 40-character string,
// inserted in random order into a fresh index file (4 KiB pages, the engine's default page cache),
// then each looked up once. Reports keys per second; the integer insert should reach at least
// 1,000,000 keys/s with a warm cache.

#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/record/FieldValue.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace crvnt;

namespace {

constexpr int KeyCount = 1000000;

struct TKeySet {
    std::vector<TEngineFieldDefinition> Fields;
    uint32_t RecordLength = 0;
    TIndexDefinition Primary;
    uint16_t KeySize = 0;
    std::vector<uint8_t> Keys; // KeyCount keys, in insert (random) order
};

std::string TempFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/crvnt-bench-index-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        return std::string(pattern);
    }();
    return folder;
}

TIndexFileOptions Options() {
    return TIndexFileOptions::FromSettings(TEngineSettings{}, 4096);
}

// Builds the keys from records the way the table does, once per key kind.
const TKeySet& Keys(bool strings) {
    static TKeySet sets[2];
    TKeySet& set = sets[strings ? 1 : 0];
    if (!set.Keys.empty()) {
        return set;
    }
    TEngineFieldDefinition f;
    f.FieldName = "K";
    f.DataType = strings ? dtString : dtInteger;
    f.Length = strings ? 40 : 0;
    set.Fields = {f};
    set.RecordLength = LayoutFields(set.Fields);
    set.Primary.Fields = {"K"};
    TEngineIndexFile scratch;
    scratch.CreateFile(TempFolder() + "/keys.idx", "Keys", TFileLockMode::None, Options());
    scratch.SetFields(set.Fields, set.RecordLength);
    scratch.AddPrimaryIndex(set.Primary, set.Fields);
    set.KeySize = scratch.KeySize(0);
    std::vector<int32_t> order(KeyCount);
    for (int i = 0; i < KeyCount; ++i) {
        order[i] = i;
    }
    std::mt19937 rng(2024);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint8_t> rec(set.RecordLength);
    set.Keys.resize(static_cast<size_t>(KeyCount) * set.KeySize);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < KeyCount; ++i) {
        std::fill(rec.begin(), rec.end(), 0);
        if (strings) {
            // 40 characters: a random stem and the number, so every key differs.
            std::string s(32, ' ');
            for (char& c : s) {
                c = alphabet[rng() % (sizeof alphabet - 1)];
            }
            char tail[16];
            std::snprintf(tail, sizeof tail, "%08d", order[i]);
            SetFieldString(set.Fields[0], rec.data(), s + tail);
        } else {
            SetFieldInteger(set.Fields[0], rec.data(), order[i] * 2654435761u % 2147483647u);
        }
        const auto key = scratch.BuildKey(0, rec.data(), rec.size());
        std::copy(key.begin(), key.end(), set.Keys.begin() + static_cast<ptrdiff_t>(i) * set.KeySize);
    }
    scratch.CloseFile();
    return set;
}

std::unique_ptr<TEngineIndexFile> NewIndex(const TKeySet& set, const std::string& name) {
    auto idx = std::make_unique<TEngineIndexFile>();
    idx->CreateFile(TempFolder() + "/" + name + ".idx", name, TFileLockMode::None, Options());
    idx->SetFields(set.Fields, set.RecordLength);
    idx->AddPrimaryIndex(set.Primary, set.Fields);
    return idx;
}

void InsertAll(TEngineIndexFile& idx, const TKeySet& set) {
    for (int i = 0; i < KeyCount; ++i) {
        idx.InsertKey(0, set.Keys.data() + static_cast<size_t>(i) * set.KeySize, i + 1);
    }
}

void BM_Insert(benchmark::State& state) {
    const bool strings = state.range(0) != 0;
    const TKeySet& set = Keys(strings);
    for (auto _ : state) {
        state.PauseTiming();
        auto idx = NewIndex(set, strings ? "insert-string" : "insert-int");
        state.ResumeTiming();
        InsertAll(*idx, set);
        state.PauseTiming();
        state.counters["pages"] = static_cast<double>(idx->PageCount());
        idx->CloseFile(); // writing the file back is not part of the insert figure
        state.ResumeTiming();
    }
    state.counters["keys/s"] =
        benchmark::Counter(static_cast<double>(KeyCount) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel(strings ? "40-character string key" : "4-byte integer key");
}

void BM_Find(benchmark::State& state) {
    const bool strings = state.range(0) != 0;
    const TKeySet& set = Keys(strings);
    auto idx = NewIndex(set, strings ? "find-string" : "find-int");
    InsertAll(*idx, set);
    int64_t found = 0;
    for (auto _ : state) {
        for (int i = 0; i < KeyCount; ++i) {
            int32_t rec = 0;
            found +=
                idx->FindKey(0, set.Keys.data() + static_cast<size_t>(i) * set.KeySize, &rec) && rec == i + 1;
        }
    }
    if (found != static_cast<int64_t>(KeyCount) * state.iterations()) {
        state.SkipWithError("a key was not found");
    }
    state.counters["keys/s"] =
        benchmark::Counter(static_cast<double>(KeyCount) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel(strings ? "40-character string key" : "4-byte integer key");
}

// The whole job including writing the file: insert, flush to disk, close.
void BM_InsertAndWrite(benchmark::State& state) {
    const bool strings = state.range(0) != 0;
    const TKeySet& set = Keys(strings);
    for (auto _ : state) {
        state.PauseTiming();
        auto idx = NewIndex(set, strings ? "write-string" : "write-int");
        state.ResumeTiming();
        InsertAll(*idx, set);
        idx->CloseFile();
    }
    state.counters["keys/s"] =
        benchmark::Counter(static_cast<double>(KeyCount) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel(strings ? "40-character string key" : "4-byte integer key");
}

} // namespace

BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertAndWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(TempFolder());
    return 0;
}

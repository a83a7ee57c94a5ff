// Maintenance benchmarks, side by side in one run: verify, repair with a forced index rebuild and
// optimize of a table of 1,000,000 records (208-byte records, a memo field on every eighth record, a
// unique primary index on an auto-increment field and two secondary indexes, one unique), beside
// md5sum of the same table's data file and SQLite 3 on the same rows with the same indexes running
// PRAGMA integrity_check, REINDEX and VACUUM.
//
// Each measured run is a child process, so that its peak memory (the child's ru_maxrss, reported as
// peak_MB) is its own; the time is that of the operation alone, measured in the child (md5sum: from
// fork to exit). Before every run the files are restored from a pristine copy, which also leaves them
// in the operating system's cache for every contender alike. SQLite runs with a page cache of the size
// the engine's data cache has (256 MiB) and without fsync, as the engine's writes are not synced.
//
// Run: build/bench/bench_maintenance (CRVNT_BENCH_RECORDS sets the record count; CRVNT_BENCH_DIR keeps
// the built tables in that folder between runs, else a temporary folder is used and removed).
#include "ChildProcess.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/RecordOps.h"
#include "engine/table/TableEngine.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crvnt {
namespace {

namespace fs = std::filesystem;

int64_t RecordTotal() {
    const char* v = std::getenv("CRVNT_BENCH_RECORDS");
    return v != nullptr ? std::max<int64_t>(1000, std::atoll(v)) : 1000000;
}

struct TBenchPaths {
    std::string Root;
    bool Temporary = false;
    std::string Pristine() const { return Root + "/pristine/"; }
    std::string Work() const { return Root + "/work/"; }
};

TBenchPaths& Paths() {
    static TBenchPaths paths;
    return paths;
}

// ---- the rows ----------------------------------------------------------------------------------

struct TRow {
    std::string Code, Name, City, Description, Notes;
    int32_t Qty = 0;
    double Price = 0;
    int32_t Added = 0; // day number
};

TRow RowOf(int64_t i) {
    static const char* cities[] = {"Aberdeen", "Bath",    "Cardiff", "Derby",     "Exeter",
                                   "Falkirk",  "Glasgow", "Hull",    "Ipswich",   "Jarrow",
                                   "Kendal",   "Leeds",   "Margate", "Newport",   "Oban",
                                   "Perth",    "Quorn",   "Ripon",   "Salisbury", "Truro"};
    // Multiplying by an odd number is a bijection of 32-bit values: every code is unique, in an order
    // unrelated to the records'.
    const auto code = static_cast<uint32_t>(static_cast<uint64_t>(i + 1) * 2654435761u);
    char buf[16];
    std::snprintf(buf, sizeof buf, "C%08X", code);
    TRow r;
    r.Code = buf;
    r.Name = "Customer " + std::to_string(i + 1) + " of the estimating suite";
    r.City = cities[(code >> 7) % 20];
    r.Qty = static_cast<int32_t>(code % 1000);
    r.Price = static_cast<double>(i % 10000) / 4.0;
    r.Added = 738000 + static_cast<int32_t>(i % 3000);
    r.Description = "brick, block, beam and lintel " + std::to_string(i % 97);
    if (i % 8 == 0) {
        for (int k = 0; k < 6; ++k) {
            r.Notes += "Note " + std::to_string(k) + " on record " + std::to_string(i + 1) +
                       ": labour, plant and materials as measured on site. ";
        }
    }
    return r;
}

TFieldDefinition Field(const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    TFieldDefinition f;
    f.Name = name;
    f.DataType = type;
    f.Length = length;
    f.SubType = subType;
    return f;
}

// 25 + 5 + 12 + 62 + 32 + 5 + 9 + 5 + 42 + 9 = 206 bytes a record, rounded to 208.
TTableDefinition ItemsDefinition() {
    TTableDefinition s;
    s.Name = "Items";
    s.Fields = {Field("ID", dtInteger, 0, stAutoInc),
                Field("Code", dtString, 10),
                Field("Name", dtString, 60),
                Field("City", dtString, 30),
                Field("Qty", dtInteger),
                Field("Price", dtFloat, 0, stMoney),
                Field("Added", dtDate),
                Field("Description", dtString, 40),
                Field("Notes", dtBlob, 0, stMemo)};
    s.Primary.Fields = {"ID"};
    s.Primary.Unique = true;
    TIndexDefinition byCode;
    byCode.Name = "ByCode";
    byCode.Fields = {"Code"};
    byCode.Unique = true;
    TIndexDefinition byCity;
    byCity.Name = "ByCity";
    byCity.Fields = {"City"};
    s.Indexes = {byCode, byCity};
    s.IndexPageSize = 4096;
    s.BlobBlockSize = 512;
    return s;
}

void BuildEngineTable(const std::string& dir, int64_t total) {
    TEngineSession session(TTableEngine::Instance());
    TEngineDatabase& db = session.AddDatabase("Bench", dir);
    db.CreateTable(ItemsDefinition(), true);
    TEngineCursor c(db, "Items", true, false);
    c.Open();
    c.SetBulkUpdate(true);
    const auto& f = c.Fields();
    for (int64_t i = 0; i < total; ++i) {
        const TRow r = RowOf(i);
        std::vector<uint8_t> rec = c.NewRecord();
        SetFieldString(f[1], rec.data(), r.Code);
        SetFieldString(f[2], rec.data(), r.Name);
        SetFieldString(f[3], rec.data(), r.City);
        SetFieldInteger(f[4], rec.data(), r.Qty);
        SetFieldFloat(f[5], rec.data(), r.Price);
        SetFieldInteger(f[6], rec.data(), r.Added);
        SetFieldString(f[7], rec.data(), r.Description);
        TBlobChanges blobs;
        if (!r.Notes.empty()) {
            blobs[8] = r.Notes;
        }
        TRecordOps::Append(c, rec, blobs, false);
    }
    c.SetBulkUpdate(false);
    c.Close();
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(std::string(sql) + ": " + text);
    }
}

sqlite3* OpenSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path);
    }
    Exec(db, "PRAGMA cache_size=-262144");
    Exec(db, "PRAGMA synchronous=OFF");
    return db;
}

void BuildSqliteTable(const std::string& path, int64_t total) {
    fs::remove(path);
    sqlite3* db = OpenSqlite(path);
    Exec(db,
         "CREATE TABLE Items(ID INTEGER PRIMARY KEY, Code TEXT NOT NULL, Name TEXT, City TEXT, Qty INTEGER, "
         "Price REAL, Added INTEGER, Description TEXT, Notes TEXT)");
    Exec(db, "CREATE UNIQUE INDEX ByCode ON Items(Code)");
    Exec(db, "CREATE INDEX ByCity ON Items(City)");
    Exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Items VALUES(?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (int64_t i = 0; i < total; ++i) {
        const TRow r = RowOf(i);
        sqlite3_bind_int64(st, 1, i + 1);
        sqlite3_bind_text(st, 2, r.Code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, r.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, r.City.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, r.Qty);
        sqlite3_bind_double(st, 6, r.Price);
        sqlite3_bind_int(st, 7, r.Added);
        sqlite3_bind_text(st, 8, r.Description.c_str(), -1, SQLITE_TRANSIENT);
        if (r.Notes.empty()) {
            sqlite3_bind_null(st, 9);
        } else {
            sqlite3_bind_text(st, 9, r.Notes.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(st) != SQLITE_DONE) {
            throw std::runtime_error("insert failed");
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// ---- child processes ---------------------------------------------------------------------------

struct TChildRun {
    double Seconds = 0;
    double PeakMB = 0;
};

// Runs op in a child process; the time is measured around op in the child.
TChildRun InChild(const std::function<void()>& op) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int rc = 0;
        double seconds = 0;
        try {
            const auto t0 = std::chrono::steady_clock::now();
            op();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 1;
        }
        if (::write(fds[1], &seconds, sizeof seconds) != sizeof seconds) {
            rc = 1;
        }
        ::_exit(rc);
    }
    ::close(fds[1]);
    double seconds = -1;
    const bool got = ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measured operation failed");
    }
    return {seconds, static_cast<double>(ru.ru_maxrss) / 1024.0};
}

// Runs a program; the time is from fork to its exit.
TChildRun Program(const std::vector<std::string>& argv) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = bench::ForkChild();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        bench::ExecProgram(argv);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
    return {seconds, static_cast<double>(ru.ru_maxrss) / 1024.0};
}

void RestoreWork() {
    const TBenchPaths& p = Paths();
    for (const char* name : {"Items.dat", "Items.idx", "Items.blb", "items.sqlite"}) {
        fs::copy_file(p.Pristine() + name, p.Work() + name, fs::copy_options::overwrite_existing);
    }
    for (const char* name : {"Items.dbk", "Items.ibk", "Items.bbk"}) {
        fs::remove(p.Work() + name);
    }
}

// One benchmark: every iteration restores the files, then measures run() in a child.
void Measure(benchmark::State& state, const std::function<TChildRun()>& run) {
    double peak = 0;
    for (auto _ : state) {
        RestoreWork();
        const TChildRun r = run();
        state.SetIterationTime(r.Seconds);
        peak = std::max(peak, r.PeakMB);
    }
    state.counters["peak_MB"] = peak;
    state.SetItemsProcessed(state.iterations() * RecordTotal());
}

// Runs f on the table component bound to the working copy, in a session of its own.
void OnWorkTable(const std::function<void(TEngineTable&)>& f) {
    TEngineSession session(TTableEngine::Instance());
    session.AddDatabase("Bench", Paths().Work());
    TEngineTable table(session);
    table.DatabaseName = "Bench";
    table.TableName = "Items";
    f(table);
}

void BM_Md5sumDataFile(benchmark::State& state) {
    Measure(state, [] { return Program({"md5sum", Paths().Work() + "Items.dat"}); });
}

void BM_EngineVerify(benchmark::State& state) {
    Measure(state, [] {
        return InChild([] {
            OnWorkTable([](TEngineTable& t) {
                if (!t.VerifyTable()) {
                    throw std::runtime_error("verify found errors");
                }
            });
        });
    });
}

void BM_SqliteIntegrityCheck(benchmark::State& state) {
    Measure(state, [] {
        return InChild([] {
            sqlite3* db = OpenSqlite(Paths().Work() + "items.sqlite");
            std::string result;
            char* error = nullptr;
            sqlite3_exec(
                db, "PRAGMA integrity_check",
                [](void* out, int, char** values, char**) {
                    *static_cast<std::string*>(out) += values[0];
                    return 0;
                },
                &result, &error);
            sqlite3_close(db);
            if (result != "ok") {
                throw std::runtime_error("integrity_check: " + result);
            }
        });
    });
}

void BM_EngineRepairForcedRebuild(benchmark::State& state) {
    Measure(state, [] {
        return InChild([] {
            OnWorkTable([](TEngineTable& t) {
                if (!t.RepairTable(true)) {
                    throw std::runtime_error("repair found errors");
                }
            });
        });
    });
}

void BM_SqliteReindex(benchmark::State& state) {
    Measure(state, [] {
        return InChild([] {
            sqlite3* db = OpenSqlite(Paths().Work() + "items.sqlite");
            Exec(db, "REINDEX");
            sqlite3_close(db);
        });
    });
}

void BM_EngineOptimize(benchmark::State& state) {
    Measure(state,
            [] { return InChild([] { OnWorkTable([](TEngineTable& t) { t.OptimizeTable("", false); }); }); });
}

void BM_SqliteVacuum(benchmark::State& state) {
    Measure(state, [] {
        return InChild([] {
            sqlite3* db = OpenSqlite(Paths().Work() + "items.sqlite");
            Exec(db, "VACUUM");
            sqlite3_close(db);
        });
    });
}

#define CRVNT_MAINTENANCE_BENCHMARK(f)                                                                       \
    BENCHMARK(f)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)

CRVNT_MAINTENANCE_BENCHMARK(BM_Md5sumDataFile);
CRVNT_MAINTENANCE_BENCHMARK(BM_EngineVerify);
CRVNT_MAINTENANCE_BENCHMARK(BM_SqliteIntegrityCheck);
CRVNT_MAINTENANCE_BENCHMARK(BM_EngineRepairForcedRebuild);
CRVNT_MAINTENANCE_BENCHMARK(BM_SqliteReindex);
CRVNT_MAINTENANCE_BENCHMARK(BM_EngineOptimize);
CRVNT_MAINTENANCE_BENCHMARK(BM_SqliteVacuum);

// Builds the pristine tables unless the folder has them for this record count.
void Prepare() {
    TBenchPaths& p = Paths();
    if (const char* dir = std::getenv("CRVNT_BENCH_DIR")) {
        p.Root = dir;
    } else {
        char tmpl[] = "/tmp/crvnt-bench-maintenance-XXXXXX";
        p.Root = ::mkdtemp(tmpl);
        p.Temporary = true;
    }
    fs::create_directories(p.Pristine());
    fs::create_directories(p.Work());
    const int64_t total = RecordTotal();
    const std::string stamp = p.Pristine() + "records";
    std::string have;
    if (FILE* f = std::fopen(stamp.c_str(), "r")) {
        char buf[32] = {};
        have = std::fgets(buf, sizeof buf, f) != nullptr ? buf : "";
        std::fclose(f);
    }
    if (have == std::to_string(total)) {
        return;
    }
    const TChildRun engine = InChild([&] { BuildEngineTable(p.Pristine(), total); });
    std::fprintf(stderr, "built the engine table of %lld records in %.1f s\n", static_cast<long long>(total),
                 engine.Seconds);
    const TChildRun sqlite = InChild([&] { BuildSqliteTable(p.Pristine() + "items.sqlite", total); });
    std::fprintf(stderr, "built the SQLite table in %.1f s\n", sqlite.Seconds);
    fs::remove(p.Pristine() + "engine.lck");
    if (FILE* f = std::fopen(stamp.c_str(), "w")) {
        std::fputs(std::to_string(total).c_str(), f);
        std::fclose(f);
    }
}

} // namespace
} // namespace crvnt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    crvnt::Prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (crvnt::Paths().Temporary) {
        std::error_code ec;
        std::filesystem::remove_all(crvnt::Paths().Root, ec);
    }
    return 0;
}

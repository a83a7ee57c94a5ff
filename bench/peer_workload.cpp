// The engine beside its peers on the shared benchmark workload, in one run: the rows of
// ../shared/bench/gen_rows.py (about 200-byte records with a short memo, two secondary indexes), as
// a table of the engine (definition ../shared/bench/rows-definition.json) and as a SQLite database.
//
//   operation                                   peer
//   table verify                                md5sum of the table's three files
//   table repair --force-index-rebuild          SQLite REINDEX
//   table optimize                              SQLite VACUUM INTO a new file
//   table load of the rows' JSON lines          the script's own SQLite import ("gen_rows.py sqlite":
//                                               executemany in one transaction, indexes made after
//                                               the rows; the Python row generation is part of it)
//
// Every measured run is a fresh child process: the engine's operations are the tool's own commands
// (crvnt_dbrepair5 table ...), md5sum and the script are run as programs, and the SQLite statements
// run in a forked child through the SQLite library (default settings). The parent measures the wall
// time from start to exit and takes the child's CPU time (user + system) and peak resident memory
// (ru_maxrss) from wait4. Before each run the files are restored from a pristine copy, which also
// leaves them in the page cache for both sides alike, and flushed to disk; the pristine copy's pages
// are then dropped from the cache, so that every run starts with the same free memory. Each figure is
// the median of the runs; the ratios are the engine's median over the peer's. The tool's own start-up
// (--version) is shown too: it is part of every engine figure. So is, for each size, the disk's floor:
// the table's bytes written and flushed by dd, the least time a rewrite of the table (optimize) can
// take on that disk.
//
//   bench_peer_workload [--sizes=100k,1M,5M] [--runs=N] [--ops=verify,repair,optimize,load]
//   CRVNT_BENCH_SIZES    row counts (default 100k,1M; k and M multiply by 1000 and 1000000)
//   CRVNT_BENCH_OPS      the operations measured (default all four: verify,repair,optimize,load)
//   CRVNT_BENCH_RUNS     measured runs of each operation (default 3)
//   CRVNT_BENCH_DIR      where the data goes (default a new folder in /tmp, removed at the end);
//                        a given folder is kept, and its data of earlier runs is used again
//   CRVNT_BENCH_TOOL     the crvnt_dbrepair5 executable (default the one built with this program)
//   CRVNT_BENCH_SHARED   the folder with gen_rows.py and rows-definition.json
//                        (default ../shared/bench beside the source tree)

#include "ChildProcess.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- settings ------------------------------------------------------------------------------------

std::string Env(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// "100k" -> 100000, "1M" -> 1000000, "2500" -> 2500.
int64_t ParseCount(std::string text) {
    int64_t factor = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        factor = 1000;
        text.pop_back();
    } else if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) {
        factor = 1000000;
        text.pop_back();
    }
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size() || v <= 0) {
        throw std::runtime_error("not a row count: " + text);
    }
    return static_cast<int64_t>(v * static_cast<double>(factor));
}

std::vector<int64_t> ParseSizes(const std::string& list) {
    std::vector<int64_t> sizes;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            sizes.push_back(ParseCount(list.substr(start, comma - start)));
        }
        start = comma + 1;
    }
    if (sizes.empty()) {
        throw std::runtime_error("no row counts in \"" + list + "\"");
    }
    return sizes;
}

struct TSettings {
    std::vector<int64_t> Sizes;
    int Runs = 3;
    std::string Root;
    bool RemoveRoot = false;
    std::string Tool;
    std::string Shared;
    std::vector<std::string> Ops; // the words of the operations measured
};

std::string DefaultTool() {
#ifdef CRVNT_TOOL_PATH
    return CRVNT_TOOL_PATH;
#else
    return "crvnt_dbrepair5";
#endif
}

std::string DefaultShared() {
#ifdef CRVNT_SOURCE_DIR
    return std::string(CRVNT_SOURCE_DIR) + "/../shared/bench";
#else
    return "../shared/bench";
#endif
}

TSettings ReadSettings(int argc, char** argv) {
    TSettings s;
    std::string sizes = Env("CRVNT_BENCH_SIZES", "100k,1M");
    std::string runs = Env("CRVNT_BENCH_RUNS", "3");
    std::string ops = Env("CRVNT_BENCH_OPS", "verify,repair,optimize,load");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sizes=", 0) == 0) {
            sizes = a.substr(8);
        } else if (a.rfind("--runs=", 0) == 0) {
            runs = a.substr(7);
        } else if (a.rfind("--ops=", 0) == 0) {
            ops = a.substr(6);
        } else {
            throw std::runtime_error("unknown argument " + a +
                                     " (use --sizes=100k,1M,5M --runs=N --ops=verify,repair,optimize,load)");
        }
    }
    for (size_t from = 0; from <= ops.size();) {
        const size_t comma = std::min(ops.find(',', from), ops.size());
        const std::string op = ops.substr(from, comma - from);
        if (op != "verify" && op != "repair" && op != "optimize" && op != "load") {
            throw std::runtime_error("unknown operation \"" + op + "\" in \"" + ops +
                                     "\" (verify, repair, optimize or load)");
        }
        s.Ops.push_back(op);
        from = comma + 1;
    }
    s.Sizes = ParseSizes(sizes);
    s.Runs = std::max(1, std::atoi(runs.c_str()));
    s.Tool = Env("CRVNT_BENCH_TOOL", DefaultTool());
    s.Shared = Env("CRVNT_BENCH_SHARED", DefaultShared());
    for (const char* file : {"/gen_rows.py", "/rows-definition.json"}) {
        if (!fs::exists(s.Shared + file)) {
            throw std::runtime_error(s.Shared + file + " does not exist (set CRVNT_BENCH_SHARED)");
        }
    }
    s.Root = Env("CRVNT_BENCH_DIR");
    if (s.Root.empty()) {
        char pattern[] = "/tmp/crvnt-bench-peer-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a folder in /tmp");
        }
        s.Root = pattern;
        s.RemoveRoot = true;
    }
    fs::create_directories(s.Root);
    return s;
}

// ---- measured child processes ----------------------------------------------------------------------

struct TMeasure {
    double Wall = 0; // seconds
    double Cpu = 0;  // user + system seconds
    double PeakMB = 0;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits for the child and measures it; a failed child raises with what.
TMeasure Wait(pid_t pid, std::chrono::steady_clock::time_point started, const std::string& what) {
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) {
        throw std::runtime_error("lost the child process of " + what);
    }
    TMeasure m;
    m.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m.Cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    m.PeakMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(what + " failed (status " + std::to_string(status) + ")");
    }
    return m;
}

// Runs a program with its standard output going to output ("" = /dev/null).
TMeasure Program(const std::vector<std::string>& argv, const std::string& output = "") {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = crvnt::bench::ForkChild();
    if (pid == 0) {
        const int fd = output.empty() ? ::open("/dev/null", O_WRONLY)
                                      : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
            ::_exit(126);
        }
        crvnt::bench::ExecProgram(argv);
    }
    return Wait(pid, started, argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
}

// Runs op in a forked child.
TMeasure InChild(const std::string& what, const std::function<void()>& op) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = crvnt::bench::ForkChild();
    if (pid == 0) {
        int rc = 0;
        try {
            op();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", what.c_str(), e.what());
            rc = 1;
        }
        ::_exit(rc);
    }
    return Wait(pid, started, what);
}

void Sql(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        throw std::runtime_error(statement + ": " + text);
    }
}

// ---- the data of one size ------------------------------------------------------------------------

const char* const TableFiles[] = {"Rows.dat", "Rows.idx", "Rows.blb"};

struct TSizeData {
    int64_t Rows = 0;
    std::string Folder;                                           // <root>/<rows>/
    std::string Pristine() const { return Folder + "pristine/"; } // the engine's table as loaded
    std::string Work() const { return Folder + "work/"; }         // what the operations change
    std::string Jsonl() const { return Folder + "rows.jsonl"; }
    std::string PristineDb() const { return Folder + "pristine.db"; }
    std::string WorkDb() const { return Folder + "work.db"; }
};

void CopyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Lets the page cache drop its copy of a file's pages (clean ones: the file is on disk).
void DropCached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The work folder and database as the pristine ones, nothing else beside them.
void Restore(const TSizeData& d) {
    fs::remove_all(d.Work());
    fs::create_directories(d.Work());
    for (const char* file : TableFiles) {
        CopyFile(d.Pristine() + file, d.Work() + file);
    }
    CopyFile(d.PristineDb(), d.WorkDb());
    fs::remove(d.Folder + "vacuum.db");
    // The copies on disk before the run: a flush made by the measured run (both sides flush what they
    // write) would otherwise write the copies' bytes too, and be charged for them.
    ::sync();
    // Every run starts with the same page cache: the work copies in it, the pristine ones not. Left
    // cached, the pristine copies (4.4 GB at 5M rows, besides the work copies) fill the memory, and what
    // the run writes then costs the kernel reclaiming pages first: in a virtual machine that doubled
    // a 5M optimize's time, by how full the cache happened to be.
    for (const char* file : TableFiles) {
        DropCached(d.Pristine() + file);
    }
    DropCached(d.PristineDb());
}

// Makes what is missing: the JSON lines, the engine's table loaded from them, the SQLite database.
TSizeData Prepare(const TSettings& s, int64_t rows) {
    TSizeData d;
    d.Rows = rows;
    d.Folder = s.Root + "/" + std::to_string(rows) + "/";
    fs::create_directories(d.Folder);
    const std::string done = d.Folder + "complete";
    if (fs::exists(done)) {
        return d;
    }
    const std::string gen = s.Shared + "/gen_rows.py";
    const std::string count = std::to_string(rows);
    std::fprintf(stderr, "Making %s rows in %s ...\n", count.c_str(), d.Folder.c_str());
    Program({"python3", gen, "jsonl", count}, d.Jsonl());
    fs::remove_all(d.Pristine());
    fs::create_directories(d.Pristine());
    Program({s.Tool, "table", "create", d.Pristine(), s.Shared + "/rows-definition.json"});
    Program({s.Tool, "table", "load", d.Pristine(), "Rows", d.Jsonl()});
    fs::remove(d.PristineDb());
    Program({"python3", gen, "sqlite", count, d.PristineDb()});
    for (const char* file : TableFiles) {
        if (!fs::exists(d.Pristine() + file)) {
            throw std::runtime_error("the table load made no " + std::string(file));
        }
    }
    std::fclose(std::fopen(done.c_str(), "w"));
    return d;
}

// ---- the operations ------------------------------------------------------------------------------

struct TPair {
    std::string Name;                                       // the engine's operation
    std::string PeerName;                                   // its peer
    std::function<TMeasure(const TSizeData&)> Engine, Peer; // one measured run each (after Restore)
};

std::vector<TPair> Pairs(const TSettings& s) {
    const std::string tool = s.Tool;
    const std::string gen = s.Shared + "/gen_rows.py";
    const std::string definition = s.Shared + "/rows-definition.json";
    return {
        {"table verify", "md5sum of the 3 files",
         [tool](const TSizeData& d) {
             return Program({tool, "table", "verify", d.Work(), "Rows"});
         },
         [](const TSizeData& d) {
             return Program(
                 {"md5sum", d.Work() + TableFiles[0], d.Work() + TableFiles[1], d.Work() + TableFiles[2]});
         }},
        {"table repair --force-index-rebuild", "SQLite REINDEX",
         [tool](const TSizeData& d) {
             return Program({tool, "table", "repair", d.Work(), "Rows", "--force-index-rebuild"});
         },
         [](const TSizeData& d) { return InChild("REINDEX", [&] { Sql(d.WorkDb(), "REINDEX"); }); }},
        {"table optimize", "SQLite VACUUM INTO",
         [tool](const TSizeData& d) {
             return Program({tool, "table", "optimize", d.Work(), "Rows"});
         },
         [](const TSizeData& d) {
             return InChild("VACUUM INTO",
                            [&] { Sql(d.WorkDb(), "VACUUM INTO '" + d.Folder + "vacuum.db'"); });
         }},
        {"table load", "gen_rows.py sqlite (import)",
         [tool, definition](const TSizeData& d) {
             // A new empty table; only the load is measured.
             const std::string folder = d.Folder + "load/";
             fs::remove_all(folder);
             fs::create_directories(folder);
             Program({tool, "table", "create", folder, definition});
             TMeasure m = Program({tool, "table", "load", folder, "Rows", d.Jsonl()});
             fs::remove_all(folder);
             return m;
         },
         [gen](const TSizeData& d) {
             fs::remove(d.Folder + "import.db");
             TMeasure m = Program({"python3", gen, "sqlite", std::to_string(d.Rows), d.Folder + "import.db"});
             fs::remove(d.Folder + "import.db");
             return m;
         }},
    };
}

// The disk's floor for a rewrite: as many bytes as the table's three files hold, written and flushed
// (dd conv=fsync) in the data's folder. Optimize writes and flushes that much before it switches its
// new files in (repair's rebuild the index file's share of it), whatever the engine that does it, so
// its time beside the operations' shows which of them wait for the disk.
TMeasure DiskFloor(const TSizeData& d, uint64_t megabytes) {
    const std::string target = d.Folder + "disk-floor";
    const TMeasure m = Program({"dd", "if=/dev/zero", "of=" + target, "bs=1M",
                                "count=" + std::to_string(megabytes), "conv=fsync", "status=none"});
    fs::remove(target);
    return m;
}

// The table's three files, in whole MB (at least 1).
uint64_t TableMegabytes(const TSizeData& d) {
    uint64_t bytes = 0;
    for (const char* file : TableFiles) {
        bytes += fs::file_size(d.Pristine() + file);
    }
    return std::max<uint64_t>(1, (bytes + (1u << 20) - 1) >> 20);
}

// The median of each figure over the runs.
TMeasure Median(std::vector<TMeasure> runs) {
    auto median = [&](double TMeasure::*field) {
        std::vector<double> v;
        for (const auto& r : runs) {
            v.push_back(r.*field);
        }
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    return {median(&TMeasure::Wall), median(&TMeasure::Cpu), median(&TMeasure::PeakMB)};
}

TMeasure MeasureRuns(const TSizeData& d, int runs, const std::function<TMeasure(const TSizeData&)>& run) {
    std::vector<TMeasure> all;
    for (int i = 0; i < runs; ++i) {
        Restore(d);
        all.push_back(run(d));
    }
    return Median(all);
}

void PrintFigures(const TMeasure& m) {
    std::printf(" %8.3f %8.3f %5.2f %8.1f", m.Wall, m.Cpu, m.Wall > 0 ? m.Cpu / m.Wall : 0.0, m.PeakMB);
}

std::string Thousands(int64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

} // namespace

int main(int argc, char** argv) {
    TSettings s;
    try {
        s = ReadSettings(argc, argv);
        const std::vector<TPair> pairs = Pairs(s);
        std::printf("Engine beside its peers: median of %d runs, each a fresh process; wall and CPU "
                    "(user+sys) in seconds, cores = CPU/wall, peak = peak resident MB; ratio = engine / "
                    "peer.\nTool: %s\n",
                    s.Runs, s.Tool.c_str());
        {
            std::vector<TMeasure> starts;
            for (int i = 0; i < 5; ++i) {
                starts.push_back(Program({s.Tool, "--version"}));
            }
            std::printf("Tool start-up (--version), part of every engine figure:");
            PrintFigures(Median(starts));
            std::printf("\n");
        }
        // Engine wall time by operation and size, for the growth between sizes.
        std::map<std::string, std::map<int64_t, TMeasure>> byOperation;
        for (const int64_t rows : s.Sizes) {
            const TSizeData d = Prepare(s, rows);
            std::printf("\n%s rows\n%-36s %8s %8s %5s %8s | %-28s %8s %8s %5s %8s | %6s %6s\n",
                        Thousands(rows).c_str(), "engine", "wall", "CPU", "cores", "peak", "peer", "wall",
                        "CPU", "cores", "peak", "time", "memory");
            // Only beside the operations that rewrite files (it writes as much as the table holds).
            const bool rewrites = std::find(s.Ops.begin(), s.Ops.end(), "repair") != s.Ops.end() ||
                                  std::find(s.Ops.begin(), s.Ops.end(), "optimize") != s.Ops.end();
            if (rewrites) {
                const uint64_t megabytes = TableMegabytes(d);
                std::vector<TMeasure> floors;
                for (int i = 0; i < s.Runs; ++i) {
                    floors.push_back(DiskFloor(d, megabytes));
                }
                const TMeasure floor = Median(floors);
                std::printf("%-36s %8.3f %8s %5s %8s | the table's %s MB written and flushed (dd "
                            "conv=fsync): %.0f MB/s\n",
                            "disk floor", floor.Wall, "", "", "",
                            Thousands(static_cast<int64_t>(megabytes)).c_str(),
                            floor.Wall > 0 ? static_cast<double>(megabytes) / floor.Wall : 0.0);
            }
            for (const TPair& p : pairs) {
                // "table repair --force-index-rebuild" is "repair", and so on.
                const std::string op = p.Name.substr(6, p.Name.find(' ', 6) - 6);
                if (std::find(s.Ops.begin(), s.Ops.end(), op) == s.Ops.end()) {
                    continue;
                }
                const TMeasure engine = MeasureRuns(d, s.Runs, p.Engine);
                const TMeasure peer = MeasureRuns(d, s.Runs, p.Peer);
                byOperation[p.Name][rows] = engine;
                std::printf("%-36s", p.Name.c_str());
                PrintFigures(engine);
                std::printf(" | %-28s", p.PeerName.c_str());
                PrintFigures(peer);
                std::printf(" | %5.2fx %5.2fx\n", peer.Wall > 0 ? engine.Wall / peer.Wall : 0.0,
                            peer.PeakMB > 0 ? engine.PeakMB / peer.PeakMB : 0.0);
                std::fflush(stdout);
            }
            fs::remove_all(d.Work());
            fs::remove(d.WorkDb());
        }
        if (s.Sizes.size() > 1) {
            std::printf("\nGrowth of the engine's wall time (largest size over each smaller one):\n");
            const int64_t largest = *std::max_element(s.Sizes.begin(), s.Sizes.end());
            for (const auto& [name, figures] : byOperation) {
                std::printf("%-36s", name.c_str());
                for (const auto& [rows, m] : figures) {
                    if (rows != largest && m.Wall > 0) {
                        std::printf("  %s/%s rows: %.2fx", Thousands(largest).c_str(),
                                    Thousands(rows).c_str(), figures.at(largest).Wall / m.Wall);
                    }
                }
                std::printf("\n");
            }
        }
        if (s.RemoveRoot) {
            fs::remove_all(s.Root);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_peer_workload: %s\n", e.what());
        if (s.RemoveRoot) {
            std::error_code ec;
            fs::remove_all(s.Root, ec);
        }
        return 1;
    }
}

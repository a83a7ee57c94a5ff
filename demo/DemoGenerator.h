#pragma once
// Demo databases and demo installations: the heart of the demo kit (demo/), which the command line's
// demo verb, the tests and the benchmarks link and the run core never does.
//
// A demo installation is a folder laid out like a single-user installation whose system folders
// lie inside it, so that the tool can be run on it without touching the real ones:
//
//   <folder>/user/Corvanta/Corvanta SGL/Settings/Crvnt.INI    [Settings] JobsDB=../../../../Jobs,
//                                                             LibDB=../../../../Library
//   <folder>/Jobs/                                             the Jobs database
//   <folder>/Library/                                          the Library database
//   <folder>/common/Corvanta/Corvanta SGL/dbzips/              BlankJobs.zip, BlankLibrary.zip
//
// ("user" stands for the per-user application-data folder, XDG_DATA_HOME; "common" for the all-users
// one, CRVNT_COMMON_APPDATA.) Nothing in it names the folder itself: the settings name the databases
// relative to the settings folder, so the demo folder can be copied or moved, and a copy works on its
// own databases.
//
// The contents are made up but shaped like a firm's estimates: users with their root folders (the
// SuperUser's among them) and folder trees below them, jobs filed in those folders with their items
// and the items' material, labour, plant and sub-contract resources in display order 1..n, master
// jobs with their sub-job entries, job status names, and a library of sections, categories,
// suppliers (resource types M, L, P, S), resources and items with resource lines, with memo texts
// long enough to span several BLOB blocks. Everything is drawn from one std::mt19937 seeded with the
// given seed, through distributions of our own, so that one seed gives the same databases with every
// standard library. A demo without faults verifies clean and passes every logical check.
//
// Faults (FaultInjection.h) are injected after the databases are complete.

#include "demo/BlankDatabases.h"
#include "demo/FaultInjection.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace crvnt {

// Random numbers for the demo: the raw output of std::mt19937 (fully defined by the standard) and
// distributions written here, unlike std::uniform_int_distribution and friends, whose results differ
// between standard libraries.
class TDemoRandom {
public:
    explicit TDemoRandom(uint32_t seed) : Engine(seed) {}

    uint32_t Next() { return static_cast<uint32_t>(Engine()); }
    // Uniform in 0 .. n - 1 (n > 0), without modulo bias (rejection of the uneven top).
    uint32_t Below(uint32_t n);
    // Uniform in lo .. hi inclusive (lo <= hi).
    int Between(int lo, int hi);
    // True with the given chance in percent.
    bool Percent(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
    // An amount with two decimals between lo and hi (in hundredths, so the value is exact in cents).
    double Cents(int loCents, int hiCents) { return Between(loCents, hiCents) / 100.0; }
    template <typename T> const T& Pick(const std::vector<T>& items) {
        return items[Below(static_cast<uint32_t>(items.size()))];
    }
    template <typename T, size_t N> const T& Pick(const T (&items)[N]) {
        return items[Below(static_cast<uint32_t>(N))];
    }
    // Fisher-Yates with Below.
    template <typename T> void Shuffle(std::vector<T>& items) {
        for (size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[Below(static_cast<uint32_t>(i))]);
    }

private:
    std::mt19937 Engine;
};

// How much a demo holds.
struct TDemoSize {
    int Jobs = 16;             // jobs, master jobs included
    int ItemsPerJob = 8;       // average; each job varies by up to a quarter
    int ResourcesPerItem = 3;  // average resource records of an item, over the four resource tables
    int Users = 4;             // besides the SuperUser
    int LibraryResources = 30; // per resource type
    int LibraryItems = 20;
    int Sections = 4;

    bool operator==(const TDemoSize&) const = default;
};

// "small" (16 jobs), "medium" (150 jobs, about 15 000 resource records), "large" (2 500 jobs,
// about 400 000 resource records), or a number of jobs with the library sized to match. Raises
// ECrvntException with the accepted forms for anything else.
TDemoSize ParseDemoSize(const std::string& text);
TDemoSize DemoSizeForJobs(int jobs);

struct TDemoOptions {
    uint32_t Seed = 1;
    TDemoSize Size;
    TStructureKind Structure = skCurrent;
    TFaultSet Faults;
};

// Where a demo installation keeps what (all absolute; folders with one trailing "/").
struct TDemoInstallation {
    std::string Root;
    std::string UserAppData;   // for XDG_DATA_HOME (no trailing "/")
    std::string CommonAppData; // for CRVNT_COMMON_APPDATA (no trailing "/")
    std::string SettingsFolder;
    std::string IniFile; // settings folder + "Crvnt.INI"
    std::string JobsFolder;
    std::string LibraryFolder;
    std::string DBZipsFolder;
};

// The layout of a demo installation in folder (made absolute).
TDemoInstallation DemoInstallationLayout(const std::string& folder);

struct TDemoResult {
    // Records per table as generated, before any fault was injected: "Jobs/Items", "Library/Supplier" ...
    std::map<std::string, int64_t> RecordCounts;
    std::vector<TInjectedFault> Faults;
};

// Fills two empty databases (made by CreateBlankDatabase with options.Structure) with demo contents
// and injects options.Faults. The folders are bound to a session of the generator's own.
TDemoResult FillDemoDatabases(const std::string& jobsFolder, const std::string& libraryFolder,
                              const TDemoOptions& options);

// Creates a whole demo installation in folder: settings with "Crvnt.INI", both databases filled and
// faulted as asked, and the blank zips. The folder may exist but must be empty: a demo never
// replaces anything (ECrvntException naming the folder otherwise). A demo that cannot be completed
// (for example too small for a fault asked for) leaves the folder as it found it.
TDemoResult CreateDemoInstallation(const std::string& folder, const TDemoOptions& options);

} // namespace crvnt

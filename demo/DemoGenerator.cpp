// The demo generator's public side: random numbers, sizes, the installation layout, and the making
// of a whole demo. The databases are filled by the demo maker (DemoMaker.h): the Library first,
// because job resources are taken from it, then the Jobs database.

#include "demo/DemoGenerator.h"

#include "data/CrvntExceptions.h"
#include "data/InstallPaths.h"
#include "demo/BlankZips.h"
#include "demo/DemoMaker.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace crvnt {

// ---- random numbers ------------------------------------------------------------------------------

uint32_t TDemoRandom::Below(uint32_t n) {
    if (n <= 1)
        return 0;
    // Largest multiple of n that fits in 2^32; draws at or above it are rejected.
    const uint64_t range = uint64_t{1} << 32;
    const uint64_t limit = range - range % n;
    uint64_t x;
    do {
        x = Next();
    } while (x >= limit);
    return static_cast<uint32_t>(x % n);
}

int TDemoRandom::Between(int lo, int hi) {
    if (hi <= lo)
        return lo;
    const auto span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo + 1);
    return static_cast<int>(lo + static_cast<int64_t>(Below(span)));
}

// ---- sizes ---------------------------------------------------------------------------------------

namespace {

int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(hi, v));
}

} // namespace

TDemoSize DemoSizeForJobs(int jobs) {
    if (jobs < 1 || jobs > 1000000)
        throw ECrvntException("Invalid number of demo jobs " + std::to_string(jobs) + ": use 1 to 1000000");
    TDemoSize s;
    s.Jobs = jobs;
    s.ItemsPerJob = 25;
    s.ResourcesPerItem = 4;
    s.Users = Clamp(3 + jobs / 25, 3, 15);
    s.LibraryResources = Clamp(jobs * 2, 30, 2000);
    s.LibraryItems = Clamp(jobs, 20, 1000);
    s.Sections = Clamp(4 + jobs / 100, 4, 12);
    return s;
}

TDemoSize ParseDemoSize(const std::string& text) {
    std::string t;
    for (char c : text)
        t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (t == "small")
        return TDemoSize{16, 8, 3, 4, 30, 20, 4};
    if (t == "medium")
        return TDemoSize{150, 25, 4, 8, 300, 150, 8};
    if (t == "large")
        return TDemoSize{2500, 40, 4, 14, 2000, 1000, 12};
    if (!t.empty() && t.size() <= 7 &&
        std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return DemoSizeForJobs(std::stoi(t));
    throw ECrvntException("Invalid demo size '" + text + "': use small, medium, large or a number of jobs");
}

// ---- layout --------------------------------------------------------------------------------------

TDemoInstallation DemoInstallationLayout(const std::string& folder) {
    if (folder.empty())
        throw ECrvntException("No demo folder given");
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(folder, ec);
    if (ec)
        throw ECrvntException("Invalid demo folder <" + folder + ">: " + ec.message());
    root = root.lexically_normal();
    TDemoInstallation d;
    d.Root = IncludeTrailingPathDelimiter(root.string());
    d.UserAppData = d.Root + "user";
    d.CommonAppData = d.Root + "common";
    TInstallPaths paths(ikSingleUser, TInstallRoots{d.UserAppData, d.CommonAppData});
    d.SettingsFolder = paths.GetSettingsFolder();
    d.IniFile = d.SettingsFolder + "Crvnt.INI";
    d.JobsFolder = d.Root + "Jobs/";
    d.LibraryFolder = d.Root + "Library/";
    d.DBZipsFolder = paths.GetDBZipsFolder();
    return d;
}

namespace {

void CheckSize(const TDemoSize& s) {
    auto check = [](int v, int lo, int hi, const char* what) {
        if (v < lo || v > hi)
            throw ECrvntException("Invalid demo size: " + std::string(what) + " " + std::to_string(v) +
                                  " (use " + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    };
    check(s.Jobs, 1, 1000000, "jobs");
    check(s.ItemsPerJob, 1, 5000, "items per job");
    check(s.ResourcesPerItem, 0, 200, "resources per item");
    check(s.Users, 0, 500, "users");
    // The library's resources are held in memory while the jobs take theirs from them.
    check(s.LibraryResources, 1, 20000, "library resources per type");
    check(s.LibraryItems, 0, 1000000, "library items");
    check(s.Sections, 1, 1000, "sections");
}

std::map<std::string, int64_t> CountRecords(const std::string& jobsFolder, const std::string& libraryFolder) {
    std::map<std::string, int64_t> counts;
    TEngineSession session(TTableEngine::Instance());
    session.AddDatabase("DemoJobsDatabase", jobsFolder);
    session.AddDatabase("DemoLibraryDatabase", libraryFolder);
    for (TDatabaseKind kind : {dkJobs, dkLibrary}) {
        TEngineDatabase* db =
            session.FindDatabase(kind == dkJobs ? "DemoJobsDatabase" : "DemoLibraryDatabase");
        for (const auto& spec : BlankTableDefinitions(kind, skCurrent)) {
            if (!db->TableExists(spec.Name))
                continue;
            TEngineTable t(session);
            t.DatabaseName = db->DatabaseName();
            t.TableName = spec.Name;
            t.ReadOnly = true;
            t.Open();
            counts[std::string(DatabaseCaption(kind)) + "/" + spec.Name] = t.RecordCount();
            t.Close();
        }
    }
    return counts;
}

} // namespace

TDemoResult FillDemoDatabases(const std::string& jobsFolder, const std::string& libraryFolder,
                              const TDemoOptions& options) {
    CheckSize(options.Size);
    {
        demo_detail::TDemoMaker maker(jobsFolder, libraryFolder, options);
        maker.Run();
    }
    // Counted while every table is sound: damaged tables may not open at all.
    TDemoResult result;
    result.RecordCounts = CountRecords(jobsFolder, libraryFolder);
    result.Faults = InjectFaults(jobsFolder, libraryFolder, options.Faults, options.Seed);
    return result;
}

namespace {

// Whether the demo folder exists; it may, but only as an empty folder. The folder is named as it was
// given and as it is made absolute.
bool DemoFolderExists(const std::string& folder, const TDemoInstallation& layout) {
    if (layout.Root.find_first_of("\r\n") != std::string::npos)
        throw ECrvntException("Invalid demo folder <" + folder +
                              ">: a line break cannot stand in a settings file");
    std::error_code ec;
    const bool existed = std::filesystem::exists(layout.Root, ec);
    if (existed) {
        if (!std::filesystem::is_directory(layout.Root, ec))
            throw ECrvntException("The demo folder <" + layout.Root + "> is a file");
        if (!std::filesystem::is_empty(layout.Root, ec))
            throw ECrvntException(
                "The demo folder <" + layout.Root +
                "> is not empty: a demo installation is only made in a new or empty folder");
    }
    return existed;
}

// A database folder as "Crvnt.INI" names it: relative to the settings folder ("../../../../Jobs"), so
// that a copy of the demo folder works on its own databases, never on the original's.
std::string SettingsRelative(const TDemoInstallation& layout, const std::string& folder) {
    return std::filesystem::path(ExcludeTrailingPathDelimiter(folder))
        .lexically_relative(layout.SettingsFolder)
        .string();
}

// The installation's folders, and "Crvnt.INI" naming the two database folders.
void MakeDemoSettings(const TDemoInstallation& layout) {
    std::error_code ec;
    for (const std::string& dir :
         {layout.SettingsFolder, layout.JobsFolder, layout.LibraryFolder, layout.DBZipsFolder})
        if (!ForceDirectories(dir, &ec))
            throw ECrvntException("Unable to create the folder <" + dir + ">: " + ec.message());
    std::ofstream ini(layout.IniFile, std::ios::binary);
    ini << "[Settings]\r\n"
        << "JobsDB=" << SettingsRelative(layout, layout.JobsFolder) << "\r\n"
        << "LibDB=" << SettingsRelative(layout, layout.LibraryFolder) << "\r\n";
    ini.close();
    if (!ini)
        throw ECrvntException("Unable to write <" + layout.IniFile + ">");
}

// Takes away all that a demo made in a folder that was new or empty, so that it can be used again.
void RemoveDemo(const TDemoInstallation& layout, bool existed) {
    std::error_code ignored;
    if (existed) {
        for (const auto& entry : std::filesystem::directory_iterator(layout.Root, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    } else {
        std::filesystem::remove_all(layout.Root, ignored);
    }
}

} // namespace

TDemoResult CreateDemoInstallation(const std::string& folder, const TDemoOptions& options) {
    CheckSize(options.Size);
    const TDemoInstallation layout = DemoInstallationLayout(folder);
    const bool existed = DemoFolderExists(folder, layout);
    TDemoResult result;
    try {
        MakeDemoSettings(layout);
        CreateBlankDatabase(dkJobs, options.Structure, layout.JobsFolder);
        CreateBlankDatabase(dkLibrary, options.Structure, layout.LibraryFolder);
        result = FillDemoDatabases(layout.JobsFolder, layout.LibraryFolder, options);
        InstallBlankZips(
            TInstallPaths(ikSingleUser, TInstallRoots{layout.UserAppData, layout.CommonAppData}));
    } catch (...) {
        RemoveDemo(layout, existed);
        throw;
    }
    return result;
}

} // namespace crvnt

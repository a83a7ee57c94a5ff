#pragma once
// The maker behind FillDemoDatabases (DemoGenerator.h): one object that fills a pair of empty
// databases, the Library first (DemoLibraryMaker.cpp), because job resources are taken from it, then
// the Jobs database (DemoJobMaker.cpp). Both halves draw from one stream of random numbers in a fixed
// order, which is what makes one seed give the same databases: a change that adds, drops or moves a
// draw changes every demo made from then on.
//
// Memory is bounded by one job plus the library's resource list, whatever the size: a job's items and
// resources are drawn in memory first (a job is small), so that its cost total is known when the job
// record is appended; the job's records then go to the open tables with the JobID the engine gave it.

#include "demo/DemoGenerator.h"
#include "demo/DemoTable.h"
#include "demo/DemoWords.h"
#include "engine/table/EngineSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The maker's own types, apart from the rest of the program.
namespace crvnt::demo_detail {

// A library resource as job resources copy it.
struct TLibResource {
    int32_t LibResID = 0;
    int32_t SectionID = 0;
    std::string Description;
    std::string Code;
    std::string Unit;
    double Rate = 0;
    double Waste = 0;
};

struct TSectionCats {
    int32_t SectionID = 0;
    std::vector<int32_t> Cats[5]; // M, L, P, S, items
};

// One folder of the generated tree.
struct TFolder {
    int32_t FolderID = 0;
    std::string Path; // "\Alice\Tenders"
};

struct TUser {
    std::string Name;
    int Level = 1;
    std::vector<TFolder> Folders; // the root folder first
};

// A resource of a job drawn in memory.
struct TJobResource {
    int Type = 0; // 0 M, 1 L, 2 P, 3 S
    int32_t ItemID = 0;
    int32_t ResID = 0;
    int32_t DisplayOrder = 0;
    std::string Description;
    std::string Code;
    std::string Unit;
    std::string Supplier;
    double Quantity = 0;
    double Rate = 0;
    double Waste = 0;
    double Men = 0;
    int32_t LibResID = 0;
};

struct TJobItem {
    int32_t ItemID = 0;
    int32_t DisplayOrder = 0;
    bool IsHeading = false;
    std::string Description;
    std::string Code;
    std::string Unit;
    double Quantity = 0;
    bool Bookmarked = false;
};

// A job drawn in memory, before it is written.
struct TJobDraft {
    bool Master = false;
    const TUser* Owner = nullptr;
    const TFolder* Folder = nullptr;
    double LabourRate = 0;
    std::vector<TJobItem> Items;
    std::vector<TJobResource> Resources;
};

// A job as written, as a master job lists it among its sub-jobs.
struct TJobRef {
    int32_t JobID = 0;
    std::string Description;
    std::string FolderPath;
};

// A resource line of a library item drawn in memory.
struct TItemLine {
    int Type = 0;
    const TLibResource* Res = nullptr;
    double Quantity = 0;
    double Men = 0;
};

inline constexpr const char* ResTypeCodes[] = {"M", "L", "P", "S"};

class TDemoMaker {
public:
    TDemoMaker(const std::string& jobsFolder, const std::string& libraryFolder, const TDemoOptions& options);

    void Run() {
        MakeLibrary();
        MakeJobs();
    }

private:
    // ---- shared by both halves (DemoMaker.cpp) ----
    std::unique_ptr<TDemoTable> Open(TDatabaseKind kind, const char* table);
    bool TableExists(TDatabaseKind kind, const char* table);
    std::string Memo(int minClauses, int maxClauses);
    std::string GuidText();
    std::string JobDescription();
    // One of the resource templates of a type (0 M, 1 L, 2 P, 3 S), drawn.
    const DemoWords::TResourceTemplate& PickTemplate(int type);

    // ---- the Library (DemoLibraryMaker.cpp) ----
    void MakeLibrary();
    void MakeSections();
    void MakeCategories();
    void MakeSuppliers();
    void AppendSupplier(TDemoTable& t, int type, const std::string& company, const std::string& town,
                        const std::string& name, int serial);
    void MakeLibraryResources();
    TLibResource AppendLibraryResource(TDemoTable& t, int type, int index);
    void MakeLibraryItems();
    std::vector<TItemLine> DrawItemLines();
    int64_t AppendLibraryItem(TDemoTable& items, int index, const TSectionCats& section,
                              const std::vector<TItemLine>& lines);
    void AppendItemLines(std::unique_ptr<TDemoTable> (&tables)[4], int64_t libItemID,
                         const std::vector<TItemLine>& lines);
    void MakeGroups();

    // ---- the Jobs database (DemoJobMaker.cpp) ----
    struct TJobTables;
    void MakeJobs();
    void MakeJobStatusValues();
    void MakeUsers();
    void MakeFolders();
    std::string MasterJobDescription();
    TJobDraft DrawJob(bool master);
    void DrawJobContent(double labourRate, std::vector<TJobItem>& items,
                        std::vector<TJobResource>& resources);
    TJobItem DrawItem(int32_t itemID, int32_t displayOrder, bool mayBeHeading);
    void DrawItemResources(int32_t itemID, double labourRate, int32_t (&nextResID)[4],
                           std::vector<TJobResource>& resources);
    TJobResource DrawResource(int type, double labourRate);
    TJobRef AppendJob(TDemoTable& jobs, int index, const TJobDraft& draft);
    void AppendJobRecords(TJobTables& tables, int32_t jobID, const TJobDraft& draft);
    void AppendSubJobs(TDemoTable& subJobs, int32_t jobID, const std::vector<TJobRef>& recent);

    TEngineSession Session;
    const TDemoSize Size;
    TDemoRandom Rnd;

    std::vector<TSectionCats> Sections;
    std::vector<int32_t> SupplierIDs[4];
    std::vector<std::string> SubConSuppliers;
    std::vector<TLibResource> LibResources[4];
    std::vector<TUser> Users;
};

// A date as a date-time value.
double DemoDate(int year, int month, int day);
// Rounds to four decimal places, halves to even, as the cost total is kept.
double RoundMoney4(long double v);

} // namespace crvnt::demo_detail

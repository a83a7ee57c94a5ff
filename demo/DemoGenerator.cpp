// The demo-database generator.
//
// The Library is written first, because job resources are taken from it. Then the Jobs database:
// job status names, users with their folder trees, and the jobs one at a time. A job's items and
// resources are drawn in memory first (a job is small), so that its cost total is known when the
// job record is appended; the job's records then go to the open tables with the JobID the engine
// gave it. Memory is bounded by one job plus the library's resource list, whatever the size.
//
// What makes the result pass every check: each job stands in exactly one existing folder; every
// item, resource and sub-job entry has its owner; display orders are 1..n per record set (as a
// permutation of the creation order, as users leave them); labour taken from no library resource
// carries its job's labour rate; levels are 1..5; every user has a top-level root folder of the same
// name and every root folder a user; every library record belongs to an existing section; supplier
// types are "M", "L", "P" or "S"; item resource lines belong to existing items; JobLocks is empty.

#include "demo/DemoGenerator.h"

#include "data/CrvntExceptions.h"
#include "data/InstallPaths.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "demo/BlankZips.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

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

// ---- word lists ----------------------------------------------------------------------------------

const char* const UserNames[] = {"Alice", "Ben",  "Chloe", "Dev",  "Ella",  "Finn", "Grace", "Harry",
                                 "Isla",  "Jack", "Kiran", "Lucy", "Mason", "Nina", "Oscar", "Priya"};
const char* const FolderNames[] = {"Tenders",     "Live Projects", "Completed",   "Archive",
                                   "Residential", "Commercial",    "Maintenance", "Framework Work"};
const char* const SubFolderNames[] = {"2022", "2023", "2024", "Phase 1", "Phase 2", "Private Clients"};
const char* const JobKinds[] = {"Single storey extension", "Loft conversion",     "Kitchen refurbishment",
                                "New detached house",      "Garage conversion",   "Office fit-out",
                                "Roof replacement",        "Shop front renewal",  "Barn conversion",
                                "Classroom block",         "Bathroom refit",      "Retaining wall",
                                "Car park resurfacing",    "Warehouse mezzanine", "Two storey extension",
                                "Porch and canopy",        "Detached garage",     "Flat roof renewal"};
const char* const Streets[] = {"Oak Lane",    "Mill Road",        "Church Street", "Station Road",
                               "Park Avenue", "Victoria Terrace", "High Street",   "Orchard Close",
                               "Bridge End",  "Meadow Way"};
const char* const Towns[] = {"Harrogate", "Ripon",   "Knaresborough", "Otley", "Ilkley",
                             "Wetherby",  "Skipton", "Thirsk",        "Selby", "Malton"};
const char* const StatusNames[] = {"Enquiry", "Tender",      "Submitted", "Won",
                                   "Lost",    "In Progress", "Complete"};
const char* const SectionNames[] = {"General Building", "Groundworks", "Masonry",    "Carpentry & Joinery",
                                    "Roofing",          "Plumbing",    "Electrical", "Finishes",
                                    "External Works",   "Demolition",  "Drainage",   "Decorating"};
const char* const MCatNames[] = {
    "Aggregates", "Cement & Lime",     "Bricks & Blocks",    "Timber",
    "Boards",     "Insulation",        "Plumbing Materials", "Electrical Materials",
    "Paints",     "Roofing Materials", "Ironmongery",        "Drainage Goods"};
const char* const LCatNames[] = {"Trades", "General Labour", "Supervision", "Specialist Trades"};
const char* const PCatNames[] = {"Excavation", "Access", "Concrete Plant", "Small Tools", "Lifting", "Power"};
const char* const SCatNames[] = {"Structure", "Services", "Finishes", "External", "Temporary Works"};
const char* const ItemCatNames[] = {"Substructure",   "Frame",           "Upper Floors",   "Roof",
                                    "External Walls", "Windows & Doors", "Internal Walls", "Finishes",
                                    "Services",       "External Works",  "Preliminaries"};
const char* const GroupNames[] = {"Housing", "Commercial", "Refurbishment", "Civils"};
const char* const Companies[] = {"Hargreaves", "Brook & Sons", "Northern Timber", "Dales Aggregates",
                                 "Pennine",    "Castle",       "Abbey",           "Swale",
                                 "Moorland",   "Ridings",      "Wharfe",          "Aire Valley",
                                 "Nidd",       "Ure Bank",     "Fountains",       "Kirkby"};
const char* const Variants[] = {"",        "",        "",        "trade pack", "bulk",
                                "premium", "economy", "grade A", "type 2",     "heavy duty"};
const char* const ContactTitles[] = {"Mr", "Mrs", "Ms", "Dr"};
const char* const Surnames[] = {"Walker", "Robinson", "Wood",  "Thompson",
                                "Wright", "Hall",     "Green", "Clarke"};

struct TResourceTemplate {
    const char* Description;
    const char* Unit;
    int LoCents;
    int HiCents;
};

const TResourceTemplate MaterialTemplates[] = {
    {"Portland cement 25kg bag", "bag", 550, 750},
    {"Building sand", "t", 3500, 4800},
    {"Concrete block 100mm 7N", "m2", 1400, 1900},
    {"Facing brick red multi", "nr", 60, 95},
    {"Sawn timber 47x100 C24", "m", 300, 450},
    {"Plasterboard 12.5mm", "m2", 450, 600},
    {"Ready-mix concrete C25", "m3", 9500, 12000},
    {"Concrete roof tile", "nr", 110, 160},
    {"Copper pipe 15mm", "m", 450, 700},
    {"Twin and earth cable 2.5mm", "m", 90, 140},
    {"Emulsion paint 10l", "nr", 2800, 4500},
    {"Damp proof course 100mm", "roll", 300, 600},
    {"PIR insulation board 100mm", "m2", 1800, 2600},
    {"Type 1 sub-base", "t", 2200, 3000},
    {"Steel lintel 1200mm", "nr", 2500, 4200},
    {"Softwood skirting 19x94", "m", 250, 420},
};
const TResourceTemplate LabourTemplates[] = {
    {"Bricklayer", "h", 2400, 3400},   {"General labourer", "h", 1600, 2100},
    {"Carpenter", "h", 2400, 3300},    {"Plasterer", "h", 2300, 3200},
    {"Electrician", "h", 2800, 4000},  {"Plumber", "h", 2800, 3900},
    {"Roofer", "h", 2400, 3300},       {"Decorator", "h", 2100, 2900},
    {"Groundworker", "h", 2000, 2700}, {"Site manager", "h", 3200, 4500},
    {"Scaffolder", "h", 2300, 3100},   {"Tiler", "h", 2300, 3100},
};
const TResourceTemplate PlantTemplates[] = {
    {"Mini excavator 1.5t", "day", 9000, 14000}, {"Dumper 3t", "day", 5000, 8000},
    {"Vibrating plate", "day", 2000, 3500},      {"Concrete mixer", "day", 1800, 3000},
    {"Scaffold tower", "week", 6000, 9500},      {"Telehandler", "day", 16000, 22000},
    {"Skip 8 yard", "nr", 20000, 32000},         {"Disc cutter", "day", 1800, 2800},
    {"Generator 6kVA", "day", 3500, 5500},       {"Road roller", "day", 11000, 16000},
};
const TResourceTemplate SubConTemplates[] = {
    {"Scaffolding", "item", 80000, 350000},
    {"Structural steelwork", "t", 180000, 260000},
    {"Electrical installation", "item", 150000, 900000},
    {"Plastering", "m2", 1400, 2200},
    {"Roof covering", "m2", 4500, 7500},
    {"Asphalt surfacing", "m2", 3500, 5500},
    {"Kitchen fitting", "item", 90000, 300000},
    {"Glazing", "m2", 25000, 45000},
    {"Floor screed 65mm", "m2", 1600, 2400},
    {"Drainage survey", "item", 35000, 90000},
};

const char* const ItemTitles[] = {
    "Excavate trench for strip foundation",
    "Concrete strip foundation 600 x 225mm",
    "Half brick wall in facing bricks",
    "Blockwork inner leaf 100mm",
    "Cavity wall insulation 100mm",
    "Stud partition, plasterboard both sides",
    "Skim coat plaster to walls",
    "Pitched roof covering in concrete tiles",
    "First fix electrical installation",
    "Supply and fix 15mm copper pipework",
    "Two coats emulsion to walls",
    "Paving slabs on sand bed",
    "Hardcore bed 150mm compacted",
    "Steel lintel over opening",
    "Fascia and soffit in uPVC",
    "Ground floor slab 150mm",
    "Timber floor joists 47 x 200mm",
    "Hang internal door and lining",
};
const char* const SpecClauses[] = {
    "Rate includes waste, cutting and fixings.",
    "Measured net as fixed; no allowance for laps.",
    "Allow for forming openings and making good.",
    "All work to the current Building Regulations.",
    "Materials to be stored clear of the ground and protected from the weather.",
    "Include for temporary support until the work is self-supporting.",
    "Dispose of surplus spoil off site to a licensed tip.",
    "Finish to be approved by the contract administrator before the next trade starts.",
    "Protect adjoining finishes throughout.",
    "Include for all labours, sundries and attendance.",
};
const char* const HeadingTitles[] = {"PRELIMINARIES", "SUBSTRUCTURE", "SUPERSTRUCTURE", "ROOF",
                                     "FINISHES",      "SERVICES",     "EXTERNAL WORKS"};
const char* const ItemUnits[] = {"m", "m2", "m3", "nr", "item", "t"};

// ---- the table writer ----------------------------------------------------------------------------

// One open table of the generator, exclusive and in bulk-update mode. Fields are set by name; a
// field the table's structure lacks (an older structure) is passed over, but only if the current
// structure has it, so that a misspelt name is caught rather than silently dropped.
class TDemoTable {
public:
    TDemoTable(TEngineSession& session, const std::string& databaseName, TDatabaseKind kind,
               const std::string& tableName)
        : Table(session), Kind(kind) {
        Table.DatabaseName = databaseName;
        Table.TableName = tableName;
        Table.Exclusive = true;
        Table.Open();
        Table.SetBulkUpdate(true);
    }
    ~TDemoTable() = default; // the component closes itself
    TDemoTable(const TDemoTable&) = delete;
    TDemoTable& operator=(const TDemoTable&) = delete;

    void Append() { Table.Append(); }
    void Post() { Table.Post(); }
    void Close() {
        Table.SetBulkUpdate(false);
        Table.Close();
    }

    void SetInt(const char* name, int64_t v) {
        if (TEngineField* f = Field(name))
            f->SetInteger(v);
    }
    void SetFloat(const char* name, double v) {
        if (TEngineField* f = Field(name))
            f->SetFloat(v);
    }
    void SetMoney(const char* name, double v) {
        if (TEngineField* f = Field(name))
            f->SetCurrency(v);
    }
    void SetBool(const char* name, bool v) {
        if (TEngineField* f = Field(name))
            f->SetBoolean(v);
    }
    void SetText(const char* name, const std::string& v) {
        if (v.empty())
            return; // left null
        if (TEngineField* f = Field(name))
            f->SetString(v);
    }
    void SetDate(const char* name, double dateTime) {
        if (TEngineField* f = Field(name))
            f->SetDateTime(dateTime);
    }
    int64_t GetInt(const char* name) {
        TEngineField* f = Field(name);
        return f != nullptr ? f->AsInteger() : 0;
    }
    bool Has(const char* name) { return Field(name) != nullptr; }

private:
    TEngineField* Field(const char* name) {
        auto it = Cache.find(name);
        if (it != Cache.end())
            return it->second;
        TEngineField* f = Table.FindField(name);
        if (f == nullptr) {
            const auto current = Kind == dkJobs ? JobsSchema::FindTable(Table.TableName)
                                                : LibrarySchema::FindTable(Table.TableName);
            if (!current || FindFieldDefinition(*current, name) == nullptr)
                throw std::logic_error("Demo generator: table " + Table.TableName + " has no field " + name);
        }
        Cache.emplace(name, f);
        return f;
    }

    TEngineTable Table;
    TDatabaseKind Kind;
    std::unordered_map<std::string, TEngineField*> Cache;
};

double DateOf(int year, int month, int day) {
    return static_cast<double>(EncodeDayNumber(year, month, day) - DateTimeDayDelta);
}

// Rounds to four decimal places, halves to even, as the cost total is kept.
double RoundMoney4(long double v) {
    return static_cast<double>(std::nearbyint(v * 10000.0L) / 10000.0L);
}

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

const char* const JobResourceTables[] = {"Material", "Labour", "Plant", "SubCon"};
const char* const LibraryResourceTables[] = {"Material", "Labour", "Plant", "SubCon"};
const char* const CategoryTables[] = {"MCats", "LCats", "PCats", "SCats", "ItemCats"};
const char* const ItemResourceTables[] = {"Item_M", "Item_L", "Item_P", "Item_S"};
const char* const ResTypeCodes[] = {"M", "L", "P", "S"};

class TDemoGenerator {
public:
    TDemoGenerator(const std::string& jobsFolder, const std::string& libraryFolder,
                   const TDemoOptions& options)
        : Session(TTableEngine::Instance()), Size(options.Size), Rnd(options.Seed) {
        Session.AddDatabase(JobsDb, jobsFolder);
        Session.AddDatabase(LibraryDb, libraryFolder);
    }

    void Run() {
        MakeLibrary();
        MakeJobs();
    }

private:
    std::unique_ptr<TDemoTable> Open(TDatabaseKind kind, const char* table) {
        return std::make_unique<TDemoTable>(Session, kind == dkJobs ? JobsDb : LibraryDb, kind, table);
    }

    bool TableExists(TDatabaseKind kind, const char* table) {
        TEngineDatabase* db = Session.FindDatabase(kind == dkJobs ? JobsDb : LibraryDb);
        return db != nullptr && db->TableExists(table);
    }

    std::string Memo(int minClauses, int maxClauses) {
        const int n = Rnd.Between(minClauses, maxClauses);
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                text += Rnd.Percent(30) ? "\r\n" : " ";
            text += Rnd.Pick(SpecClauses);
        }
        return text;
    }

    std::string GuidText() {
        char buf[40];
        const uint32_t a = Rnd.Next(), b = Rnd.Next(), c = Rnd.Next(), d = Rnd.Next();
        std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", a, b >> 16, (b & 0x0FFF) | 0x4000,
                      (c >> 16 & 0x3FFF) | 0x8000, c & 0xFFFF, d);
        return buf;
    }

    // ---- Library ---------------------------------------------------------------------------------

    void MakeLibrary() {
        {
            auto t = Open(dkLibrary, "Sections");
            for (int i = 0; i < Size.Sections; ++i) {
                std::string name = SectionNames[i % std::size(SectionNames)];
                if (i >= static_cast<int>(std::size(SectionNames)))
                    name += " " + std::to_string(i / std::size(SectionNames) + 1);
                t->Append();
                t->SetText("Name", name);
                t->Post();
                TSectionCats s;
                s.SectionID = static_cast<int32_t>(t->GetInt("SectionID"));
                Sections.push_back(s);
            }
            t->Close();
        }
        const char* const* catNames[5] = {MCatNames, LCatNames, PCatNames, SCatNames, ItemCatNames};
        const size_t catCounts[5] = {std::size(MCatNames), std::size(LCatNames), std::size(PCatNames),
                                     std::size(SCatNames), std::size(ItemCatNames)};
        for (int type = 0; type < 5; ++type) {
            auto t = Open(dkLibrary, CategoryTables[type]);
            const bool hasGuid = type == 4 && t->Has("GUID");
            for (auto& s : Sections) {
                const int n = Rnd.Between(2, 3);
                for (int k = 0; k < n; ++k) {
                    t->Append();
                    t->SetText("Name", catNames[type][Rnd.Below(static_cast<uint32_t>(catCounts[type]))]);
                    t->SetInt("SectionID", s.SectionID);
                    if (hasGuid)
                        t->SetText("GUID", GuidText());
                    t->Post();
                    s.Cats[type].push_back(static_cast<int32_t>(t->GetInt("CategoryID")));
                }
            }
            t->Close();
        }
        MakeSuppliers();
        const TResourceTemplate* templates[4] = {MaterialTemplates, LabourTemplates, PlantTemplates,
                                                 SubConTemplates};
        const size_t templateCounts[4] = {std::size(MaterialTemplates), std::size(LabourTemplates),
                                          std::size(PlantTemplates), std::size(SubConTemplates)};
        for (int type = 0; type < 4; ++type) {
            auto t = Open(dkLibrary, LibraryResourceTables[type]);
            for (int i = 0; i < Size.LibraryResources; ++i) {
                const TResourceTemplate& tpl =
                    templates[type][Rnd.Below(static_cast<uint32_t>(templateCounts[type]))];
                const TSectionCats& s = Rnd.Pick(Sections);
                TLibResource r;
                r.SectionID = s.SectionID;
                r.Description = tpl.Description;
                const std::string variant = Rnd.Pick(Variants);
                if (!variant.empty())
                    r.Description += ", " + variant;
                char code[16];
                std::snprintf(code, sizeof code, "%s%04d", ResTypeCodes[type], i + 1);
                r.Code = code;
                r.Unit = tpl.Unit;
                r.Rate = Rnd.Cents(tpl.LoCents, tpl.HiCents);
                r.Waste = (type == 0 || type == 2) ? Rnd.Pick(std::vector<double>{0, 2.5, 5, 10}) : 0;
                t->Append();
                t->SetText("Description", r.Description);
                t->SetText("Code", r.Code);
                t->SetText("Unit", r.Unit);
                t->SetMoney("Rate", r.Rate);
                if (type == 0) {
                    t->SetFloat("Discount", Rnd.Pick(std::vector<double>{0, 0, 2.5, 5, 10}));
                    t->SetFloat("DefaultWaste", r.Waste);
                    t->SetFloat("PackSize", Rnd.Pick(std::vector<double>{1, 1, 10, 25, 100}));
                } else if (type == 2) {
                    t->SetFloat("DefaultWaste", r.Waste);
                    t->SetFloat("PackSize", 1);
                }
                t->SetInt("CategoryID", Rnd.Pick(s.Cats[type]));
                t->SetInt("SupplierID", Rnd.Pick(SupplierIDs[type]));
                const double created = DateOf(2021, 1, 4) + Rnd.Below(700);
                t->SetDate("CreateDate", created);
                t->SetDate("LastModDate", created + Rnd.Below(300));
                t->SetInt("SectionID", r.SectionID);
                t->Post();
                r.LibResID = static_cast<int32_t>(t->GetInt("LibResID"));
                LibResources[type].push_back(std::move(r));
            }
            t->Close();
        }
        MakeLibraryItems();
        MakeGroups();
    }

    void MakeSuppliers() {
        static const char* const suffix[4] = {"Builders Merchants", "Labour Services", "Plant Hire",
                                              "Contracting"};
        auto t = Open(dkLibrary, "Supplier");
        const int perType = Clamp(Size.LibraryResources / 10, 3, 200);
        std::set<std::string> used;
        int serial = 0;
        for (int type = 0; type < 4; ++type) {
            for (int i = 0; i < perType; ++i) {
                const std::string company = Rnd.Pick(Companies);
                const std::string town = Rnd.Pick(Towns);
                std::string name = company + " " + suffix[type] + " (" + town + ")";
                for (int n = 2; used.count(name) != 0; ++n)
                    name = company + " " + suffix[type] + " (" + town + " " + std::to_string(n) + ")";
                used.insert(name);
                ++serial;
                std::string slug;
                for (char c : company)
                    if (std::isalnum(static_cast<unsigned char>(c)))
                        slug.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                // Each draw in a statement of its own: the order in which function arguments are
                // evaluated is unspecified, and the demo must not depend on the compiler.
                char phone[32];
                std::snprintf(phone, sizeof phone, "01423 %06u", Rnd.Below(1000000));
                const uint32_t district = 1 + Rnd.Below(5);
                const uint32_t sector = Rnd.Below(10);
                const char unit1 = static_cast<char>('A' + Rnd.Below(26));
                const char unit2 = static_cast<char>('A' + Rnd.Below(26));
                char postcode[16];
                std::snprintf(postcode, sizeof postcode, "HG%u %u%c%c", district, sector, unit1, unit2);
                const uint32_t houseNumber = 1 + Rnd.Below(200);
                const std::string street = Rnd.Pick(Streets);
                t->Append();
                t->SetText("Name", name);
                t->SetText("ResType", ResTypeCodes[type]);
                t->SetText("Address 1", std::to_string(houseNumber) + " " + street);
                t->SetText("Address 2", Rnd.Percent(40) ? "Unit " + std::to_string(1 + Rnd.Below(30)) : "");
                t->SetText("Town", town);
                t->SetText("County", "North Yorkshire");
                t->SetText("Postcode", postcode);
                t->SetText("Phone", phone);
                t->SetText("Contact Title", Rnd.Pick(ContactTitles));
                t->SetText("Contact Initials", std::string(1, static_cast<char>('A' + Rnd.Below(26))));
                t->SetText("Contact Name", Rnd.Pick(UserNames));
                t->SetText("Contact Surname", Rnd.Pick(Surnames));
                t->SetText("Notes", Rnd.Percent(30) ? Memo(1, 3) : "");
                t->SetInt("SectionID", Rnd.Pick(Sections).SectionID);
                t->SetText("Email", "sales" + std::to_string(serial) + "@" + slug + ".example");
                t->Post();
                SupplierIDs[type].push_back(static_cast<int32_t>(t->GetInt("SupplierID")));
                if (type == 3)
                    SubConSuppliers.push_back(name);
            }
        }
        t->Close();
    }

    void MakeLibraryItems() {
        auto items = Open(dkLibrary, "Items");
        std::unique_ptr<TDemoTable> lines[4];
        for (int type = 0; type < 4; ++type)
            lines[type] = Open(dkLibrary, ItemResourceTables[type]);
        for (int i = 0; i < Size.LibraryItems; ++i) {
            const TSectionCats& s = Rnd.Pick(Sections);
            // The lines first, to price the item.
            struct TLine {
                int Type = 0;
                const TLibResource* Res = nullptr;
                double Quantity = 0;
                double Men = 0;
            };
            std::vector<TLine> itemLines;
            const int n = Rnd.Between(1, 4);
            for (int k = 0; k < n; ++k) {
                TLine line;
                line.Type = static_cast<int>(Rnd.Below(4));
                line.Res = &Rnd.Pick(LibResources[line.Type]);
                line.Quantity = Rnd.Cents(10, 500);
                line.Men = line.Type == 1 ? Rnd.Between(1, 2) : 0;
                itemLines.push_back(line);
            }
            long double rate = 0;
            for (const auto& l : itemLines)
                rate += static_cast<long double>(l.Quantity) * l.Res->Rate * (l.Type == 1 ? l.Men : 1);
            char code[16];
            std::snprintf(code, sizeof code, "LI%05d", i + 1);
            std::string description = Rnd.Pick(ItemTitles);
            // Every fifth item carries notes long enough for several BLOB blocks.
            description += "\r\n" + (i % 5 == 0 ? Memo(16, 24) : Memo(1, 3));
            items->Append();
            items->SetText("Description", description);
            items->SetText("Code", code);
            items->SetFloat("Quantity", 1);
            items->SetText("Unit", Rnd.Pick(ItemUnits));
            items->SetMoney("Rate", RoundMoney4(rate));
            items->SetInt("CategoryID", Rnd.Pick(s.Cats[4]));
            items->SetText("OriginalJob", Rnd.Percent(30) ? JobDescription() : "");
            items->SetText("Comment", Rnd.Percent(15) ? Memo(1, 2) : "");
            items->SetInt("SectionID", s.SectionID);
            items->Post();
            const int64_t libItemID = items->GetInt("LibItemID");
            int order[4] = {0, 0, 0, 0};
            for (const auto& l : itemLines) {
                TDemoTable& t = *lines[l.Type];
                t.Append();
                t.SetInt("LibItemID", libItemID);
                t.SetInt("DisplayOrder", ++order[l.Type]);
                t.SetText("Description", l.Res->Description);
                if (l.Type == 1) {
                    t.SetText("Code", l.Res->Code);
                    t.SetFloat("Men", l.Men);
                }
                t.SetFloat("Quantity", l.Quantity);
                t.SetText("Unit", l.Res->Unit);
                t.SetMoney("Rate", l.Res->Rate);
                if (l.Type == 0 || l.Type == 2)
                    t.SetFloat("DefaultWaste", l.Res->Waste);
                if (l.Type == 3)
                    t.SetText("Supplier", Rnd.Pick(SubConSuppliers));
                t.SetInt("LibResID", l.Res->LibResID);
                t.Post();
            }
        }
        for (auto& t : lines)
            t->Close();
        items->Close();
    }

    // The category groups of the current structure (older databases have no such tables).
    void MakeGroups() {
        if (!TableExists(dkLibrary, "Groups") || !TableExists(dkLibrary, "LinkItemCatsGroups"))
            return;
        std::vector<int32_t> itemCats;
        for (const auto& s : Sections)
            itemCats.insert(itemCats.end(), s.Cats[4].begin(), s.Cats[4].end());
        auto groups = Open(dkLibrary, "Groups");
        auto links = Open(dkLibrary, "LinkItemCatsGroups");
        for (const char* name : GroupNames) {
            groups->Append();
            groups->SetText("Name", name);
            groups->SetText("Guid", GuidText());
            groups->Post();
            const int64_t groupID = groups->GetInt("ID");
            std::vector<int32_t> cats = itemCats;
            Rnd.Shuffle(cats);
            cats.resize(std::min<size_t>(cats.size(), 2 + Rnd.Below(4)));
            int sort = 0;
            for (int32_t cat : cats) {
                links->Append();
                links->SetInt("GroupID", groupID);
                links->SetInt("CategoryId", cat);
                links->SetInt("SortField", ++sort);
                links->Post();
            }
        }
        links->Close();
        groups->Close();
    }

    // ---- Jobs ------------------------------------------------------------------------------------

    std::string JobDescription() {
        const std::string kind = Rnd.Pick(JobKinds);
        const uint32_t number = 1 + Rnd.Below(150);
        const std::string street = Rnd.Pick(Streets);
        const std::string town = Rnd.Pick(Towns);
        return kind + " at " + std::to_string(number) + " " + street + ", " + town;
    }

    std::string MasterJobDescription() {
        const std::string street = Rnd.Pick(Streets);
        const std::string town = Rnd.Pick(Towns);
        return "Development at " + street + ", " + town + " (all phases)";
    }

    void MakeJobs() {
        {
            auto t = Open(dkJobs, "JobStatusValues");
            int order = 0;
            for (const char* name : StatusNames) {
                t->Append();
                t->SetText("Name", name);
                t->SetInt("DisplayOrder", ++order);
                t->Post();
            }
            t->Close();
        }
        MakeUsersAndFolders();

        auto jobs = Open(dkJobs, "Jobs");
        auto items = Open(dkJobs, "Items");
        std::unique_ptr<TDemoTable> res[4];
        for (int type = 0; type < 4; ++type)
            res[type] = Open(dkJobs, JobResourceTables[type]);
        auto contents = Open(dkJobs, "FolderContents");
        auto subJobs = Open(dkJobs, "SubJobs");

        const int masters = Size.Jobs >= 6 ? std::max(2, Size.Jobs / 10) : (Size.Jobs >= 3 ? 1 : 0);
        const int regular = Size.Jobs - masters;
        struct TJobRef {
            int32_t JobID;
            std::string Description;
            std::string FolderPath;
        };
        // The latest regular jobs, from which a master job takes its sub-jobs (the phases of a
        // development are estimated about the same time); a window, not the whole list.
        constexpr size_t RecentJobs = 64;
        std::vector<TJobRef> regularJobs;
        for (int j = 0; j < Size.Jobs; ++j) {
            const bool master = j >= regular;
            const TUser& owner = Rnd.Pick(Users);
            const TFolder& folder = Rnd.Pick(owner.Folders);
            const double labourRate = Rnd.Cents(2200, 3800);

            std::vector<TJobItem> jobItems;
            std::vector<TJobResource> jobResources;
            if (!master)
                DrawJobContent(labourRate, jobItems, jobResources);
            long double cost = 0;
            for (const auto& r : jobResources) {
                long double term = 0;
                switch (r.Type) {
                case 0:
                case 2:
                    term = (static_cast<long double>(r.Waste) / 100 + 1) * r.Quantity * r.Rate;
                    break;
                case 1:
                    term = static_cast<long double>(r.Men) * r.Quantity * r.Rate;
                    break;
                default:
                    term = static_cast<long double>(r.Quantity) * r.Rate;
                }
                cost = std::nearbyint(cost * 10000.0L + term * 10000.0L) / 10000.0L;
            }

            const double created = DateOf(2022, 1, 3) + j * 700 / std::max(1, Size.Jobs);
            const std::string description = master ? MasterJobDescription() : JobDescription();
            jobs->Append();
            jobs->SetBool("IsMasterJob", master);
            jobs->SetText("Description", description);
            jobs->SetInt("Level", owner.Level);
            jobs->SetDate("StartDate", created + 30 + Rnd.Below(60));
            jobs->SetDate("EndDate", created + 120 + Rnd.Below(200));
            jobs->SetFloat("HoursPerDay", Rnd.Pick(std::vector<double>{8, 8, 7.5, 9}));
            jobs->SetMoney("LabourRate", labourRate);
            for (const char* m : {"MarkupM", "MarkupL", "MarkupP", "MarkupS"})
                jobs->SetFloat(m, Rnd.Pick(std::vector<double>{0, 5, 7.5, 10, 12.5, 15}));
            jobs->SetFloat("Discount", Rnd.Pick(std::vector<double>{0, 0, 2.5, 5}));
            jobs->SetFloat("Overhead", Rnd.Pick(std::vector<double>{0, 5, 10}));
            jobs->SetBool("ShowFrequencies", Rnd.Percent(30));
            jobs->SetBool("ShowVAT", Rnd.Percent(70));
            jobs->SetText("JobStatus", Rnd.Pick(StatusNames));
            // Every fourth job carries long notes, which take several BLOB blocks; the others short
            // notes or none.
            const bool noComment = Rnd.Percent(30);
            jobs->SetText("Comment", j % 4 == 0 ? Memo(16, 24) : noComment ? "" : Memo(1, 3));
            jobs->SetDate("CreateDate", created);
            jobs->SetText("CreateUser", owner.Name);
            jobs->SetDate("LastModDate", created + Rnd.Below(90));
            jobs->SetText("LastModUser", owner.Name);
            jobs->SetBool("LibraryMismatch", false);
            const double openDay = created + Rnd.Below(90);
            jobs->SetDate("OpenDate", openDay + Rnd.Between(8 * 60, 17 * 60) / 1440.0);
            if (!master)
                jobs->SetMoney("CostTotal", RoundMoney4(cost));
            jobs->Post();
            const auto jobID = static_cast<int32_t>(jobs->GetInt("JobID"));

            contents->Append();
            contents->SetInt("FolderID", folder.FolderID);
            contents->SetInt("JobID", jobID);
            contents->Post();

            for (const auto& it : jobItems) {
                items->Append();
                items->SetInt("JobID", jobID);
                items->SetInt("ItemID", it.ItemID);
                items->SetInt("DisplayOrder", it.DisplayOrder);
                items->SetText("Description", it.Description);
                items->SetText("Code", it.Code);
                items->SetFloat("Quantity", it.Quantity);
                items->SetText("Unit", it.Unit);
                items->SetBool("IsHeading", it.IsHeading);
                items->SetBool("IsExcluded", false);
                items->SetBool("IsBookmarked", it.Bookmarked);
                for (const char* m : {"MarkupTypeM", "MarkupTypeL", "MarkupTypeP", "MarkupTypeS"})
                    items->SetText(m, "N");
                items->SetInt("Frequency", 1);
                items->Post();
            }
            for (const auto& r : jobResources) {
                TDemoTable& t = *res[r.Type];
                t.Append();
                t.SetInt("JobID", jobID);
                t.SetInt("ItemID", r.ItemID);
                t.SetInt("ResID", r.ResID);
                t.SetInt("DisplayOrder", r.DisplayOrder);
                t.SetText("Description", r.Description);
                t.SetText("Code", r.Code);
                t.SetFloat("Quantity", r.Quantity);
                t.SetText("Unit", r.Unit);
                t.SetMoney("Rate", r.Rate);
                if (r.Type == 0 || r.Type == 2)
                    t.SetFloat("DefaultWaste", r.Waste);
                if (r.Type == 1)
                    t.SetFloat("Men", r.Men);
                if (r.Type == 3)
                    t.SetText("Supplier", r.Supplier);
                t.SetInt("LibResID", r.LibResID);
                t.Post();
            }

            if (!master) {
                if (regularJobs.size() == RecentJobs)
                    regularJobs.erase(regularJobs.begin());
                regularJobs.push_back({jobID, description, folder.Path});
                continue;
            }
            // A master job lists some of the jobs made so far as its sub-jobs.
            std::vector<size_t> picks;
            const size_t wanted = std::min<size_t>(regularJobs.size(), 2 + Rnd.Below(3));
            while (picks.size() < wanted) {
                const size_t k = Rnd.Below(static_cast<uint32_t>(regularJobs.size()));
                if (std::find(picks.begin(), picks.end(), k) == picks.end())
                    picks.push_back(k);
            }
            std::vector<int32_t> orders(picks.size());
            for (size_t k = 0; k < orders.size(); ++k)
                orders[k] = static_cast<int32_t>(k + 1);
            Rnd.Shuffle(orders);
            for (size_t k = 0; k < picks.size(); ++k) {
                const TJobRef& sub = regularJobs[picks[k]];
                subJobs->Append();
                subJobs->SetInt("JobID", jobID);
                subJobs->SetInt("UniqueID", static_cast<int64_t>(k + 1));
                subJobs->SetInt("DisplayOrder", orders[k]);
                subJobs->SetInt("SubJobID", sub.JobID);
                subJobs->SetText("SubJobDescription", sub.Description);
                subJobs->SetText("SubJobFolderPath", sub.FolderPath);
                subJobs->Post();
            }
        }
        subJobs->Close();
        contents->Close();
        for (auto& t : res)
            t->Close();
        items->Close();
        jobs->Close();
    }

    // The items and resources of one job: ItemIDs 1..n in creation order, display orders a
    // permutation of 1..n; resources numbered per table within the job, display orders 1..k per item
    // and table.
    void DrawJobContent(double labourRate, std::vector<TJobItem>& items,
                        std::vector<TJobResource>& resources) {
        const int spread = std::max(0, Size.ItemsPerJob / 4);
        const int n = std::max(1, Size.ItemsPerJob + Rnd.Between(-spread, spread));
        std::vector<int32_t> orders(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            orders[static_cast<size_t>(i)] = i + 1;
        // Users move a few items around; most stay where they were added.
        for (int swaps = n / 5; swaps > 0; --swaps) {
            const uint32_t a = Rnd.Below(static_cast<uint32_t>(n));
            const uint32_t b = Rnd.Below(static_cast<uint32_t>(n));
            std::swap(orders[a], orders[b]);
        }
        int32_t nextResID[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            TJobItem it;
            it.ItemID = i + 1;
            it.DisplayOrder = orders[static_cast<size_t>(i)];
            it.IsHeading = n > 3 && Rnd.Percent(8);
            if (it.IsHeading) {
                it.Description = Rnd.Pick(HeadingTitles);
            } else {
                it.Description = Rnd.Pick(ItemTitles);
                if (Rnd.Percent(60))
                    it.Description += "\r\n" + (Rnd.Percent(10) ? Memo(16, 24) : Memo(1, 2));
                const char group = static_cast<char>('A' + Rnd.Below(8));
                const uint32_t major = 1 + Rnd.Below(40);
                const uint32_t minor = 1 + Rnd.Below(20);
                char code[16];
                std::snprintf(code, sizeof code, "%c%02u.%02u", group, major, minor);
                it.Code = code;
                it.Quantity = Rnd.Cents(100, 25000);
                it.Unit = Rnd.Pick(ItemUnits);
                it.Bookmarked = Rnd.Percent(5);
            }
            items.push_back(it);
            if (it.IsHeading)
                continue;

            const int avg = std::max(0, Size.ResourcesPerItem);
            const int count = avg == 0 ? 0 : Rnd.Between(std::max(1, avg - avg / 2), avg + avg / 2);
            int32_t order[4] = {0, 0, 0, 0};
            for (int k = 0; k < count; ++k) {
                const uint32_t roll = Rnd.Below(100);
                const int type = roll < 40 ? 0 : roll < 70 ? 1 : roll < 85 ? 2 : 3;
                TJobResource r;
                r.Type = type;
                r.ItemID = it.ItemID;
                r.ResID = ++nextResID[type];
                r.DisplayOrder = ++order[type];
                r.Quantity = Rnd.Cents(25, 4000);
                if (Rnd.Percent(70) && !LibResources[type].empty()) {
                    const TLibResource& lib = Rnd.Pick(LibResources[type]);
                    r.LibResID = lib.LibResID;
                    r.Description = lib.Description;
                    r.Code = lib.Code;
                    r.Unit = lib.Unit;
                    r.Rate = lib.Rate;
                    r.Waste = lib.Waste;
                } else {
                    const TResourceTemplate* templates[4] = {MaterialTemplates, LabourTemplates,
                                                             PlantTemplates, SubConTemplates};
                    const size_t counts[4] = {std::size(MaterialTemplates), std::size(LabourTemplates),
                                              std::size(PlantTemplates), std::size(SubConTemplates)};
                    const TResourceTemplate& tpl =
                        templates[type][Rnd.Below(static_cast<uint32_t>(counts[type]))];
                    r.Description = std::string(tpl.Description) + " (site rate)";
                    r.Unit = tpl.Unit;
                    // Labour of no library resource is paid at the job's labour rate.
                    r.Rate = type == 1 ? labourRate : Rnd.Cents(tpl.LoCents, tpl.HiCents);
                    r.Waste = (type == 0 || type == 2) ? 5 : 0;
                }
                if (type == 1)
                    r.Men = Rnd.Between(1, 3);
                if (type == 3)
                    r.Supplier = SubConSuppliers.empty() ? std::string() : Rnd.Pick(SubConSuppliers);
                resources.push_back(std::move(r));
            }
        }
    }

    void MakeUsersAndFolders() {
        TUser super;
        super.Name = "SuperUser";
        super.Level = 5;
        Users.push_back(super);
        for (int i = 0; i < Size.Users; ++i) {
            TUser u;
            u.Name = UserNames[i % std::size(UserNames)];
            if (i >= static_cast<int>(std::size(UserNames)))
                u.Name += std::to_string(i / std::size(UserNames) + 1);
            u.Level = Rnd.Between(1, 5);
            Users.push_back(u);
        }
        {
            auto t = Open(dkJobs, "Users");
            for (size_t i = 0; i < Users.size(); ++i) {
                t->Append();
                t->SetText("Name", Users[i].Name);
                t->SetInt("Level", Users[i].Level);
                t->SetBool("LibMaintainer", i == 0 || Rnd.Percent(30));
                t->SetBool("Administrator", i == 0 || Rnd.Percent(15));
                t->Post();
            }
            t->Close();
        }
        auto t = Open(dkJobs, "Folders");
        auto addFolder = [&](const std::string& name, int32_t parent, bool userRoot) {
            t->Append();
            t->SetText("Name", name);
            t->SetInt("ParentID", parent);
            t->SetBool("IsUserRootFolder", userRoot);
            t->SetText("AllUsersAccess", userRoot ? "" : (Rnd.Percent(20) ? "RW" : ""));
            t->Post();
            return static_cast<int32_t>(t->GetInt("FolderID"));
        };
        for (auto& u : Users) {
            const std::string rootPath = "\\" + u.Name;
            u.Folders.push_back({addFolder(u.Name, 0, true), rootPath});
            std::vector<std::string> names(std::begin(FolderNames), std::end(FolderNames));
            Rnd.Shuffle(names);
            const int n = Rnd.Between(2, 3);
            for (int k = 0; k < n; ++k) {
                const std::string path = rootPath + "\\" + names[static_cast<size_t>(k)];
                const int32_t id =
                    addFolder(names[static_cast<size_t>(k)], u.Folders.front().FolderID, false);
                u.Folders.push_back({id, path});
                if (Rnd.Percent(40)) {
                    const std::string sub = Rnd.Pick(SubFolderNames);
                    u.Folders.push_back({addFolder(sub, id, false), path + "\\" + sub});
                }
            }
        }
        // A company folder at the top level that belongs to no user.
        addFolder("Company Templates", 0, false);
        t->Close();
    }

    static constexpr const char* JobsDb = "DemoJobsDatabase";
    static constexpr const char* LibraryDb = "DemoLibraryDatabase";

    TEngineSession Session;
    const TDemoSize Size;
    TDemoRandom Rnd;

    std::vector<TSectionCats> Sections;
    std::vector<int32_t> SupplierIDs[4];
    std::vector<std::string> SubConSuppliers;
    std::vector<TLibResource> LibResources[4];
    std::vector<TUser> Users;
};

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
        TDemoGenerator generator(jobsFolder, libraryFolder, options);
        generator.Run();
    }
    // Counted while every table is sound: damaged tables may not open at all.
    TDemoResult result;
    result.RecordCounts = CountRecords(jobsFolder, libraryFolder);
    result.Faults = InjectFaults(jobsFolder, libraryFolder, options.Faults, options.Seed);
    return result;
}

TDemoResult CreateDemoInstallation(const std::string& folder, const TDemoOptions& options) {
    CheckSize(options.Size);
    const TDemoInstallation layout = DemoInstallationLayout(folder);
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
    // The folder was new or empty: a demo that cannot be completed takes away all it made, so that
    // the folder can be used again.
    auto removeMade = [&] {
        std::error_code ignored;
        if (existed) {
            for (const auto& entry : std::filesystem::directory_iterator(layout.Root, ignored))
                std::filesystem::remove_all(entry.path(), ignored);
        } else {
            std::filesystem::remove_all(layout.Root, ignored);
        }
    };
    TDemoResult result;
    try {
        for (const std::string& dir :
             {layout.SettingsFolder, layout.JobsFolder, layout.LibraryFolder, layout.DBZipsFolder})
            if (!ForceDirectories(dir, &ec))
                throw ECrvntException("Unable to create the folder <" + dir + ">: " + ec.message());
        {
            std::ofstream ini(layout.IniFile, std::ios::binary);
            ini << "[Settings]\r\n"
                << "JobsDB=" << ExcludeTrailingPathDelimiter(layout.JobsFolder) << "\r\n"
                << "LibDB=" << ExcludeTrailingPathDelimiter(layout.LibraryFolder) << "\r\n";
            ini.close();
            if (!ini)
                throw ECrvntException("Unable to write <" + layout.IniFile + ">");
        }
        CreateBlankDatabase(dkJobs, options.Structure, layout.JobsFolder);
        CreateBlankDatabase(dkLibrary, options.Structure, layout.LibraryFolder);
        result = FillDemoDatabases(layout.JobsFolder, layout.LibraryFolder, options);
        InstallBlankZips(
            TInstallPaths(ikSingleUser, TInstallRoots{layout.UserAppData, layout.CommonAppData}));
    } catch (...) {
        removeMade();
        throw;
    }
    return result;
}

} // namespace crvnt

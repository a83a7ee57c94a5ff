// The demo maker's frame and the draws both of its halves use (see DemoMaker.h).

#include "demo/DemoMaker.h"

#include "engine/record/FieldValue.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/TableEngine.h"

#include <cmath>
#include <cstdio>

namespace crvnt::demo_detail {

using namespace DemoWords;

namespace {

// The maker's own names for the two databases, apart from those the rest of the program binds.
constexpr const char* JobsDb = "DemoJobsDatabase";
constexpr const char* LibraryDb = "DemoLibraryDatabase";

} // namespace

double DemoDate(int year, int month, int day) {
    return static_cast<double>(EncodeDayNumber(year, month, day) - DateTimeDayDelta);
}

double RoundMoney4(long double v) {
    return static_cast<double>(std::nearbyint(v * 10000.0L) / 10000.0L);
}

TDemoMaker::TDemoMaker(const std::string& jobsFolder, const std::string& libraryFolder,
                       const TDemoOptions& options)
    : Session(TTableEngine::Instance()), Size(options.Size), Rnd(options.Seed) {
    Session.AddDatabase(JobsDb, jobsFolder);
    Session.AddDatabase(LibraryDb, libraryFolder);
}

std::unique_ptr<TDemoTable> TDemoMaker::Open(TDatabaseKind kind, const char* table) {
    return std::make_unique<TDemoTable>(Session, kind == dkJobs ? JobsDb : LibraryDb, kind, table);
}

bool TDemoMaker::TableExists(TDatabaseKind kind, const char* table) {
    TEngineDatabase* db = Session.FindDatabase(kind == dkJobs ? JobsDb : LibraryDb);
    return db != nullptr && db->TableExists(table);
}

std::string TDemoMaker::Memo(int minClauses, int maxClauses) {
    const int n = Rnd.Between(minClauses, maxClauses);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += Rnd.Percent(30) ? "\r\n" : " ";
        text += Rnd.Pick(SpecClauses);
    }
    return text;
}

std::string TDemoMaker::GuidText() {
    char buf[40];
    const uint32_t a = Rnd.Next(), b = Rnd.Next(), c = Rnd.Next(), d = Rnd.Next();
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", a, b >> 16, (b & 0x0FFF) | 0x4000,
                  (c >> 16 & 0x3FFF) | 0x8000, c & 0xFFFF, d);
    return buf;
}

std::string TDemoMaker::JobDescription() {
    const std::string kind = Rnd.Pick(JobKinds);
    const uint32_t number = 1 + Rnd.Below(150);
    const std::string street = Rnd.Pick(Streets);
    const std::string town = Rnd.Pick(Towns);
    return kind + " at " + std::to_string(number) + " " + street + ", " + town;
}

const TResourceTemplate& TDemoMaker::PickTemplate(int type) {
    const TResourceTemplate* templates[4] = {MaterialTemplates, LabourTemplates, PlantTemplates,
                                             SubConTemplates};
    const size_t counts[4] = {std::size(MaterialTemplates), std::size(LabourTemplates),
                              std::size(PlantTemplates), std::size(SubConTemplates)};
    return templates[type][Rnd.Below(static_cast<uint32_t>(counts[type]))];
}

} // namespace crvnt::demo_detail

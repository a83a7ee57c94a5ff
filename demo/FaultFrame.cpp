// The frame shared by the logical and the physical faults (see FaultFrame.h).

#include "demo/FaultFrame.h"

#include "data/CrvntExceptions.h"
#include "engine/table/TableEngine.h"

namespace crvnt {

namespace {

// The injector's own names for the two databases, apart from those the rest of the program binds.
constexpr const char* JobsDb = "FaultJobsDatabase";
constexpr const char* LibraryDb = "FaultLibraryDatabase";

} // namespace

TFaultFrame::TFaultFrame(const std::string& jobsFolder, const std::string& libraryFolder,
                         const TFaultSet& faults, uint32_t seed)
    : Session(TTableEngine::Instance()), JobsFolder(jobsFolder), LibraryFolder(libraryFolder), Faults(faults),
      Rnd(seed * 2654435761u + 0x5bd1e995u) {
    Session.AddDatabase(JobsDb, jobsFolder);
    Session.AddDatabase(LibraryDb, libraryFolder);
}

void TFaultFrame::Inject(TFault fault, const std::function<void()>& inject) {
    if (!Faults.test(static_cast<size_t>(fault)))
        return;
    Current = fault;
    inject();
}

void TFaultFrame::Note(const std::string& detail) {
    NoteIn(CurrentInfo().Table, detail);
}

void TFaultFrame::NoteIn(const std::string& table, const std::string& detail) {
    Done.push_back({Current, CurrentInfo().Database, table, detail});
}

void TFaultFrame::TooSmall(const std::string& need) const {
    throw ECrvntException("The demo database is too small for fault " + std::string(CurrentInfo().Name) +
                          ": it needs " + need + "; choose a larger size");
}

std::unique_ptr<TEngineTable> TFaultFrame::Open(TDatabaseKind kind, const char* table,
                                                const std::string& index) {
    auto t = std::make_unique<TEngineTable>(Session);
    t->DatabaseName = kind == dkJobs ? JobsDb : LibraryDb;
    t->TableName = table;
    t->Exclusive = true;
    t->Open();
    t->SetIndexName(index);
    return t;
}

TDatabaseKind TFaultFrame::CurrentDatabase() const {
    return std::string(CurrentInfo().Database) == "Jobs" ? dkJobs : dkLibrary;
}

} // namespace crvnt

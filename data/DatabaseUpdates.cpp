// The structure updates of start-up (see DatabaseUpdates.h).
#include "data/DatabaseUpdates.h"

#include "data/CrvntExceptions.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "data/SchemaTypes.h"
#include "engine/io/EngineError.h"
#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/MessageService.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace crvnt {

using namespace schema;

namespace {

constexpr uint16_t WideDescriptionSize = 200;
constexpr uint16_t WideCodeSize = 20;
constexpr uint16_t AddedCodeSize = 12;
constexpr uint16_t BqFilenameSize = 250;

std::string Key(const std::string& databaseName, const std::string& tableName) {
    return UpperEngineText(TrimEngineName(databaseName)) + '\n' + UpperEngineText(TrimEngineName(tableName));
}

std::string JoinedFields(const std::vector<std::string>& fields) {
    std::string list;
    for (const auto& f : fields) {
        if (!list.empty()) {
            list += ';';
        }
        list += TrimEngineName(f);
    }
    return UpperEngineText(list);
}

std::string BlockedUpdateMessage(const char* what) {
    return std::string("Corvanta needs to update the database (") + what +
           ").\r\nPlease close all instances of Corvanta on the network then restart after ensuring "
           "that\r\nall Corvanta users have installed the same version.\r\nThis Corvanta will now close.";
}

} // namespace

bool IndexForFieldsExists(const TTableDefinition& table, const std::string& fieldList) {
    std::vector<const TIndexDefinition*> candidates;
    if (!table.Primary.Fields.empty()) {
        candidates.push_back(&table.Primary);
    }
    for (const auto& ix : table.Indexes) {
        candidates.push_back(&ix);
    }
    std::vector<std::string> lists;
    for (const TIndexDefinition* ix : candidates) {
        const bool descending =
            std::any_of(ix->Descending.begin(), ix->Descending.end(), [](bool d) { return d; });
        if (!descending && ix->CaseInsensitive) {
            lists.push_back(JoinedFields(ix->Fields));
        }
    }
    std::vector<std::string> wantedFields;
    for (size_t start = 0;;) {
        const size_t end = fieldList.find(';', start);
        wantedFields.push_back(fieldList.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const std::string wanted = JoinedFields(wantedFields);
    if (std::find(lists.begin(), lists.end(), wanted) != lists.end()) {
        return true;
    }
    return std::any_of(lists.begin(), lists.end(),
                       [&](const std::string& list) { return list.rfind(wanted + ";", 0) == 0; });
}

int64_t AddCostTerm(int64_t scaledTotal, long double cost) {
    const long double sum = static_cast<long double>(scaledTotal) + cost * 10000.0L;
    // The range of a total of four decimals held in 64 bits.
    if (!std::isfinite(sum) || sum >= 9223372036854775807.0L || sum <= -9223372036854775807.0L) {
        throw ECrvntException("Floating point overflow");
    }
    return std::llrint(sum); // the default rounding: to nearest, ties to even
}

void DeleteUpdateBackups(const std::string& folder) {
    if (!FolderExists(folder)) {
        return;
    }
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    for (const auto& name : ListFiles(dir, "*.?bk")) {
        std::error_code ec;
        if (!FileDelete(dir + name, &ec)) {
            throw ECrvntException("Cannot delete the file " + Utf8ToWin1252(dir + name) + ": " +
                                  Utf8ToWin1252(ec.message()));
        }
    }
}

// ---- the tables the steps work on -------------------------------------------------------------------

// A table's structure as the steps see it (with the changes held back applied) and those changes.
struct TDatabaseUpdates::TPending {
    std::string DatabaseName;
    std::string TableName;
    uint64_t Order = 0; // when a step first asked for the table
    bool Loaded = false;
    TTableDefinition Model;
    // The table's files are damaged: the probes see what its data file still tells (nothing when
    // that is damaged too) and no change is made to it.
    bool Damaged = false;
    std::unique_ptr<TTableRestructure> Changes;
    std::vector<std::string> Statements;
};

TDatabaseUpdates::TDatabaseUpdates(TEngineSession& session, IMessageService& messages, TEndProcess endProcess)
    : Session(session), Messages(messages), EndProcessFn(std::move(endProcess)) {}

TDatabaseUpdates::~TDatabaseUpdates() = default;

TEngineDatabase& TDatabaseUpdates::Database(const std::string& databaseName) {
    TEngineDatabase* db = Session.FindDatabase(databaseName);
    if (db == nullptr) {
        throw ECrvntException("The database " + databaseName + " is not connected.");
    }
    return *db;
}

TDatabaseUpdates::TPending& TDatabaseUpdates::Table(const std::string& databaseName,
                                                    const std::string& tableName) {
    std::unique_ptr<TPending>& entry = FTables[Key(databaseName, tableName)];
    if (!entry) {
        entry = std::make_unique<TPending>();
        entry->DatabaseName = databaseName;
        entry->TableName = tableName;
        entry->Order = ++FNextOrder;
    }
    if (!entry->Loaded) {
        try {
            entry->Model = ReadTableDefinition(Database(databaseName), tableName);
            // A table noted by an earlier step (its rewrite met damage, or it did not verify clean)
            // gets no further change either.
            entry->Damaged = IsNotedDamaged(FDamaged, databaseName, tableName);
        } catch (const EEngineError& e) {
            if (!IsTableDamage(e)) {
                throw;
            }
            NoteDamagedTable(FDamaged, databaseName, tableName, e);
            entry->Damaged = true;
            entry->Model = TTableDefinition{};
            entry->Model.Name = tableName;
            try {
                for (const auto& f : ReadTableFieldDefinitions(Database(databaseName), tableName)) {
                    entry->Model.Fields.push_back(FieldDefinitionOf(f));
                }
            } catch (const EEngineError&) {
                // The data file is damaged as well: no field is known.
            }
        }
        entry->Loaded = true;
    }
    return *entry;
}

bool TDatabaseUpdates::IsDamaged(const std::string& databaseName, const std::string& tableName) {
    return Table(databaseName, tableName).Damaged;
}

const TTableDefinition& TDatabaseUpdates::Structure(const std::string& databaseName,
                                                    const std::string& tableName) {
    return Table(databaseName, tableName).Model;
}

bool TDatabaseUpdates::DatabaseFieldExists(const std::string& databaseName, const std::string& tableName,
                                           const std::string& fieldName) {
    return FindFieldDefinition(Structure(databaseName, tableName), fieldName) != nullptr;
}

int TDatabaseUpdates::DatabaseFieldSize(const std::string& databaseName, const std::string& tableName,
                                        const std::string& fieldName) {
    const TFieldDefinition* f = FindFieldDefinition(Structure(databaseName, tableName), fieldName);
    return f != nullptr ? f->Length : 0;
}

bool TDatabaseUpdates::DatabaseIndexExists(const std::string& databaseName, const std::string& tableName,
                                           const std::string& fieldList) {
    return IndexForFieldsExists(Structure(databaseName, tableName), fieldList);
}

namespace {

TTableRestructure& ChangesOf(std::unique_ptr<TTableRestructure>& changes, TEngineDatabase& db,
                             const std::string& table) {
    if (!changes) {
        changes = std::make_unique<TTableRestructure>(db, table);
    }
    return *changes;
}

} // namespace

void TDatabaseUpdates::AddField(const std::string& db, const std::string& table,
                                const TFieldDefinition& field, const std::string& statement) {
    TPending& t = Table(db, table);
    if (t.Damaged) {
        return;
    }
    ChangesOf(t.Changes, Database(db), t.TableName).AddField(field);
    t.Model.Fields.push_back(field);
    t.Statements.push_back(statement);
}

void TDatabaseUpdates::DropField(const std::string& db, const std::string& table, const std::string& field,
                                 const std::string& statement) {
    TPending& t = Table(db, table);
    if (t.Damaged) {
        return;
    }
    ChangesOf(t.Changes, Database(db), t.TableName).DropField(field);
    auto& fields = t.Model.Fields;
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const TFieldDefinition& f) { return SameEngineName(f.Name, field); }),
                 fields.end());
    t.Statements.push_back(statement);
}

void TDatabaseUpdates::RedefineField(const std::string& db, const std::string& table,
                                     const std::string& field, uint8_t dataType, uint8_t subType,
                                     uint16_t length, const std::string& statement) {
    TPending& t = Table(db, table);
    if (t.Damaged) {
        return;
    }
    ChangesOf(t.Changes, Database(db), t.TableName).RedefineField(field, dataType, subType, length);
    for (auto& f : t.Model.Fields) {
        if (SameEngineName(f.Name, field)) {
            f.DataType = dataType;
            f.SubType = subType;
            f.Length = length;
        }
    }
    t.Statements.push_back(statement);
}

void TDatabaseUpdates::AddIndex(const std::string& db, const std::string& table,
                                const TIndexDefinition& index, const std::string& statement) {
    TPending& t = Table(db, table);
    if (t.Damaged) {
        return;
    }
    ChangesOf(t.Changes, Database(db), t.TableName).AddIndex(index);
    t.Model.Indexes.push_back(index);
    t.Statements.push_back(statement);
}

void TDatabaseUpdates::DropIndex(const std::string& db, const std::string& table, const std::string& index,
                                 const std::string& statement) {
    TPending& t = Table(db, table);
    if (t.Damaged) {
        return;
    }
    ChangesOf(t.Changes, Database(db), t.TableName).DropIndex(index);
    auto& indexes = t.Model.Indexes;
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [&](const TIndexDefinition& ix) { return SameEngineName(ix.Name, index); }),
                  indexes.end());
    t.Statements.push_back(statement);
}

void TDatabaseUpdates::CreateTable(const std::string& db, const TTableDefinition& spec,
                                   const std::string& statement) {
    Database(db).CreateTable(spec);
    FTables.erase(Key(db, spec.Name));
    FStatements.push_back(statement);
}

void TDatabaseUpdates::Flush(const std::string& databaseName, const std::string& tableName) {
    auto it = FTables.find(Key(databaseName, tableName));
    if (it == FTables.end() || !it->second->Changes) {
        return;
    }
    // Whether it works or not, the structure is read from the files again when next asked for.
    std::unique_ptr<TPending> table = std::move(it->second);
    FTables.erase(it);
    // The rewrite copies the records as they read: damage that only a verify finds (a record whose
    // checksum does not match its bytes, a BLOB reference that leads into another record's chain)
    // would become part of the new files, where no later check could find it. So the table is
    // verified first, and one that does not verify clean is left as it is, as one whose rewrite
    // meets damage is.
    // A table found clean once in this start-up (and rewritten whole since) is not read again.
    const std::string key = Key(databaseName, tableName);
    if (FVerifiedClean.count(key) == 0) {
        if (std::optional<std::string> finding = VerifyFinding(databaseName, tableName)) {
            NoteDamagedTable(FDamaged, databaseName, tableName, *finding);
            return;
        }
        FVerifiedClean.insert(key);
    }
    try {
        table->Changes->Execute();
    } catch (const EEngineError& e) {
        // Restructuring met damage the probes could not see: the table stays as it was (the rewrite
        // switches files only when complete) and the repair run mends it; the next start updates it.
        if (!IsTableDamage(e)) {
            throw;
        }
        NoteDamagedTable(FDamaged, databaseName, tableName, e);
        return;
    }
    FStatements.insert(FStatements.end(), table->Statements.begin(), table->Statements.end());
}

std::optional<std::string> TDatabaseUpdates::VerifyFinding(const std::string& databaseName,
                                                           const std::string& tableName) {
    TEngineTable table(Session);
    table.DatabaseName = databaseName;
    table.TableName = tableName;
    // The verify's log opens and closes with a line of its own; the findings stand between them.
    std::vector<std::string> lines;
    table.OnVerifyLog = [&lines](TEngineTable&, const std::string& line) { lines.push_back(line); };
    try {
        if (table.VerifyTable()) {
            return std::nullopt;
        }
    } catch (const EEngineError& e) {
        if (!IsTableDamage(e)) {
            throw;
        }
        return std::string(e.what());
    }
    return lines.size() >= 3 ? lines[1] : std::string("The table does not verify clean.");
}

// The tables in the order in which the steps first asked for them.
void TDatabaseUpdates::FlushAll(const std::string& databaseName) {
    std::vector<std::pair<uint64_t, std::string>> tables;
    for (const auto& [key, table] : FTables) {
        if (table->Changes && SameEngineName(table->DatabaseName, databaseName)) {
            tables.emplace_back(table->Order, table->TableName);
        }
    }
    std::sort(tables.begin(), tables.end());
    for (const auto& table : tables) {
        Flush(databaseName, table.second);
    }
}

template <typename TStep> void TDatabaseUpdates::GuardedStep(const char* what, TStep&& step) {
    try {
        step();
    } catch (const EEngineError& e) {
        if (e.ErrorCode == ERR_ACCESS_DENIED) {
            const std::string text = BlockedUpdateMessage(what);
            Messages.Error(text);
            EndProcess(EndProcessFn, 1, text);
        }
        Messages.MessageDlg("Unexpected database engine error #" + std::to_string(e.ErrorCode), mtInformation,
                            mbOK);
    }
}

void TDatabaseUpdates::WidenField(const std::string& db, const std::string& table, const char* field,
                                  uint16_t size, const char* statementFormat) {
    if (DatabaseFieldExists(db, table, field) && DatabaseFieldSize(db, table, field) != size) {
        RedefineField(db, table, field, dtString, stNone, size,
                      fmt::format(fmt::runtime(statementFormat), table));
    }
}

// ---- the steps ---------------------------------------------------------------------------------------
// Numbered as in the table of DatabaseUpdates.h.

void TDatabaseUpdates::UpdateDatabaseStructures() {
    UpdateJobsDatabase();
    UpdateLibraryDatabase();
}

void TDatabaseUpdates::UpdateJobsDatabase() {
    const std::string J = JobsDatabaseName;

    // 1, 2: notes of an item.
    if (!DatabaseFieldExists(J, "Items", "Pad")) {
        AddField(J, "Items", Memo("Pad"), "Alter table Items add Pad Memo ");
    }
    if (!DatabaseFieldExists(J, "Items", "Comment")) {
        AddField(J, "Items", Memo("Comment"), "Alter table Items add Comment Memo ");
    }
    // 3a: the obsolete overhead flags go before the new ones come.
    if (DatabaseFieldExists(J, "Items", "MarkupTypeLIncludeOverhead")) {
        for (const char* f :
             {"MarkupTypeLIncludeOverhead", "MarkupTypePIncludeOverhead", "MarkupTypeSIncludeOverhead"}) {
            if (DatabaseFieldExists(J, "Items", f)) {
                DropField(J, "Items", f, std::string("Alter table Items drop ") + f);
            }
        }
    }
    // 3b, 4: Boolean flags of an item, false for every existing item.
    for (const char* f : {"MarkupMIncludeOverhead", "MarkupLIncludeOverhead", "MarkupSIncludeOverhead",
                          "MarkupPIncludeOverhead", "IsSubTotal", "IsLastSubTotal", "IsEndTotal"}) {
        if (!DatabaseFieldExists(J, "Items", f)) {
            AddField(J, "Items", WithDefault(Boolean(f), BooleanFalse),
                     std::string("Alter table Items add ") + f + " Boolean default false ");
        }
    }
    // 5 to 7: resource codes, widened again by step 15.
    for (const char* table : {"Material", "Plant", "Subcon"}) {
        if (!DatabaseFieldExists(J, table, "Code")) {
            AddField(J, table, String("Code", AddedCodeSize),
                     fmt::format("Alter table {} add Code varchar({})", table, AddedCodeSize));
        }
    }
    // 8, 9: fields of a job.
    if (!DatabaseFieldExists(J, "Jobs", "OpenDate")) {
        AddField(J, "Jobs", TimeStamp("OpenDate"), "Alter table Jobs add OpenDate timestamp");
    }
    if (!DatabaseFieldExists(J, "Jobs", "ViewItemsProps")) {
        AddField(J, "Jobs", Memo("ViewItemsProps"), "Alter table Jobs add ViewItemsProps MEMO");
    }
    // 10: the files attached to bill-of-quantities reports, with their indexes.
    const TTableDefinition bqfiles = JobsSchema::BqFiles();
    if (!Database(J).TableExists(bqfiles.Name)) {
        CreateTable(J, bqfiles,
                    "create table if not exists bqfiles (JobID int NOT NULL, BeforeOrAfter int NOT NULL, "
                    "DisplayOrder int NOT NULL, ReportType int NOT NULL, Filename char(250) NOT NULL, "
                    "PRIMARY KEY (RecordID) COMPRESS NONE LOCALE CODE 0 USER MAJOR VERSION 1)");
    }
    for (const TIndexDefinition& ix : bqfiles.Indexes) {
        if (FindIndexDefinition(Structure(J, bqfiles.Name), ix.Name) == nullptr) {
            std::string fields;
            for (const auto& f : ix.Fields) {
                fields += (fields.empty() ? "" : ",") + f;
            }
            AddIndex(J, bqfiles.Name, ix,
                     fmt::format("create index if not exists {} on bqfiles ({})", ix.Name, fields));
        }
    }
    // 11: longer file names.
    if (DatabaseFieldExists(J, "bqfiles", "Filename") &&
        DatabaseFieldSize(J, "bqfiles", "Filename") != BqFilenameSize) {
        RedefineField(J, "bqfiles", "Filename", dtString, stFixedChar, BqFilenameSize,
                      fmt::format("Alter table bqfiles REDEFINE Filename CHAR({})", BqFilenameSize));
    }
    // 12: the qualification of an item.
    if (!DatabaseFieldExists(J, "Items", "Qualification")) {
        AddField(J, "Items", Memo("Qualification"), "Alter table Items add Qualification Memo ");
    }
    // 13: the cost total of a job, filled in once, together with the adding of the field.
    if (!DatabaseFieldExists(J, "Jobs", "CostTotal") && !IsDamaged(J, "Jobs")) {
        AddField(J, "Jobs", WithDefault(Money("CostTotal"), "0"),
                 "ALTER TABLE Jobs ADD CostTotal MONEY DEFAULT 0");
        Flush(J, "Jobs");
        // Only once the field is there: a Jobs table left as it is (damaged) has none to fill.
        if (!IsDamaged(J, "Jobs")) {
            CheckJobs_CostTotal();
        }
    }
    // 14: longer descriptions. The job's own description, 70 characters in the same releases as the
    // resources', is widened with them.
    for (const char* table : {"Material", "Labour", "Plant", "Subcon", "Jobs"}) {
        WidenField(J, table, "Description", WideDescriptionSize,
                   "Alter table {} redefine Description varchar(200)");
    }
    // 15: longer codes.
    for (const char* table : {"Material", "Labour", "Plant", "Subcon", "Items"}) {
        WidenField(J, table, "Code", WideCodeSize, "Alter table {} redefine Code varchar(20)");
    }
    FlushAll(J);
}

void TDatabaseUpdates::UpdateLibraryDatabase() {
    const std::string L = LibraryDatabaseName;

    // 16, 17: groups of item categories.
    if (!Database(L).TableExists("Groups")) {
        TTableDefinition groups;
        groups.Name = "Groups";
        groups.Fields = {AutoInc("ID", true), String("Name", 50, true), String("Guid", 38)};
        groups.Primary = Primary({"ID"});
        CreateTable(L, groups,
                    "create table if not exists Groups (ID autoinc NOT NULL, Name varchar(50) NOT NULL, "
                    "Guid varchar(38), PRIMARY KEY (ID));");
    }
    if (!Database(L).TableExists("LinkItemCatsGroups")) {
        TTableDefinition link;
        link.Name = "LinkItemCatsGroups";
        link.Fields = {Integer("GroupID", true), Integer("CategoryId", true), Integer("SortField")};
        link.Primary = Primary({"GroupId", "CategoryID"});
        CreateTable(L, link,
                    "create table if not exists LinkItemCatsGroups (GroupID int NOT NULL, CategoryId int NOT "
                    "NULL, SortField int, PRIMARY KEY (GroupId, CategoryID));");
    }
    // 18: the GUID of an item category.
    if (!DatabaseFieldExists(L, "ItemCats", "GUID")) {
        AddField(L, "ItemCats", String("GUID", 38), "Alter table ItemCats add GUID varchar(38) ");
    }
    // Steps 19 to 23 may end the process: what the earlier steps decided is made first.
    FlushAll(L);

    // 19: group names are unique.
    GuardedStep("add index to Groups Name field", [&] {
        if (!DatabaseIndexExists(L, "Groups", "Name") &&
            FindIndexDefinition(Structure(L, "Groups"), "idxName") == nullptr) {
            AddIndex(L, "Groups", Index("idxName", {"Name"}, ixUnique | ixCaseInsensitive),
                     "create unique nocase index if not exists idxName on Groups (Name)");
            Flush(L, "Groups");
        }
    });
    // 20, 21: a supplier's e-mail address in place of the fax number.
    GuardedStep("remove the Supplier Fax field", [&] {
        if (DatabaseFieldExists(L, "supplier", "Fax")) {
            DropField(L, "supplier", "Fax", "Alter table supplier drop Fax");
            Flush(L, "supplier");
        }
    });
    GuardedStep("add the Supplier Email field", [&] {
        if (!DatabaseFieldExists(L, "supplier", "Email")) {
            AddField(L, "supplier", String("Email", 80), "Alter table supplier add Email varchar(80)");
            Flush(L, "supplier");
        }
    });
    // 22: suppliers by name. While the old "UniqueNameResTypeIX" begins with Name it serves, and
    // this index comes only on the start after step 23 has rebuilt that one.
    GuardedStep("add index to Supplier Name field", [&] {
        if (!DatabaseIndexExists(L, "supplier", "Name") &&
            FindIndexDefinition(Structure(L, "supplier"), "idxName") == nullptr) {
            AddIndex(L, "supplier", Index("idxName", {"Name"}, ixCaseInsensitive),
                     "create nocase index if not exists idxName on supplier (Name)");
            Flush(L, "supplier");
        }
    });
    // 23: two suppliers of a section and resource type may share a name with different e-mails. The
    // old index goes and the new one comes in one rewrite, so the table is never without it.
    GuardedStep("update index on the Supplier table", [&] {
        if (!DatabaseIndexExists(L, "Supplier", "Email;Name;ResType;SectionID")) {
            if (FindIndexDefinition(Structure(L, "Supplier"), "UniqueNameResTypeIX") != nullptr) {
                DropIndex(L, "Supplier", "UniqueNameResTypeIX", "drop index Supplier.UniqueNameResTypeIX");
            }
            AddIndex(L, "Supplier",
                     Index("UniqueNameResTypeIX", {"Email", "Name", "ResType", "SectionID"},
                           ixUnique | ixCaseInsensitive, DuplicateByteCompression),
                     "create unique nocase index if not exists UniqueNameResTypeIX on Supplier "
                     "(Email, Name, ResType, SectionID) compress duplicates");
            Flush(L, "Supplier");
        }
    });
    // 24: longer descriptions.
    for (const char* table :
         {"Material", "Labour", "Plant", "Subcon", "Item_M", "Item_L", "Item_P", "Item_S"}) {
        WidenField(L, table, "Description", WideDescriptionSize,
                   "Alter table {} redefine Description varchar(200)");
    }
    // 25: longer codes (Item_M has none and Item_P and Item_S keep theirs as they are).
    for (const char* table : {"Material", "Labour", "Plant", "Subcon", "Items", "Item_L"}) {
        WidenField(L, table, "Code", WideCodeSize, "Alter table {} redefine Code varchar(20)");
    }
    FlushAll(L);
}

// ---- step 13: job cost totals -------------------------------------------------------------------------

namespace {

enum class TCostKind { WasteRate, MenRate, Rate };

struct TCostTable {
    const char* Name;
    TCostKind Kind;
};

constexpr TCostTable CostTables[] = {{"Material", TCostKind::WasteRate},
                                     {"Labour", TCostKind::MenRate},
                                     {"Plant", TCostKind::WasteRate},
                                     {"SubCon", TCostKind::Rate}};

long double RowCost(TEngineTable& t, TCostKind kind) {
    const long double quantity = t.FieldByName("Quantity").AsFloat();
    const long double rate = t.FieldByName("Rate").AsCurrency();
    switch (kind) {
    case TCostKind::WasteRate:
        return (static_cast<long double>(t.FieldByName("DefaultWaste").AsFloat()) / 100.0L + 1.0L) *
               quantity * rate;
    case TCostKind::MenRate:
        return static_cast<long double>(t.FieldByName("Men").AsFloat()) * quantity * rate;
    case TCostKind::Rate:
        break;
    }
    return quantity * rate;
}

} // namespace

int TDatabaseUpdates::CheckJobs_CostTotal() {
    int failed = 0;
    try {
        TEngineTable jobs(Session);
        jobs.DatabaseName = JobsDatabaseName;
        jobs.TableName = "Jobs";
        jobs.Open();
        std::vector<std::unique_ptr<TEngineTable>> sources;
        for (const TCostTable& c : CostTables) {
            auto t = std::make_unique<TEngineTable>(Session);
            t->DatabaseName = JobsDatabaseName;
            t->TableName = c.Name;
            t->ReadOnly = true;
            sources.push_back(std::move(t));
        }
        for (jobs.First(); !jobs.Eof(); jobs.Next()) {
            if (jobs.FieldByName("IsMasterJob").AsBoolean()) {
                continue;
            }
            try {
                const int64_t jobID = jobs.FieldByName("JobID").AsInteger();
                int64_t total = 0; // in units of 1/10000
                for (size_t i = 0; i < sources.size(); ++i) {
                    TEngineTable& t = *sources[i];
                    if (!t.Active()) {
                        t.Open(); // a table that cannot be opened fails this job, and is tried again
                    }
                    t.SetRange({jobID}, {jobID});
                    for (t.First(); !t.Eof(); t.Next()) {
                        total = AddCostTerm(total, RowCost(t, CostTables[i].Kind));
                    }
                }
                if (total != 0) {
                    jobs.Edit();
                    jobs.FieldByName("CostTotal").SetCurrency(static_cast<double>(total) / 10000.0);
                    jobs.Post();
                }
            } catch (const std::exception&) {
                // The job keeps its total of 0 until it is next opened in the suite.
                ++failed;
                if (jobs.State() == TDatasetState::dsEdit) {
                    jobs.Cancel();
                }
            }
        }
        jobs.Close();
    } catch (const std::exception& e) {
        throw ECrvntException(std::string("CheckJobs_CostTotal failed: ") + e.what());
    }
    if (failed > 0) {
        Messages.Information(fmt::format("{} job(s) could not be updated because they are locked. Their cost "
                                         "total will be calculated when they are next opened.",
                                         failed));
    }
    return failed;
}

} // namespace crvnt

#pragma once
// The structure updates of start-up: they bring a Jobs and a Library database made by an older
// release of the suite up to the current structure (JobsSchema.h, LibrarySchema.h), in a fixed order
// of guarded steps. Each step first probes whether its change is needed, so running the steps on a
// current database changes nothing, and a database whose update was interrupted is finished by the
// next start. After the steps, DeleteUpdateBackups removes the backup files restructuring leaves.
//
// clang-format off
//   #    table                     condition                           change
//   1    Items                     no Pad                              add memo Pad
//   2    Items                     no Comment                          add memo Comment
//   3a   Items                     MarkupTypeLIncludeOverhead present  drop MarkupTypeLIncludeOverhead,
//                                                                      MarkupTypePIncludeOverhead,
//                                                                      MarkupTypeSIncludeOverhead
//   3b   Items                     each missing, in the order          add Boolean Markup?IncludeOverhead,
//                                  M, L, S, P                          default false
//   4    Items                     each missing                        add Boolean IsSubTotal,
//                                                                      IsLastSubTotal, IsEndTotal,
//                                                                      default false
//   5-7  Material, Plant, Subcon   no Code                             add Code varchar(12)
//   8    Jobs                      no OpenDate                         add timestamp OpenDate
//   9    Jobs                      no ViewItemsProps                   add memo ViewItemsProps
//   10   bqfiles                   table / each index missing          create it, indexes idxJobID and
//                                                                      idxJobIDReportType
//   11   bqfiles                   Filename size not 250               redefine Filename CHAR(250)
//   12   Items                     no Qualification                    add memo Qualification
//   13   Jobs                      no CostTotal                        add money CostTotal default 0,
//                                                                      then fill in every job's cost total
//   14   Material, Labour, Plant,  Description size not 200            redefine Description varchar(200)
//        Subcon, Jobs
//   15   Material, Labour, Plant,  Code size not 20                    redefine Code varchar(20)
//        Subcon, Items
//   16   Groups                    table missing                       create it
//   17   LinkItemCatsGroups        table missing                       create it
//   18   ItemCats                  no GUID                             add GUID varchar(38)
//   19   Groups                    no index for Name                   unique case-insensitive idxName
//                                                                      (Name)
//   20   supplier                  Fax present                         drop Fax
//   21   supplier                  no Email                            add Email varchar(80)
//   22   supplier                  no index for Name                   case-insensitive idxName (Name)
//   23   Supplier                  no index for Email;Name;            UniqueNameResTypeIX dropped and
//                                  ResType;SectionID                   made again over those fields,
//                                                                      unique, case-insensitive,
//                                                                      duplicate-byte compression
//   24   Material, Labour, Plant,  Description size not 200            redefine Description varchar(200)
//        Subcon, Item_M .. Item_S
//   25   Material, Labour, Plant,  Code size not 20                    redefine Code varchar(20)
//        Subcon, Items, Item_L
// clang-format on
//
// Steps 1 to 15 work on the Jobs database, 16 to 25 on the Library database. Table names are matched
// without regard to case. The changes are made by the engine's restructuring (Restructure.h): a change
// a step decides on is held back and made together with the later changes of the same table in one
// rewrite of it, as long as no other work needs the table first; the probes of later steps see the
// changes held back. Before step 13 fills in the cost totals, before each of steps 19 to 23 and at the
// end of each database every held-back change is made.
//
// Failures. Steps 19 to 23 catch the engine's errors: error 11013 (another program holds the table)
// shows an error box asking for every copy of the suite to be closed and ends the process with exit
// code 1; any other engine error shows "Unexpected database engine error #<code>" and the updates go
// on with the next step. Every other failure leaves UpdateDatabaseStructures as it is raised; the
// changes already made stay made and the next start repeats only the steps still needed.
//
// Damaged tables. A table whose structure cannot be read, or whose restructuring fails, because its
// files are damaged (IsTableDamage), or that does not verify clean when its changes are about to be
// made (a rewrite would carry damage that only a verify sees into the new files, out of every later
// check's sight), is noted (DamagedTables) and left exactly as it is: its probes see the fields its
// data file still tells, no change is made to it and step 13 does not run on it. The other steps go
// on; the next start, after a repair run, makes the changes still needed.
//
// Step 13 sums, for every job that is not a master job (a job whose IsMasterJob is null counts as
// not a master job), the cost of its resources:
//   Material, Plant   (DefaultWaste / 100 + 1) x Quantity x Rate
//   Labour            Men x Quantity x Rate
//   SubCon            Quantity x Rate
// into a total of four decimal places: after every row the total, scaled by 10000, plus the row's
// cost, scaled by 10000, is worked out in extended precision and rounded to the nearest integer,
// ties to even (AddCostTerm). A null field counts as 0. A job whose total is not 0 gets it written to
// CostTotal. A job whose work fails is counted and skipped; the count is reported in one information
// box at the end.

#include "data/DamagedTables.h"
#include "data/DatabaseVersion.h"
#include "engine/record/TableDefinition.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace crvnt {

class IMessageService;
class TEngineSession;
class TEngineDatabase;
class TTableRestructure;

// The index probe on a table's structure: whether an ascending, case-insensitive index (the primary
// index included) serves the ";"-separated field list: its fields are exactly these (compared
// without regard to case), or, when no index is exactly that, they begin with these.
bool IndexForFieldsExists(const TTableDefinition& table, const std::string& fieldList);

// One row's cost added to a cost total held in units of 1/10000: the scaled total plus the scaled
// cost in extended precision, rounded to the nearest integer, ties to even. A result beyond the range
// of the total raises ECrvntException.
int64_t AddCostTerm(int64_t scaledTotal, long double cost);

// Deletes the restructuring backups ("*.?bk", without regard to case) directly in folder (a folder
// with its trailing delimiter); nothing when the folder does not exist. A file that cannot be deleted
// raises ECrvntException with the system's reason.
void DeleteUpdateBackups(const std::string& folder);

class TDatabaseUpdates {
public:
    // The session must have the databases "JobsDatabase" and "LibraryDatabase". Messages are shown
    // through messages; endProcess ends the process (empty: EndProcessNow).
    TDatabaseUpdates(TEngineSession& session, IMessageService& messages, TEndProcess endProcess = {});
    ~TDatabaseUpdates();
    TDatabaseUpdates(const TDatabaseUpdates&) = delete;
    TDatabaseUpdates& operator=(const TDatabaseUpdates&) = delete;

    // Steps 1 to 25 (see above).
    void UpdateDatabaseStructures();

    // The statements of the changes made so far, in the order they were made, in the words of the
    // engine's SQL ("Alter table Items add Pad Memo ").
    const std::vector<std::string>& Statements() const { return FStatements; }
    // The tables left unchanged because their files are damaged (DamagedTables.h), in the order met.
    const std::vector<TDamagedTable>& DamagedTables() const { return FDamaged; }

    // ---- probes (they see the changes decided on but not yet made) ----
    // Whether the table has the field (the field probe; the column probe is the same question).
    bool DatabaseFieldExists(const std::string& databaseName, const std::string& tableName,
                             const std::string& fieldName);
    // The field's declared size in characters, 0 when there is no such field.
    int DatabaseFieldSize(const std::string& databaseName, const std::string& tableName,
                          const std::string& fieldName);
    // The index probe (IndexForFieldsExists) on the table.
    bool DatabaseIndexExists(const std::string& databaseName, const std::string& tableName,
                             const std::string& fieldList);

    // Step 13's calculation; returns the number of jobs that could not be updated (after showing the
    // information box when there are any). Failures outside a job raise ECrvntException
    // "CheckJobs_CostTotal failed: " + their message.
    int CheckJobs_CostTotal();

private:
    struct TPending;

    TEngineDatabase& Database(const std::string& databaseName);
    TPending& Table(const std::string& databaseName, const std::string& tableName);
    const TTableDefinition& Structure(const std::string& databaseName, const std::string& tableName);
    bool IsDamaged(const std::string& databaseName, const std::string& tableName);
    // The first finding of a verify of the table, or nothing when it verifies clean (an engine error
    // that is table damage is the finding).
    std::optional<std::string> VerifyFinding(const std::string& databaseName, const std::string& tableName);
    void AddField(const std::string& db, const std::string& table, const TFieldDefinition& field,
                  const std::string& statement);
    void DropField(const std::string& db, const std::string& table, const std::string& field,
                   const std::string& statement);
    void RedefineField(const std::string& db, const std::string& table, const std::string& field,
                       uint8_t dataType, uint8_t subType, uint16_t length, const std::string& statement);
    void AddIndex(const std::string& db, const std::string& table, const TIndexDefinition& index,
                  const std::string& statement);
    void DropIndex(const std::string& db, const std::string& table, const std::string& index,
                   const std::string& statement);
    void CreateTable(const std::string& db, const TTableDefinition& spec, const std::string& statement);
    // Makes the held-back changes of one table, or of every table of a database.
    void Flush(const std::string& databaseName, const std::string& tableName);
    void FlushAll(const std::string& databaseName);
    // Steps 19 to 23: the step's engine errors handled as described above.
    template <typename TStep> void GuardedStep(const char* what, TStep&& step);

    void UpdateJobsDatabase();
    void UpdateLibraryDatabase();
    void WidenField(const std::string& db, const std::string& table, const char* field, uint16_t size,
                    const char* statementFormat);

    TEngineSession& Session;
    IMessageService& Messages;
    TEndProcess EndProcessFn;
    std::map<std::string, std::unique_ptr<TPending>> FTables; // by database and table, upper-cased
    std::set<std::string> FVerifiedClean;                     // the same keys, of tables verified clean
    std::vector<std::string> FStatements;
    std::vector<TDamagedTable> FDamaged;
    uint64_t FNextOrder = 0;
};

} // namespace crvnt

#pragma once
// Rewriting a table: optimize (TableOptimize.cpp) and restructure (Restructure.cpp) build a new
// table beside the old one, and the index rebuild of repair (TableRepair.cpp) a new index file, in
// the database directory under a temporary name (RewriteJournal.h: the name, and the journal file
// that the rewrite holds for as long as it runs), and then switch the files:
//
//   1. no cursor of this process may have the table open (11013 otherwise);
//   2. the old files are held exclusively, so that no other process has them while they move;
//   3. the steps are planned: each new file, in the order data, index, BLOB, renamed onto the
//      table's file of its kind; an old file that has no new one (restructure) removed. A new file
//      that is missing fails the switch here, before anything changed;
//   4. the new files are flushed to disk;
//   5. each old file gets a second name: its backup (".dbk", ".ibk", ".bbk", replacing the backup
//      of an earlier run) or, when backups are suppressed, the temporary name with the backup
//      extension (a hard link; a copy on a file system without them); the directory is flushed;
//   6. the journal records the steps and is flushed: from here on the switch is decided;
//   7. the steps are carried out (each rename replaces the old file in one move) and the directory
//      is flushed; the journal goes back to its signature;
//   8. the holds are released and the old files kept aside are deleted.
//
// A kill or a power cut before step 6 leaves the old table as it was, whole; from step 6 on, the
// journal makes the next open of the table (CompleteCutOffSwitch) or the next run of the tool, before
// it opens anything (RemoveRewriteLeftovers), complete the switch, so the table is then wholly the
// new one. Either way the temporary files
// are recognised by their journal and removed. A step of 7 that fails (not a kill: the operating
// system refused) is undone, last first, with the old files' second names, so the table is the old
// one; the error of the failed step is the one raised. When the undoing fails too, the decision
// stands (and the second names stay): the next run completes the switch.

#include "engine/record/DataFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TEngineBlobFile;
class TEngineCipher;
class TEngineDatabase;
class TEngineIndexFile;
class TRewriteJournal;
struct TEngineSettings;

// How the files are switched. Optimize and restructure differ in these details only.
struct TTableSwitchOptions {
    // The old files are deleted instead of becoming the backups.
    bool SuppressBackups = false;
    // The BLOB file takes part only when the new table has one: an old BLOB file then stays as it is
    // (optimize). Otherwise an old BLOB file becomes its backup even when the new table has none.
    bool BlobFileOnlyWithNewOne = false;
    // A new file that is not there is passed over (restructure). Otherwise its move fails the switch.
    bool PassOverMissingNewFiles = false;
    // Only the index file is switched (the index rebuild of repair).
    bool IndexFileOnly = false;
};

// The new table of a rewrite of one table.
class TRewriteTable {
public:
    // Picks the temporary name and creates its journal (RewriteJournal.h); the table's files are made
    // by the Create calls.
    TRewriteTable(TEngineDatabase& database, const std::string& sourceName);
    // Releases the journal; removes it when none of the temporary files is left and it holds no
    // decision (a rewrite that failed keeps its temporary files and journal for the sweep of the next
    // run).
    ~TRewriteTable();
    TRewriteTable(const TRewriteTable&) = delete;
    TRewriteTable& operator=(const TRewriteTable&) = delete;

    // The data file options for the new table: the source header's table-wide values (description,
    // locale, user versions, index page size, BLOB block size, LastAutoIncID), the password, an
    // existing file overwritten, the file locked exclusively.
    static TDataFileOptions DataFileOptions(const TEngineDataHeader& source, const std::string& password);

    const std::string& Name() const { return TempName; }
    std::string FilePath(const std::string& extension) const;

    // The new table's files, created open and locked exclusively. The index file holds the default
    // definitions for the data file's fields until the caller sets its own.
    void CreateDataFile(TEngineDataFile& data, const std::vector<TEngineFieldDefinition>& fields,
                        const TDataFileOptions& options) const;
    void CreateIndexFile(TEngineIndexFile& index, const TEngineDataFile& data, uint32_t pageSize) const;
    void CreateBlobFile(TEngineBlobFile& blob, int32_t blockSize, const TEngineCipher* cipher) const;

    // The source's full-text parameters into the new index file, when the source has stored any.
    static void CopyTextIndexParams(TEngineIndexFile& source, TEngineIndexFile& target);

    // The switch described above: the new table's files (closed) take the place of tableName's.
    void SwitchInto(const std::string& tableName, const TTableSwitchOptions& options) const;

    // Deletes the new table's files (those that are there); for a rewrite that did not finish.
    void Remove() const noexcept;

    // Off: the old files' second names (step 5) are made as on a file system without hard links,
    // by copying (tests).
    inline static std::atomic<bool> HardLinks{true};

private:
    std::vector<std::string> TemporaryFiles() const;

    TEngineDatabase& Db;
    const TEngineSettings& Settings;
    std::string TempName;
    std::unique_ptr<TRewriteJournal> Journal;
};

} // namespace crvnt

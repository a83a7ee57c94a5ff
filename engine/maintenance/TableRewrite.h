#pragma once
// Rewriting a table: optimize (TableOptimize.cpp) and restructure (Restructure.cpp) both build a new
// table beside the old one, in the database directory under a temporary name, copy the records into
// it and then switch the files:
//
//   1. no cursor of this process may have the table open (11013 otherwise);
//   2. the old files are held exclusively, so that no other process has them while they move;
//   3. each old file in the order data, index, BLOB becomes its backup (".dbk", ".ibk", ".bbk",
//      replacing the backup of an earlier run) or, when backups are suppressed, is moved aside under
//      the temporary name with the backup extension;
//   4. each new file in the same order takes the table's name;
//   5. the holds are released and the files moved aside are deleted.
//
// Every move of steps 3 and 4 is undone, last first, when a later one fails, so the table is either
// wholly the old one or wholly the new one; the error of the failed step is the one raised.

#include "engine/record/DataFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

class TEngineBlobFile;
class TEngineCipher;
class TEngineDatabase;
class TEngineIndexFile;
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
};

// The new table of a rewrite of one table.
class TRewriteTable {
public:
    // Picks the temporary name (see TempTableName); the table's files are made by the Create calls.
    TRewriteTable(TEngineDatabase& database, const std::string& sourceName);

    // A name that no table in the database's directory has: a numeric prefix (the process) and a
    // counter in front of the table's name.
    static std::string TempTableName(const TEngineDatabase& database, const std::string& tableName);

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

private:
    TEngineDatabase& Db;
    const TEngineSettings& Settings;
    const std::string TempName;
};

} // namespace crvnt

// Optimize of a table (see TableOptimize.h).
//
// Steps: (1) open the source exclusively and select the index (10022 when the name is none of the
// table's); (2) create the temporary table in the database directory with everything the source's
// files describe: the field definitions as stored (numbers, types, sizes, defaults, limits,
// compression levels, hidden flags), the index definitions of every slot as stored, the full-text
// parameters, and the header values (locale, user versions, description, password and encryption,
// index page size, BLOB block size, LastAutoIncID); (3) open it exclusively; (4) walk the source in
// index order and append a copy of each record with its own record ID (BLOBs read whole, decompressed,
// and written again at the field's compression level); (5) give the new table the source's record-ID
// and auto-increment counters and close both; (6) the old files become backups or go; (7) the new
// files take the table's name; (8) progress closes on 100.
#include "engine/TableOptimize.h"

#include "engine/BlobFile.h"
#include "engine/ByteOrder.h"
#include "engine/DataFile.h"
#include "engine/EngineCursor.h"
#include "engine/EngineSettings.h"
#include "engine/EngineTable.h"
#include "engine/FieldValue.h"
#include "engine/IndexFile.h"
#include "engine/RecordOps.h"
#include "engine/TableRepair.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt {

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithoutExtension(const std::string& path, const std::string& extension) {
    return path.size() >= extension.size() ? path.substr(0, path.size() - extension.size()) : path;
}

// One file of the table as it is switched: where it is, where it goes, where it came from.
struct TMove {
    std::string From;
    std::string To;
    bool Done = false;
};

class TTableOptimizeRun {
public:
    TTableOptimizeRun(TEngineCursor& cursor, std::string indexName, bool suppressBackups, bool sendProgress)
        : Source(cursor), IndexName(std::move(indexName)), SuppressBackups(suppressBackups),
          Progress(cursor.Session().ProgressSteps, MakeSink(cursor, sendProgress)) {}

    int32_t Execute();

private:
    static TStepProgress::TSink MakeSink(TEngineCursor& cursor, bool sendProgress) {
        if (!sendProgress || !cursor.Events.OptimizeProgress) {
            return {};
        }
        auto sink = cursor.Events.OptimizeProgress;
        return [sink](const std::string&, int percent) { sink(percent); };
    }

    void CreateTemporaryTable();
    int32_t CopyRecords(TEngineCursor& target);
    void SwitchFiles();

    TEngineCursor& Source;
    const std::string IndexName;
    const bool SuppressBackups;
    TStepProgress Progress;
    std::string TempName;
};

int32_t TTableOptimizeRun::Execute() {
    TEngineDatabase& db = Source.Database();
    Source.Open(TCursorOpenMode::Normal);
    int32_t copied = 0;
    std::unique_ptr<TEngineCursor> target;
    try {
        if (Source.ReadOnly()) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, Source.TableName());
        }
        Source.SelectIndex(IndexName);
        Progress.Begin({}, false);
        CreateTemporaryTable();
        target = std::make_unique<TEngineCursor>(db, TempName, true, false);
        target->Open(TCursorOpenMode::Normal);
        target->SetBulkUpdate(true);
        copied = CopyRecords(*target);
        TEngineDataHeader& h = target->DataFile().MutableHeader();
        h.LastAutoIncID = Source.DataFile().Header().LastAutoIncID;
        h.LastRecordID = Source.DataFile().Header().LastRecordID;
        target->DataFile().MarkHeaderDirty();
        target->Close();
        target.reset();
        Source.Close();
    } catch (...) {
        // The source stays as it was; the temporary table is closed but its files are left.
        if (target) {
            try {
                target->Close();
            } catch (...) {
                // The first error is the one to report.
            }
        }
        try {
            Source.Close();
        } catch (...) {
            // As above.
        }
        throw;
    }
    SwitchFiles();
    if (Progress.LastReported() != 100) {
        Progress.Force(100);
    }
    return copied + 1;
}

// Step 2: the new table's files, made from the source's definitions as they are stored.
void TTableOptimizeRun::CreateTemporaryTable() {
    TEngineDatabase& db = Source.Database();
    const TEngineSettings& settings = Source.Settings();
    TempName = OptimizeTempTableName(db, Source.TableName());
    const TEngineDataFile& srcData = Source.DataFile();
    TEngineIndexFile& srcIndex = Source.IndexFile();
    const TEngineDataHeader& h = srcData.Header();
    const TTableSpec spec = Source.Structure(); // table-wide values and the password in use

    TDataFileOptions options;
    options.Description = h.Description;
    options.LocaleID = h.LocaleID;
    options.UserMajorVersion = h.UserMajorVersion;
    options.UserMinorVersion = h.UserMinorVersion;
    options.Password = spec.Password;
    options.IndexPageSize = static_cast<uint32_t>(h.IndexPageSize);
    options.BlobBlockSize = static_cast<uint32_t>(h.BlobBlockSize);
    options.LastAutoIncID = h.LastAutoIncID;
    options.Overwrite = true;
    options.Lock = TFileLockMode::Exclusive;

    TEngineDataFile data(settings);
    data.CreateFile(db.TableFilePath(TempName, settings.TableDataExtension), TempName,
                    srcData.FieldDefinitions(), options);
    const auto& fields = data.FieldDefinitions();

    TEngineIndexFile index(settings);
    index.CreateDefaultFile(db.TableFilePath(TempName, settings.TableIndexExtension), TempName,
                            TFileLockMode::Exclusive, static_cast<uint32_t>(h.IndexPageSize),
                            data.TableCipher(), fields, data.RecordLength());
    const int count = srcIndex.IndexCount();
    index.Header().IndexCount = static_cast<uint8_t>(count);
    for (int slot = 0; slot <= count; ++slot) {
        index.SetDefinition(slot, srcIndex.Definition(slot));
    }
    index.SetDefinition(TextIndexSlot, srcIndex.Definition(TextIndexSlot));
    index.MarkHeaderDirty();
    if (srcIndex.DataRootPage(TextIndexSlot) != 0) {
        index.WriteTextParams(srcIndex.ReadTextParams());
    }
    index.CloseFile();

    const std::string blobPath = db.TableFilePath(TempName, settings.TableBlobExtension);
    if (data.HasBlobFields()) {
        TEngineBlobFile blob(settings);
        blob.CreateFile(blobPath, TempName, h.BlobBlockSize, data.TableCipher(), TFileLockMode::Exclusive,
                        true);
        blob.CloseFile();
    } else {
        ::unlink(blobPath.c_str()); // one left by an earlier table of this name
    }
    data.CloseFile();
}

// Step 4: the walk in the selected index order; returns the number of records copied.
int32_t TTableOptimizeRun::CopyRecords(TEngineCursor& target) {
    const auto& fields = Source.Fields();
    const int64_t total = Source.DataFile().Header().RecordCount;
    int32_t k = 0;
    for (bool more = Source.First(); more; more = Source.Next()) {
        // The layouts are the same, so every non-BLOB field is copied as its stored value; the
        // prefix (status, link, checksum) is made by the append, which keeps the record ID.
        std::vector<uint8_t> rec = Source.CurrentRecord();
        TBlobChanges blobs;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].IsBlob() && !IsFieldNull(fields[i], rec.data())) {
                blobs[static_cast<int>(i)] = Source.ReadBlob(static_cast<int>(i), rec);
            }
        }
        TRecordOps::Append(target, rec, blobs, true);
        ++k;
        if (total > 0) {
            Progress.Report(static_cast<int>(std::min<int64_t>(int64_t{k} * 100 / total, 100)));
        }
    }
    return k;
}

// Steps 6 and 7: old files to backups (or away), new files to the table's name. Every move is undone
// when a later one fails, so the table is either wholly the old one or wholly the new one.
void TTableOptimizeRun::SwitchFiles() {
    TEngineDatabase& db = Source.Database();
    const TEngineSettings& s = Source.Settings();
    const std::string& table = Source.TableName();
    if (Source.Session().Engine().TableInUse(db.TableUseKey(table))) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, table);
    }
    const std::string sourceData = db.TableFilePath(table, s.TableDataExtension);
    const std::string base = WithoutExtension(sourceData, s.TableDataExtension);
    const std::string tempBase =
        WithoutExtension(db.TableFilePath(TempName, s.TableDataExtension), s.TableDataExtension);
    const bool blobs = FileExists(tempBase + s.TableBlobExtension);
    struct TKind {
        std::string Ext;
        std::string BackupExt;
    };
    std::vector<TKind> kinds = {{s.TableDataExtension, s.TableDataBackupExtension},
                                {s.TableIndexExtension, s.TableIndexBackupExtension}};
    if (blobs) {
        kinds.push_back({s.TableBlobExtension, s.TableBlobBackupExtension});
    }

    // No other process may hold the old files while they are moved.
    std::vector<std::unique_ptr<TEngineFile>> holds;
    for (const auto& kind : kinds) {
        const std::string path = db.TableFilePath(table, kind.Ext);
        if (FileExists(path)) {
            auto hold = std::make_unique<TEngineFile>();
            hold->Open(path, table, true, TFileLockMode::Exclusive);
            holds.push_back(std::move(hold));
        }
    }

    std::vector<TMove> moves;
    auto move = [&](const std::string& from, const std::string& to) {
        moves.push_back({from, to, false});
        if (::rename(from.c_str(), to.c_str()) != 0) {
            throw EEngineError::FromOS(errno, table);
        }
        moves.back().Done = true;
    };
    std::vector<std::string> discard;
    try {
        for (const auto& kind : kinds) {
            const std::string old = db.TableFilePath(table, kind.Ext);
            if (!FileExists(old)) {
                continue;
            }
            if (SuppressBackups) {
                // Moved aside under the temporary name until the new file is in place.
                const std::string aside = tempBase + kind.BackupExt;
                move(old, aside);
                discard.push_back(aside);
            } else {
                const std::string previous = db.TableFilePath(table, kind.BackupExt);
                if (FileExists(previous) && ::unlink(previous.c_str()) != 0) {
                    throw EEngineError::FromOS(errno, table);
                }
                move(old, base + kind.BackupExt);
            }
        }
        for (const auto& kind : kinds) {
            move(tempBase + kind.Ext, base + kind.Ext);
        }
    } catch (...) {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            if (it->Done) {
                ::rename(it->To.c_str(), it->From.c_str());
            }
        }
        throw;
    }
    holds.clear();
    for (const auto& path : discard) {
        ::unlink(path.c_str());
    }
}

} // namespace

std::string OptimizeTempTableName(const TEngineDatabase& database, const std::string& tableName) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::string name =
            std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + tableName;
        if (!database.TableExists(name)) {
            return name;
        }
    }
}

int32_t TEngineCursor::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups,
                                     bool sendProgress) {
    if (FOpen) {
        throw EEngineError::Table(ERR_TABLE_IN_USE, FTableName);
    }
    if (!FExclusive) {
        throw EEngineError::Table(ERR_MUST_BE_EXCLUSIVE, FTableName);
    }
    if (FReadOnly) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, FTableName);
    }
    TTableOptimizeRun run(*this, optimizeIndexName, suppressBackups, sendProgress);
    return run.Execute();
}

} // namespace crvnt

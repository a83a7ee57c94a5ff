// The new table of a rewrite and the switch of the files (see TableRewrite.h).
#include "engine/maintenance/TableRewrite.h"

#include "engine/index/IndexFile.h"
#include "engine/io/EngineError.h"
#include "engine/io/EngineFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/BlobFile.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace crvnt {

namespace {

// One kind of table file: its extension and its backup's.
struct TFileKind {
    const std::string& Ext;
    const std::string& BackupExt;
};

// One file moved during the switch, to be moved back when a later move fails.
struct TMove {
    std::string From;
    std::string To;
};

// The renames of a switch, undone last first unless Commit is called.
class TMoves {
public:
    explicit TMoves(const std::string& tableName) : Table(tableName) {}
    TMoves(const TMoves&) = delete;
    TMoves& operator=(const TMoves&) = delete;
    ~TMoves() {
        for (auto it = Done.rbegin(); it != Done.rend(); ++it) {
            ::rename(it->To.c_str(), it->From.c_str());
        }
    }

    void Move(const std::string& from, const std::string& to) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            throw EEngineError::FromOS(errno, Table);
        }
        Done.push_back({from, to});
    }
    void Commit() { Done.clear(); }

private:
    const std::string& Table;
    std::vector<TMove> Done;
};

// The table's files of these kinds that are there, each opened and locked exclusively.
std::vector<std::unique_ptr<TEngineFile>> HoldFiles(TEngineDatabase& db, const std::string& tableName,
                                                    const std::vector<TFileKind>& kinds) {
    std::vector<std::unique_ptr<TEngineFile>> holds;
    for (const auto& kind : kinds) {
        const std::string path = db.TableFilePath(tableName, kind.Ext);
        if (FileExists(path)) {
            auto hold = std::make_unique<TEngineFile>();
            hold->Open(path, tableName, true, TFileLockMode::Exclusive);
            holds.push_back(std::move(hold));
        }
    }
    return holds;
}

std::string WithoutExtension(const std::string& path, const std::string& extension) {
    return path.size() >= extension.size() ? path.substr(0, path.size() - extension.size()) : path;
}

} // namespace

TRewriteTable::TRewriteTable(TEngineDatabase& database, const std::string& sourceName)
    : Db(database), Settings(database.Session().Engine().Settings()),
      TempName(TempTableName(database, sourceName)) {}

std::string TRewriteTable::TempTableName(const TEngineDatabase& database, const std::string& tableName) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::string name =
            std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + tableName;
        if (!database.TableExists(name)) {
            return name;
        }
    }
}

TDataFileOptions TRewriteTable::DataFileOptions(const TEngineDataHeader& source,
                                                const std::string& password) {
    TDataFileOptions options;
    CopyTableWideValues(source, options);
    options.Password = password;
    options.Overwrite = true;
    options.Lock = TFileLockMode::Exclusive;
    return options;
}

std::string TRewriteTable::FilePath(const std::string& extension) const {
    return Db.TableFilePath(TempName, extension);
}

void TRewriteTable::CreateDataFile(TEngineDataFile& data, const std::vector<TEngineFieldDefinition>& fields,
                                   const TDataFileOptions& options) const {
    data.CreateFile(FilePath(Settings.TableDataExtension), TempName, fields, options);
}

void TRewriteTable::CreateIndexFile(TEngineIndexFile& index, const TEngineDataFile& data,
                                    uint32_t pageSize) const {
    index.CreateDefaultFile(FilePath(Settings.TableIndexExtension), TempName, TFileLockMode::Exclusive,
                            pageSize, data.TableCipher(), data.FieldDefinitions(), data.RecordLength());
}

void TRewriteTable::CreateBlobFile(TEngineBlobFile& blob, int32_t blockSize,
                                   const TEngineCipher* cipher) const {
    blob.CreateFile(FilePath(Settings.TableBlobExtension), TempName, blockSize, cipher,
                    TFileLockMode::Exclusive, true);
}

void TRewriteTable::CopyTextIndexParams(TEngineIndexFile& source, TEngineIndexFile& target) {
    if (source.DataRootPage(TextIndexSlot) != 0) {
        target.WriteTextParams(source.ReadTextParams());
    }
}

void TRewriteTable::SwitchInto(const std::string& tableName, const TTableSwitchOptions& options) const {
    if (Db.Session().Engine().TableInUse(Db.TableUseKey(tableName))) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, tableName);
    }
    const std::string& dataExt = Settings.TableDataExtension;
    const std::string base = WithoutExtension(Db.TableFilePath(tableName, dataExt), dataExt);
    const std::string tempBase = WithoutExtension(FilePath(dataExt), dataExt);
    std::vector<TFileKind> kinds = {{dataExt, Settings.TableDataBackupExtension},
                                    {Settings.TableIndexExtension, Settings.TableIndexBackupExtension}};
    if (!options.BlobFileOnlyWithNewOne || FileExists(tempBase + Settings.TableBlobExtension)) {
        kinds.push_back({Settings.TableBlobExtension, Settings.TableBlobBackupExtension});
    }

    // No other process may hold the old files while they are moved.
    std::vector<std::unique_ptr<TEngineFile>> holds = HoldFiles(Db, tableName, kinds);

    std::vector<std::string> discard;
    TMoves moves(tableName);
    // The old files become the backups or are moved aside.
    for (const auto& kind : kinds) {
        const std::string old = Db.TableFilePath(tableName, kind.Ext);
        if (!FileExists(old)) {
            continue;
        }
        if (options.SuppressBackups) {
            // Moved aside under the temporary name until the new file is in place.
            const std::string aside = tempBase + kind.BackupExt;
            moves.Move(old, aside);
            discard.push_back(aside);
        } else {
            const std::string previous = Db.TableFilePath(tableName, kind.BackupExt);
            if (FileExists(previous) && ::unlink(previous.c_str()) != 0) {
                throw EEngineError::FromOS(errno, tableName);
            }
            moves.Move(old, base + kind.BackupExt);
        }
    }
    // The new files take the table's name.
    for (const auto& kind : kinds) {
        if (options.PassOverMissingNewFiles && !FileExists(tempBase + kind.Ext)) {
            continue;
        }
        moves.Move(tempBase + kind.Ext, base + kind.Ext);
    }
    moves.Commit();
    holds.clear();
    for (const auto& path : discard) {
        ::unlink(path.c_str());
    }
}

void TRewriteTable::Remove() const noexcept {
    for (const std::string* ext :
         {&Settings.TableDataExtension, &Settings.TableIndexExtension, &Settings.TableBlobExtension}) {
        const std::string path = FilePath(*ext);
        if (FileExists(path)) {
            ::unlink(path.c_str());
        }
    }
}

} // namespace crvnt

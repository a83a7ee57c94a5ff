// The new table of a rewrite and the switch of the files (see TableRewrite.h).
#include "engine/maintenance/TableRewrite.h"

#include "engine/index/IndexFile.h"
#include "engine/io/EngineError.h"
#include "engine/io/EngineFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/FileSync.h"
#include "engine/maintenance/RewriteJournal.h"
#include "engine/record/BlobFile.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace crvnt {

namespace {

// One kind of table file: its extension and its backup's.
struct TFileKind {
    const std::string& Ext;
    const std::string& BackupExt;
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

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A second name for a file: a hard link where the file system has them, else a copy (FAT and exFAT
// volumes, some network shares refuse hard links), which takes longer but leaves the same two
// files. False with errno set when neither could be made.
bool GiveSecondName(const std::string& from, const std::string& to) {
    if (TRewriteTable::HardLinks && ::link(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const int err = TRewriteTable::HardLinks ? errno : EPERM;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) {
        errno = err;
        return false;
    }
    std::error_code ec;
    if (FileCopy(from, to, false, &ec)) {
        return true;
    }
    errno = ec.value() != 0 ? ec.value() : err;
    return false;
}

// One switch (see TableRewrite.h), on file names of the directory: the steps, the old files' second
// names, and the undoing of the steps.
class TSwitch {
public:
    TSwitch(const std::string& dir, const std::string& tableName) : Dir(dir), Table(tableName) {}

    // An old file and the second name it gets in step 5 (its backup or its aside name).
    struct TKeep {
        std::string Old;
        std::string Second;
        bool Backup = false;
    };

    std::vector<TSwitchStep> Steps;
    std::vector<TKeep> Keeps;

    // Step 5: every old file gets its second name (an earlier backup of that name is replaced).
    void GiveSecondNames() {
        for (const TKeep& keep : Keeps) {
            if (FileExists(Path(keep.Second)) && ::unlink(Path(keep.Second).c_str()) != 0) {
                throw Failed(errno);
            }
            if (!GiveSecondName(Path(keep.Old), Path(keep.Second))) {
                throw Failed(errno);
            }
            Linked.push_back(&keep);
        }
    }

    // Step 7: the steps in order; a failed one undoes the steps done, last first, and raises.
    // RolledBack then tells whether every old file is back under its own name; when one is not, its
    // second name is all that is left of it and stays.
    void CarryOut() {
        for (size_t done = 0; done < Steps.size(); ++done) {
            const TSwitchStep& step = Steps[done];
            const int rc = step.Replace ? ::rename(Path(step.From).c_str(), Path(step.To).c_str())
                                        : ::unlink(Path(step.To).c_str());
            if (rc != 0) {
                const int err = errno;
                RolledBack = Undo(done);
                if (RolledBack) {
                    ForgetSecondNames();
                }
                throw EEngineError::FromOS(err, Table);
            }
        }
    }

    bool RolledBack = true;

    // Removes the second names: the aside names only (a switch done), or all of them (a switch that
    // did not happen).
    void ForgetSecondNames(bool backupsToo = true) noexcept {
        for (const TKeep* keep : Linked) {
            if (backupsToo || !keep->Backup) {
                ::unlink(Path(keep->Second).c_str());
            }
        }
        Linked.clear();
    }

private:
    std::string Path(const std::string& name) const { return Dir + name; }

    // An error of the operating system; the second names given so far are taken back.
    EEngineError Failed(int err) noexcept {
        ForgetSecondNames();
        return EEngineError::FromOS(err, Table);
    }

    // The first count steps undone, last first: each new file back under its temporary name, each old
    // file back under its own name from its second name. False when any of it failed.
    bool Undo(size_t count) noexcept {
        bool whole = true;
        while (count > 0) {
            const TSwitchStep& step = Steps[--count];
            if (step.Replace && ::rename(Path(step.To).c_str(), Path(step.From).c_str()) != 0) {
                whole = false;
            }
            for (const TKeep& keep : Keeps) {
                if (keep.Old == step.To && !FileExists(Path(keep.Old)) &&
                    !GiveSecondName(Path(keep.Second), Path(keep.Old))) {
                    whole = false;
                }
            }
        }
        return whole;
    }

    const std::string& Dir;
    const std::string& Table;
    std::vector<const TKeep*> Linked;
};

} // namespace

TRewriteTable::TRewriteTable(TEngineDatabase& database, const std::string& sourceName)
    : Db(database), Settings(database.Session().Engine().Settings()) {
    static std::atomic<unsigned> counter{0};
    // A name that no table of the directory has and no journal: the fixed prefix, the process and a
    // counter in front of the table's name.
    while (!Journal) {
        TempName = std::string(RewriteNamePrefix) + std::to_string(::getpid()) + "_" +
                   std::to_string(++counter) + "_" + sourceName;
        if (!Db.TableExists(TempName)) {
            Journal = TRewriteJournal::Create(Db.Directory(), TempName, sourceName);
        }
    }
}

TRewriteTable::~TRewriteTable() {
    // A decision that stands (a failed switch that could not be undone) stays for the next run.
    const std::vector<std::string> left = TemporaryFiles();
    if (!Journal->Decided() &&
        std::none_of(left.begin(), left.end(), [](const std::string& path) { return FileExists(path); })) {
        Journal->Remove();
    }
}

std::vector<std::string> TRewriteTable::TemporaryFiles() const {
    std::vector<std::string> paths;
    for (const std::string* ext : {&Settings.TableDataExtension, &Settings.TableIndexExtension,
                                   &Settings.TableBlobExtension, &Settings.TableDataBackupExtension,
                                   &Settings.TableIndexBackupExtension, &Settings.TableBlobBackupExtension}) {
        paths.push_back(Db.Directory() + TempName + *ext);
    }
    return paths;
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
    const std::string& dir = Db.Directory();
    const std::string base = BaseName(WithoutExtension(Db.TableFilePath(tableName, dataExt), dataExt));
    std::vector<TFileKind> kinds;
    if (!options.IndexFileOnly) {
        kinds.push_back({dataExt, Settings.TableDataBackupExtension});
    }
    kinds.push_back({Settings.TableIndexExtension, Settings.TableIndexBackupExtension});
    if (!options.IndexFileOnly &&
        (!options.BlobFileOnlyWithNewOne || FileExists(dir + TempName + Settings.TableBlobExtension))) {
        kinds.push_back({Settings.TableBlobExtension, Settings.TableBlobBackupExtension});
    }

    // No other process may hold the old files while they are moved.
    std::vector<std::unique_ptr<TEngineFile>> holds = HoldFiles(Db, tableName, kinds);

    // Step 3: the plan. An old file whose name differs in letter case from the new one's is removed.
    TSwitch sw(dir, tableName);
    for (const auto& kind : kinds) {
        const std::string oldPath = Db.TableFilePath(tableName, kind.Ext);
        const std::string old = FileExists(oldPath) ? BaseName(oldPath) : std::string();
        const std::string fresh = TempName + kind.Ext;
        const std::string target = base + kind.Ext;
        if (FileExists(dir + fresh)) {
            sw.Steps.push_back({true, fresh, target});
            if (!old.empty() && old != target) {
                sw.Steps.push_back({false, {}, old});
            }
        } else if (!options.PassOverMissingNewFiles) {
            throw EEngineError::FromOS(ENOENT, tableName);
        } else if (!old.empty()) {
            sw.Steps.push_back({false, {}, old});
        }
        if (!old.empty()) {
            const bool backup = !options.SuppressBackups;
            sw.Keeps.push_back({old, backup ? base + kind.BackupExt : TempName + kind.BackupExt, backup});
            // An earlier backup is replaced, also one whose name differs in letter case.
            const std::string previous = Db.TableFilePath(tableName, kind.BackupExt);
            if (backup && BaseName(previous) != base + kind.BackupExt && FileExists(previous) &&
                ::unlink(previous.c_str()) != 0) {
                throw EEngineError::FromOS(errno, tableName);
            }
        }
    }
    // Step 4: the new files on disk.
    for (const TSwitchStep& step : sw.Steps) {
        if (step.Replace) {
            SyncFile(dir + step.From, tableName);
        }
    }
    // Steps 5 to 7.
    sw.GiveSecondNames();
    try {
        SyncFolder(dir, tableName);
        Journal->Decide(sw.Steps);
    } catch (...) {
        try {
            Journal->Undecide(); // a decision that may have been written in part is taken back
        } catch (...) {
            // The error of the decision is the one to report.
        }
        sw.ForgetSecondNames();
        throw;
    }
    try {
        sw.CarryOut();
    } catch (...) {
        // With the old table back the decision is taken back. Otherwise it stands, and the next
        // run completes the switch; it stands too when taking it back fails, and the next run then
        // completes the switch or, when the old table was written since, gives it up
        // (RewriteJournal.h).
        if (sw.RolledBack) {
            try {
                SyncFolder(dir, tableName);
                Journal->Undecide();
            } catch (...) {
                // The error of the failed step is the one to report.
            }
        }
        throw;
    }
    SyncFolder(dir, tableName);
    Journal->Undecide();
    // Step 8.
    holds.clear();
    sw.ForgetSecondNames(false);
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

// A database: a named directory of tables.
//
// Opening a database opens (or creates) the lock file "engine.lck" in its directory. Shared tables
// coordinate their write locks through byte ranges of that file; exclusive tables never touch it.
// A directory in which the lock file can be neither created nor opened gives a read-only database.
//
// Table names compare without regard to case: a table's files are looked up in the directory by a
// case-insensitive match of the whole file name, so an existing "supplier.dat" is table "Supplier"
// also on a case-sensitive file system. New files take the name as the application gave it.
#include "engine/table/EngineDatabase.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/FieldDefinition.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace crvnt {

namespace {

std::string WithTrailingDelimiter(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty()) {
        return "./";
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

bool EndsWithNoCase(const std::string& name, const std::string& ext) {
    return name.size() > ext.size() &&
           UpperEngineText(name.substr(name.size() - ext.size())) == UpperEngineText(ext);
}

} // namespace

struct TEngineDatabase::TImpl {
    TImpl(TEngineSession& session, std::string name, std::string dir)
        : Session(session), Name(std::move(name)), Dir(WithTrailingDelimiter(std::move(dir))) {}
    TEngineSession& Session;
    std::string Name;
    std::string Dir;
    int OpenCount = 0;
    int LockFd = -1;
    bool ReadOnly = false;
    uint64_t ExclusiveLock = 0;
};

TEngineDatabase::TEngineDatabase(TEngineSession& session, std::string databaseName, std::string directory)
    : Impl(std::make_unique<TImpl>(session, std::move(databaseName), std::move(directory))) {}

TEngineDatabase::~TEngineDatabase() {
    if (Impl->LockFd >= 0) {
        ::close(Impl->LockFd);
    }
}

const std::string& TEngineDatabase::DatabaseName() const {
    return Impl->Name;
}
const std::string& TEngineDatabase::Directory() const {
    return Impl->Dir;
}
TEngineSession& TEngineDatabase::Session() {
    return Impl->Session;
}
bool TEngineDatabase::Connected() const {
    return Impl->OpenCount > 0;
}
void TEngineDatabase::SetLockedExclusively(bool locked) {
    // Numbers are never reused in the process, so a cursor that last looked under an earlier lock
    // reads the stamps once again under the new one.
    static std::atomic<uint64_t> lastLock{0};
    Impl->ExclusiveLock = locked ? ++lastLock : 0;
}

uint64_t TEngineDatabase::ExclusiveLockNumber() const {
    return Impl->ExclusiveLock;
}

bool TEngineDatabase::IsReadOnly() const {
    return Impl->ReadOnly;
}
int TEngineDatabase::OpenTableCount() const {
    return Impl->OpenCount;
}

void TEngineDatabase::SetDirectory(const std::string& directory) {
    const std::string dir = WithTrailingDelimiter(directory);
    if (dir == Impl->Dir) {
        return;
    }
    if (Impl->OpenCount > 0) {
        throw EDatasetError("Cannot change the directory of the database '" + Impl->Name +
                            "' while tables of it are open");
    }
    Impl->ExclusiveLock = 0;
    Impl->Dir = dir;
}

void TEngineDatabase::Open() {
    if (Impl->OpenCount > 0) {
        ++Impl->OpenCount;
        return;
    }
    if (!FolderExists(Impl->Dir)) {
        // The error names the directory: a local database is known by its directory.
        throw EEngineError(ERR_FILE_NOT_FOUND, Impl->Dir, {}, {}, Impl->Name, ENOENT);
    }
    const std::string lockPath = Impl->Dir + Impl->Session.Engine().Settings().LockFileName;
    int fd = -1;
    // Another program may be creating the file at this very moment: retry briefly.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            break;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Impl->ReadOnly = false;
    if (fd < 0) {
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        Impl->ReadOnly = true;
    }
    Impl->LockFd = fd;
    Impl->OpenCount = 1;
}

void TEngineDatabase::Close() {
    if (Impl->OpenCount == 0) {
        return;
    }
    if (--Impl->OpenCount == 0) {
        if (Impl->LockFd >= 0) {
            ::close(Impl->LockFd);
        }
        Impl->LockFd = -1;
        Impl->ReadOnly = false;
    }
}

// Shared tables serialise their writes through one byte of the lock file per table: the table's
// upper-cased name hashed into the 4096 table slots a database can hold. Two tables that share a slot
// merely wait for each other.
namespace {
off_t TableLockOffset(const std::string& tableName) {
    uint32_t h = 2166136261u;
    for (unsigned char c : UpperEngineText(TrimEngineName(tableName))) {
        h = (h ^ c) * 16777619u;
    }
    return static_cast<off_t>(h % 4096u);
}

bool SetTableLock(int fd, const std::string& tableName, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = TableLockOffset(tableName);
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
} // namespace

void TEngineDatabase::WriteLockTable(const std::string& tableName) {
    if (Impl->LockFd < 0 || Impl->ReadOnly) {
        throw EEngineError::Table(ERR_WRITE_LOCK_TABLE, tableName);
    }
    const auto& settings = Impl->Session.Engine().Settings();
    const int waitMs = std::max(1, Impl->Session.LockWaitTime);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.TableWriteLockTimeout);
    while (!SetTableLock(Impl->LockFd, tableName, F_WRLCK)) {
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline) {
            throw EEngineError::Table(ERR_WRITE_LOCK_TABLE, tableName);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
}

void TEngineDatabase::WriteUnlockTable(const std::string& tableName) {
    if (Impl->LockFd < 0 || !SetTableLock(Impl->LockFd, tableName, F_UNLCK)) {
        throw EEngineError::Table(ERR_WRITE_UNLOCK_TABLE, tableName);
    }
}

void TEngineDatabase::CheckTableName(const std::string& tableName) {
    if (tableName.empty() || tableName == "." || tableName == ".." ||
        tableName.find('/') != std::string::npos || tableName.find('\0') != std::string::npos) {
        throw EEngineError::Table(ERR_NOT_VALID, tableName);
    }
}

std::string TEngineDatabase::TableFilePath(const std::string& tableName, const std::string& extension) const {
    CheckTableName(tableName);
    const std::string wanted = tableName + extension;
    const std::string direct = Impl->Dir + wanted;
    if (FileExists(direct)) {
        return direct;
    }
    const std::string wantedUpper = UpperEngineText(wanted);
    if (DIR* d = ::opendir(Impl->Dir.c_str())) {
        std::string found;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() == wanted.size() && UpperEngineText(name) == wantedUpper) {
                found = name;
                break;
            }
        }
        ::closedir(d);
        if (!found.empty()) {
            return Impl->Dir + found;
        }
    }
    return direct;
}

bool TEngineDatabase::TableExists(const std::string& tableName) const {
    return FileExists(TableFilePath(tableName, Impl->Session.Engine().Settings().TableDataExtension));
}

std::string TEngineDatabase::TableUseKey(const std::string& tableName) const {
    const std::string path = TableFilePath(tableName, Impl->Session.Engine().Settings().TableDataExtension);
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

std::vector<std::string> TEngineDatabase::TableNames() const {
    const std::string& ext = Impl->Session.Engine().Settings().TableDataExtension;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Impl->Dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (EndsWithNoCase(name, ext) && FileExists(Impl->Dir + name)) {
                names.push_back(name.substr(0, name.size() - ext.size()));
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return UpperEngineText(a) < UpperEngineText(b);
    });
    return names;
}

void TEngineDatabase::CreateTable(const TTableDefinition& spec, bool overwrite) {
    CheckTableName(spec.Name);
    TEngineCursor::CreateTableFiles(*this, spec, overwrite);
}

namespace {

// Takes an exclusive advisory lock on an existing table file for the duration of a delete or
// rename, so that a table another process holds is refused with 11013 instead of being pulled away.
class TFileHold {
public:
    TFileHold(const std::string& path, const std::string& tableName) {
        Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0) {
            if (errno == ENOENT) {
                return;
            }
            throw EEngineError::FromOS(errno, tableName);
        }
        if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(Fd);
            Fd = -1;
            throw EEngineError::Table(ERR_ACCESS_DENIED, tableName);
        }
    }
    ~TFileHold() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;

private:
    int Fd = -1;
};

} // namespace

void TEngineDatabase::DeleteTable(const std::string& tableName) {
    CheckTableName(tableName);
    const TEngineSettings& s = Impl->Session.Engine().Settings();
    const std::string dataPath = TableFilePath(tableName, s.TableDataExtension);
    if (!FileExists(dataPath)) {
        throw EEngineError::Table(ERR_FILE_NOT_FOUND, tableName);
    }
    if (Impl->Session.Engine().TableInUse(TableUseKey(tableName))) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, tableName);
    }
    const std::string paths[3] = {dataPath, TableFilePath(tableName, s.TableIndexExtension),
                                  TableFilePath(tableName, s.TableBlobExtension)};
    TFileHold h0(paths[0], tableName), h1(paths[1], tableName), h2(paths[2], tableName);
    for (const auto& p : paths) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
            throw EEngineError::FromOS(errno, tableName);
        }
    }
}

void TEngineDatabase::RenameTable(const std::string& oldName, const std::string& newName) {
    CheckTableName(oldName);
    CheckTableName(newName);
    const TEngineSettings& s = Impl->Session.Engine().Settings();
    const std::string exts[3] = {s.TableDataExtension, s.TableIndexExtension, s.TableBlobExtension};
    if (!TableExists(oldName)) {
        throw EEngineError::Table(ERR_FILE_NOT_FOUND, oldName);
    }
    const bool sameTable = SameEngineName(oldName, newName);
    if (!sameTable && TableExists(newName)) {
        throw EEngineError::Table(ERR_TABLE_EXISTS, newName);
    }
    if (Impl->Session.Engine().TableInUse(TableUseKey(oldName))) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, oldName);
    }
    std::string from[3];
    for (int i = 0; i < 3; ++i) {
        from[i] = TableFilePath(oldName, exts[i]);
    }
    TFileHold h0(from[0], oldName), h1(from[1], oldName), h2(from[2], oldName);
    for (int i = 0; i < 3; ++i) {
        if (!FileExists(from[i])) {
            continue;
        }
        const std::string to = Impl->Dir + newName + exts[i];
        if (::rename(from[i].c_str(), to.c_str()) != 0) {
            throw EEngineError::FromOS(errno, oldName);
        }
    }
}

} // namespace crvnt

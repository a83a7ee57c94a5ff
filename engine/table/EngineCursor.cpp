// The engine cursor: opening and closing a table's files, access to them, the write operations
// frame (BeginWrite / EndWrite) and the table's structure. Navigation, ranges and searches are in
// CursorNavigation.cpp, the record operations in RecordOps.cpp.
#include "engine/table/EngineCursor.h"

#include "engine/index/IndexFile.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineSettings.h"
#include "engine/maintenance/RewriteJournal.h"
#include "engine/maintenance/TableRewrite.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/DeferredKeys.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace crvnt {

TEngineCursor::TEngineCursor(TEngineDatabase& database, std::string tableName, bool exclusive, bool readOnly)
    : FDatabase(database), FTableName(std::move(tableName)), FExclusive(exclusive), FReadOnly(readOnly) {}

TEngineCursor::~TEngineCursor() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; Close reports when called directly.
    }
}

TEngineSession& TEngineCursor::Session() {
    return FDatabase.Session();
}

const TEngineSettings& TEngineCursor::Settings() const {
    return FDatabase.Session().Engine().Settings();
}

bool TEngineCursor::IsOpen() const {
    return FOpen;
}
bool TEngineCursor::IndexFileReplaced() const {
    return FIndexReplaced;
}

bool TEngineCursor::ReadOnly() const {
    if (FReadOnly) {
        return true;
    }
    return FOpen && (FData->IsReadOnly() || FIndexReadOnly || (FBlob && FBlob->IsReadOnly()));
}

std::string TEngineCursor::DataFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableDataExtension);
}
std::string TEngineCursor::IndexFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableIndexExtension);
}
std::string TEngineCursor::OpenIndexFilePath() const {
    return FIndexStandIn.empty() ? IndexFilePath() : FIndexStandIn;
}
std::string TEngineCursor::BlobFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableBlobExtension);
}

TEngineDataFile& TEngineCursor::DataFile() {
    RequireOpen();
    return *FData;
}
TEngineIndexFile& TEngineCursor::IndexFile() {
    RequireOpen();
    return *FIndex;
}
TEngineBlobFile* TEngineCursor::BlobFile() {
    RequireOpen();
    return FBlob.get();
}

const TEngineDataFile& TEngineCursor::DataFile() const {
    RequireOpen();
    return *FData;
}
const TEngineIndexFile& TEngineCursor::IndexFile() const {
    RequireOpen();
    return *FIndex;
}
const TEngineBlobFile* TEngineCursor::BlobFile() const {
    RequireOpen();
    return FBlob.get();
}

void TEngineCursor::RequireOpen() const {
    if (!FOpen) {
        throw EDatasetError("Cannot perform this operation on a closed dataset");
    }
}

// ---- open and close ---------------------------------------------------------------------------------

void TEngineCursor::Open(TCursorOpenMode mode) {
    if (FOpen) {
        throw EEngineError::Table(ERR_TABLE_IN_USE, FTableName);
    }
    TEngineDatabase::CheckTableName(FTableName);
    FDatabase.Open();
    FDatabaseOpened = true;
    try {
        const TEngineSettings& s = Settings();
        FUseKey = FDatabase.TableUseKey(FTableName);
        Session().Engine().AcquireTableUse(FUseKey, FExclusive, FTableName);
        FUseAcquired = true;
        FTableWrites = &Session().Engine().TableWriteCount(FUseKey);
        FSyncedLock = 0;
        const bool readOnly = FReadOnly || FDatabase.IsReadOnly();
        const TFileLockMode lock = FExclusive ? TFileLockMode::Exclusive : TFileLockMode::Shared;
        const bool repairing = mode != TCursorOpenMode::Normal;
        if (!FDatabase.IsReadOnly()) {
            // A rewrite of this table killed between the renames of its switch is carried out first,
            // so that the table is never opened half switched.
            std::vector<std::string> files;
            for (const std::string& path : {DataFilePath(), IndexFilePath(), BlobFilePath()}) {
                files.push_back(std::filesystem::path(path).filename().string());
            }
            CompleteCutOffSwitch(FDatabase.Directory(), files);
        }

        FData = std::make_unique<TEngineDataFile>(s);
        TDataOpenOptions options;
        options.ReadOnly = readOnly;
        options.Lock = lock;
        options.Repairing = repairing;
        options.Passwords = Session().Passwords();
        FData->OpenFile(DataFilePath(), FTableName, options);
        if (FData->HasBlobFields()) {
            FBlob = std::make_unique<TEngineBlobFile>(s);
            FBlob->OpenFile(BlobFilePath(), FTableName, FData->Header().BlobBlockSize, FData->TableCipher(),
                            readOnly || FData->IsReadOnly(), lock);
        }
        OpenIndexFile(mode);
        FOpen = true;
        FSlot = 0;
        FRange.reset();
        ClearPosition();
    } catch (...) {
        ReleaseResources();
        throw;
    }
}

TIndexFileOptions TEngineCursor::IndexOptions(const TEngineSettings& s, const TEngineDataFile& data) {
    return TIndexFileOptions::FromSettings(s, static_cast<uint32_t>(data.Header().IndexPageSize),
                                           data.TableCipher(), data.Header().LocaleID);
}

void TEngineCursor::OpenIndexFile(TCursorOpenMode mode) {
    const TEngineSettings& s = Settings();
    const bool readOnly = FReadOnly || FDatabase.IsReadOnly() || FData->IsReadOnly();
    const TFileLockMode lock = FExclusive ? TFileLockMode::Exclusive : TFileLockMode::Shared;
    const std::string path = IndexFilePath();
    TIndexFileOptions options = IndexOptions(s, *FData);
    if (mode != TCursorOpenMode::Normal) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        options.PageSize = RepairingIndexPageSize(FData->Header().IndexPageSize, ec ? 0 : size);
        options.AnyIndexCount = true; // the header repair judges the count
    }
    FIndexReplaced = false;
    FIndex = std::make_unique<TEngineIndexFile>();
    try {
        FIndex->OpenFile(path, FTableName, readOnly, lock, options);
        FIndexReadOnly = readOnly || ::access(path.c_str(), W_OK) != 0;
        FIndex->SetFields(FData->FieldDefinitions(), FData->RecordLength());
        if (mode == TCursorOpenMode::Normal) {
            FIndex->CheckHeader(FData->FieldDefinitions());
        }
        return;
    } catch (const EEngineError& e) {
        if ((e.ErrorCode != ERR_FILE_NOT_FOUND && e.ErrorCode != ERR_READ) ||
            (readOnly && mode != TCursorOpenMode::Verifying)) {
            throw;
        }
    }
    // A missing or unreadable index file is replaced by a new one holding only the default
    // definitions (primary index on the record ID, "Sys Text" without fields); verify then finds it
    // empty and repair rebuilds it from the records. A verify writes nothing into the table's folder:
    // its new file is a stand-in in the temporary folder.
    std::string created = path;
    TFileLockMode createLock = lock;
    if (mode == TCursorOpenMode::Verifying) {
        created = MakeIndexStandIn();
        createLock = TFileLockMode::None;
    }
    FIndex = std::make_unique<TEngineIndexFile>();
    FIndex->CreateFile(created, FTableName, createLock, options);
    FIndex->SetFields(FData->FieldDefinitions(), FData->RecordLength());
    FIndexReadOnly = false;
    FIndexReplaced = true;
}

// An empty file of the system's temporary folder, kept in FIndexStandIn until the release removes it.
std::string TEngineCursor::MakeIndexStandIn() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crvnt-verify-index-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw EEngineError::Table(ERR_WRITE, FTableName);
    }
    ::close(fd);
    FIndexStandIn = pattern;
    return pattern;
}

void TEngineCursor::ReleaseResources() noexcept {
    // Failures are dropped: releasing goes on with every file, the register entry and the database
    // reference.
    TCloseSteps quietly;
    FDeferred.reset(); // keys not inserted by now are lost with the failure that left them
    if (FBlob) {
        quietly.Run([&] { FBlob->CloseFile(); });
    }
    if (FIndex) {
        quietly.Run([&] { FIndex->CloseFile(); });
    }
    if (FData) {
        quietly.Run([&] { FData->CloseFile(); });
    }
    FBlob.reset();
    FIndex.reset();
    FData.reset();
    if (!FIndexStandIn.empty()) {
        std::error_code ec;
        std::filesystem::remove(FIndexStandIn, ec);
        FIndexStandIn.clear();
    }
    if (FUseAcquired) {
        FTableWrites = nullptr;
        Session().Engine().ReleaseTableUse(FUseKey);
        FUseAcquired = false;
    }
    if (FDatabaseOpened) {
        FDatabase.Close();
        FDatabaseOpened = false;
    }
    FOpen = false;
    FRange.reset();
    ClearPosition();
    FAhead = TScanAhead{};
}

void TEngineCursor::Close() {
    if (!FOpen && !FDatabaseOpened) {
        return;
    }
    // The writes and closes in order, stopping at the first failure; the release runs in any case
    // and closes what is left quietly.
    TCloseSteps steps;
    if (FOpen) {
        steps.Run([&] {
            SettleKeys(false);
            FlushAll();
            if (FBlob) {
                FBlob->CloseFile();
            }
            FIndex->CloseFile();
            FData->CloseFile();
        });
    }
    ReleaseResources();
    steps.RethrowFirst();
}

void TEngineCursor::FlushAll() {
    RequireOpen();
    if (ReadOnly()) {
        return;
    }
    FData->Flush();
    FIndex->Flush();
    if (FBlob) {
        FBlob->Flush();
    }
}

void TEngineCursor::SetBulkUpdate(bool bulk, bool deferKeys) {
    if (!bulk) {
        SettleKeys(true);
    }
    FBulkUpdate = bulk;
    if (!bulk && FOpen) {
        FlushAll();
    }
    if (bulk && deferKeys && FOpen && FExclusive && !ReadOnly() && !FDeferred) {
        FDeferred = TDeferredKeys::Start(*FIndex, FData->RecordLength());
    }
}

void TEngineCursor::SettleKeys(bool reposition) {
    if (!FDeferred) {
        return;
    }
    const std::unique_ptr<TDeferredKeys> deferred = std::move(FDeferred);
    deferred->Finish();
    if (reposition && FCurrentRecNo > 0 && !FPos.Valid() && !GotoRecordNumber(FCurrentRecNo)) {
        ClearPosition();
    }
}

// Shared tables: other sessions may have changed the files since our last look. While the database
// is locked exclusively no other program can, and the look is needed only when a cursor of this
// process wrote the table since (or when it is the first under this lock).
void TEngineCursor::SyncShared() {
    SettleKeys(true);
    if (FExclusive || !FOpen) {
        return;
    }
    const uint64_t lock = FDatabase.ExclusiveLockNumber();
    const uint64_t writes = FTableWrites->load(std::memory_order_acquire);
    if (lock != 0 && lock == FSyncedLock && writes == FSyncedWrites) {
        return;
    }
    if (FData->CheckForChanges()) {
        DropScanAhead();
        FIndex->CheckForChanges();
        if (FBlob) {
            FBlob->ReadHeader();
        }
    }
    FSyncedLock = lock;
    FSyncedWrites = writes;
}

void TEngineCursor::BeginWrite() {
    RequireOpen();
    if (ReadOnly()) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, FTableName);
    }
    if (!FExclusive) {
        FDatabase.WriteLockTable(FTableName);
        try {
            SyncShared();
        } catch (...) {
            FDatabase.WriteUnlockTable(FTableName);
            throw;
        }
    }
}

void TEngineCursor::EndWrite(bool succeeded) {
    std::exception_ptr failure;
    try {
        if (!FExclusive) {
            // Other sessions see the change through the headers' update stamps.
            FData->WriteHeader(true);
            FIndex->WriteHeader(true);
            if (FBlob) {
                FBlob->WriteHeader(true);
            }
            FlushAll();
        } else if (!FBulkUpdate && succeeded) {
            FlushAll();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!FExclusive) {
        // Counted once the stamps are out, and even when the write failed halfway: this process's
        // other cursors on the table then look at the files again.
        FTableWrites->fetch_add(1, std::memory_order_release);
        try {
            FDatabase.WriteUnlockTable(FTableName);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    // After a refused operation its own error is the one the caller sees.
    if (failure && succeeded) {
        std::rethrow_exception(failure);
    }
}

// ---- structure --------------------------------------------------------------------------------------

const std::vector<TEngineFieldDefinition>& TEngineCursor::Fields() const {
    RequireOpen();
    return FData->FieldDefinitions();
}

int TEngineCursor::FieldIndex(const std::string& name) const {
    RequireOpen();
    const auto& fields = FData->FieldDefinitions();
    // The name as stored is the usual case and needs no case mapping.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].FieldName == name) {
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (SameEngineName(fields[i].FieldName, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint32_t TEngineCursor::RecordLength() const {
    RequireOpen();
    return FData->RecordLength();
}

namespace {
// Whether a primary definition is, byte for byte as stored, the one a table gets when its definition
// names no primary key fields.
bool IsDefaultPrimary(const TEngineIndexDefinition& def) {
    std::array<uint8_t, IndexDefinitionSize> stored{};
    std::array<uint8_t, IndexDefinitionSize> plain{};
    def.Encode(stored.data());
    TEngineIndexDefinition::RecordIDPrimary().Encode(plain.data());
    return stored == plain;
}
} // namespace

TTableDefinition TEngineCursor::Structure() const {
    RequireOpen();
    const auto& h = FData->Header();
    const auto& fields = FData->FieldDefinitions();
    TTableDefinition spec = FData->Definition(FTableName);
    spec.Primary = IndexDefinitionOf(FIndex->Definition(0), fields);
    if (IsDefaultPrimary(FIndex->Definition(0))) {
        spec.Primary.Fields.clear(); // the default primary index on the record ID alone
        spec.Primary.Descending.clear();
        spec.Primary.KeyDescending.reset();
    }
    for (int slot = 1; slot <= FIndex->IndexCount(); ++slot) {
        spec.Indexes.push_back(IndexDefinitionOf(FIndex->Definition(slot), fields));
    }
    const TEngineIndexDefinition& text = FIndex->Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        spec.TextIndexFields.push_back(KeyFieldName(fields, text.KeyFields[static_cast<size_t>(k)]));
    }
    if (FIndex->DataRootPage(TextIndexSlot) != 0) {
        const TTextIndexParams params = FIndex->ReadTextParams();
        spec.TextIndexParameters =
            TTextIndexParameters{params.StopWords, params.Separators, params.WordChars};
    }
    if (h.Encrypted) {
        // The password the table opened with (it is kept in memory only, never written out).
        for (const auto& p : FDatabase.Session().Passwords()) {
            if (TEngineCipher(p).MatchesDigest(h.Digest.data())) {
                spec.Password = p;
                break;
            }
        }
    }
    return spec;
}

void TEngineCursor::CreateTableFiles(TEngineDatabase& database, const TTableDefinition& spec,
                                     bool overwrite) {
    TEngineDatabase::CheckTableName(spec.Name);
    const TEngineSettings& s = database.Session().Engine().Settings();
    if (database.TableExists(spec.Name)) {
        if (!overwrite) {
            throw EEngineError::Table(ERR_TABLE_EXISTS, spec.Name);
        }
        if (database.Session().Engine().TableInUse(database.TableUseKey(spec.Name))) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, spec.Name);
        }
    }
    // The files are made under a temporary name (with its journal) and then switched in as a rewrite
    // switches its new files in: a kill at any moment leaves either no table (an overwritten one as it
    // was) or the whole new one, and the next run removes the temporary files. A table whose data file
    // stood but whose other files were never written would not open, and a start-up that creates
    // missing tables would then stop at it.
    TRewriteTable fresh(database, spec.Name);
    const std::string dataPath = fresh.FilePath(s.TableDataExtension);
    const std::string indexPath = fresh.FilePath(s.TableIndexExtension);
    const std::string blobPath = fresh.FilePath(s.TableBlobExtension);
    try {
        TEngineDataFile data(s);
        data.CreateFile(dataPath, spec, TFileLockMode::Exclusive, true);
        TEngineIndexFile index;
        index.CreateFile(indexPath, spec.Name, TFileLockMode::Exclusive, IndexOptions(s, data));
        // Every table's index file holds the full-text slot, whose keys are the longest a table
        // always has: pages too small for them would make a table that no open accepts.
        if (!index.FormatOf(TextIndexSlot).Usable()) {
            throw EEngineError::Table(ERR_INDEX_LIMITS, spec.Name);
        }
        const auto& fields = data.FieldDefinitions();
        index.SetFields(fields, data.RecordLength());
        if (!spec.Primary.Fields.empty()) {
            index.AddPrimaryIndex(spec.Primary, fields);
        }
        for (const auto& ix : spec.Indexes) {
            index.AddSecondaryIndex(ix, fields);
        }
        if (!spec.TextIndexFields.empty()) {
            index.SetTextIndex(spec.TextIndexFields, fields);
        }
        if (const auto& p = spec.TextIndexParameters) {
            TTextIndexParams params;
            params.StopWords = p->StopWords;
            params.Separators = p->Separators;
            params.WordChars = p->WordChars;
            index.WriteTextParams(params);
        }
        if (data.HasBlobFields()) {
            TEngineBlobFile blob(s);
            blob.CreateFile(blobPath, spec.Name, data.Header().BlobBlockSize, data.TableCipher(),
                            TFileLockMode::Exclusive, true);
            blob.CloseFile();
        }
        index.CloseFile();
        data.CloseFile();
    } catch (...) {
        fresh.Remove(); // do not leave half a table behind
        throw;
    }
    // An overwritten table's files go (a BLOB file too when the new table has none); nothing is kept.
    TTableSwitchOptions options;
    options.SuppressBackups = true;
    options.PassOverMissingNewFiles = true;
    fresh.SwitchInto(spec.Name, options);
}

} // namespace crvnt

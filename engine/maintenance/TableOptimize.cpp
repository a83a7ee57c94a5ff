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
#include "engine/maintenance/TableOptimize.h"

#include "engine/index/FullText.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexPage.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/ParallelFor.h"
#include "engine/maintenance/TableRepair.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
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

// The source records by physical number as the walk in index order asks for them, read past the data
// file object's cache: a window of consecutive records read in one transfer serves a walk that goes
// on in file order (the usual case for the primary index); a record away from the window is read on
// its own, and reading on from it fills the window again.
class TRecordWindow {
public:
    TRecordWindow(const std::string& path, const std::string& tableName, const TEngineCipher* cipher,
                  uint64_t headerSize, uint32_t length, int32_t physical)
        : Cipher(cipher), HeaderSize(headerSize), Length(length), Physical(physical),
          Batch(std::max<int32_t>(1, static_cast<int32_t>((1u << 20) / length))), Table(tableName) {
        File.Open(path, tableName, true, TFileLockMode::None);
    }

    const uint8_t* Get(int32_t n) {
        if (n < 1 || n > Physical) {
            throw EEngineError::Table(ERR_DATA_BUFFERS_CORRUPT, Table);
        }
        if (n < First || n >= First + Count) {
            const bool onwards = n >= First + Count && n <= First + Count + 8;
            Count = onwards ? std::min(Batch, Physical - n + 1) : 1;
            First = n;
            Window.resize(static_cast<size_t>(Count) * Length);
            File.ReadDirect(HeaderSize + static_cast<uint64_t>(n - 1) * Length, Window.data(), Window.size());
            if (Cipher != nullptr) {
                for (int32_t i = 0; i < Count; ++i) {
                    Cipher->Decrypt(Window.data() + static_cast<size_t>(i) * Length, Length);
                }
            }
        }
        return Window.data() + static_cast<size_t>(n - First) * Length;
    }

private:
    TEngineFile File;
    const TEngineCipher* Cipher;
    const uint64_t HeaderSize;
    const uint32_t Length;
    const int32_t Physical;
    const int32_t Batch;
    const std::string Table;
    std::vector<uint8_t> Window;
    int32_t First = 0;
    int32_t Count = 0;
};

// The entries of an index tree in key order: from the root down the first children to the leftmost
// leaf, then along the leaves' sibling links, each page read straight from the file into one page
// object (the walk keeps no pages).
class TLeafWalk {
public:
    TLeafWalk(const std::string& path, const std::string& tableName, const TEngineCipher* cipher,
              const TPageFormat& format, int32_t pageCount, int32_t root)
        : Cipher(cipher), Format(format), PageCount(pageCount), Table(tableName), Raw(format.PageSize) {
        File.Open(path, tableName, true, TFileLockMode::None);
        Page = root;
        for (int depth = 0; Page != 0; ++depth) {
            Load(Page);
            if (Leaf.IsLeaf()) {
                break;
            }
            if (depth > 64 || Leaf.Count() == 0) {
                Corrupt();
            }
            Page = Leaf.Ref(0);
        }
    }

    // The record number of the next entry; false at the end.
    bool Next(int32_t& recordNumber) {
        while (Page != 0 && Entry >= Leaf.Count()) {
            Page = Leaf.RightNumber;
            Entry = 0;
            if (Page != 0) {
                Load(Page);
                if (!Leaf.IsLeaf()) {
                    Corrupt();
                }
            }
        }
        if (Page == 0) {
            return false;
        }
        recordNumber = Leaf.Ref(Entry++);
        return true;
    }

private:
    [[noreturn]] void Corrupt() const { throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Table); }
    void Load(int32_t number) {
        if (number < 1 || number > PageCount || ++Loaded > PageCount) {
            Corrupt(); // outside the file, or a chain that comes back on itself
        }
        File.ReadDirect(IndexPagesOffset + static_cast<uint64_t>(number - 1) * Format.PageSize, Raw.data(),
                        Raw.size());
        if (Cipher != nullptr) {
            Cipher->Decrypt(Raw.data(), Raw.size());
        }
        if (!Leaf.Decode(number, Raw.data(), Format)) {
            Corrupt();
        }
    }

    TEngineFile File;
    const TEngineCipher* Cipher;
    const TPageFormat Format;
    const int32_t PageCount;
    const std::string Table;
    std::vector<uint8_t> Raw;
    TIndexPage Leaf;
    int32_t Page = 0;
    size_t Entry = 0;
    int32_t Loaded = 0;
};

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
    int32_t CopyRecords();
    void CloseTemporaryTable();
    void SwitchFiles();

    TEngineCursor& Source;
    const std::string IndexName;
    const bool SuppressBackups;
    TStepProgress Progress;
    std::string TempName;
    // The new table's files, open (exclusively) from their creation to the end of the copy. Records are
    // written past the data file object, in large transfers through Records; the object keeps the
    // header and makes the checksums.
    std::unique_ptr<TEngineDataFile> Data;
    std::unique_ptr<TEngineIndexFile> Index;
    std::unique_ptr<TEngineBlobFile> Blob;
    TEngineFile Records;
};

int32_t TTableOptimizeRun::Execute() {
    Source.Open(TCursorOpenMode::Normal);
    int32_t copied = 0;
    try {
        if (Source.ReadOnly()) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, Source.TableName());
        }
        Source.SelectIndex(IndexName);
        Progress.Begin({}, false);
        CreateTemporaryTable();
        copied = CopyRecords();
        TEngineDataHeader& h = Data->MutableHeader();
        h.LastAutoIncID = Source.DataFile().Header().LastAutoIncID;
        h.LastRecordID = Source.DataFile().Header().LastRecordID;
        Data->MarkHeaderDirty();
        CloseTemporaryTable();
        Source.Close();
    } catch (...) {
        // The source stays as it was; the temporary table is closed but its files are left.
        try {
            CloseTemporaryTable();
        } catch (...) {
            // The first error is the one to report.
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
    const TTableDefinition spec = Source.Structure(); // table-wide values and the password in use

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

    const std::string dataPath = db.TableFilePath(TempName, settings.TableDataExtension);
    Data = std::make_unique<TEngineDataFile>(settings);
    Data->CreateFile(dataPath, TempName, srcData.FieldDefinitions(), options);
    const auto& fields = Data->FieldDefinitions();
    Records.Open(dataPath, TempName, false, TFileLockMode::None);

    Index = std::make_unique<TEngineIndexFile>(settings);
    Index->CreateDefaultFile(db.TableFilePath(TempName, settings.TableIndexExtension), TempName,
                             TFileLockMode::Exclusive, static_cast<uint32_t>(h.IndexPageSize),
                             Data->TableCipher(), fields, Data->RecordLength());
    const int count = srcIndex.IndexCount();
    Index->Header().IndexCount = static_cast<uint8_t>(count);
    for (int slot = 0; slot <= count; ++slot) {
        Index->SetDefinition(slot, srcIndex.Definition(slot));
    }
    Index->SetDefinition(TextIndexSlot, srcIndex.Definition(TextIndexSlot));
    Index->MarkHeaderDirty();
    if (srcIndex.DataRootPage(TextIndexSlot) != 0) {
        Index->WriteTextParams(srcIndex.ReadTextParams());
    }

    const std::string blobPath = db.TableFilePath(TempName, settings.TableBlobExtension);
    if (Data->HasBlobFields()) {
        Blob = std::make_unique<TEngineBlobFile>(settings);
        Blob->CreateFile(blobPath, TempName, h.BlobBlockSize, Data->TableCipher(), TFileLockMode::Exclusive,
                         true);
    } else {
        ::unlink(blobPath.c_str()); // one left by an earlier table of this name
    }
}

// Closes the new table's files (writing what their objects hold: trees, headers, BLOB blocks).
void TTableOptimizeRun::CloseTemporaryTable() {
    std::exception_ptr failure;
    auto close = [&](auto&& f) {
        try {
            f();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    close([&] { Records.Close(); });
    if (Blob) {
        close([&] { Blob->CloseFile(); });
    }
    if (Index) {
        close([&] { Index->CloseFile(); });
    }
    if (Data) {
        close([&] { Data->CloseFile(); });
    }
    Blob.reset();
    Index.reset();
    Data.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Step 4: the walk in the selected index order; returns the number of records copied. Each record
// is appended as the record operations append with the source's record ID kept: BLOBs
// written with new signatures, checksum made, the record written into the next slot of the new file,
// its keys inserted into every index and its words into the full-text index. The values are copied
// as they are: the new table's checks on values would only refuse records the source holds.
//
// The records go in batches of about a megabyte, in two streams that overlap: a helper thread reads
// the next batch in index order, makes the checksums (on a few threads; they cover neither BLOB
// references nor the record prefix), copies the BLOBs and writes the batch to the data file in one
// transfer, while the caller's thread inserts the keys of the batch before it and reports progress.
// The data, BLOB and source files belong to the helper, the index file to the caller's thread.
int32_t TTableOptimizeRun::CopyRecords() {
    TEngineDataFile& src = Source.DataFile();
    TEngineIndexFile& srcIndex = Source.IndexFile();
    TEngineBlobFile* srcBlob = Source.BlobFile();
    TEngineDataFile& dst = *Data;
    const auto& fields = dst.FieldDefinitions();
    const uint32_t length = dst.RecordLength();
    const int64_t total = src.Header().RecordCount;
    const int slot = Source.IndexSlot();

    std::vector<const TEngineFieldDefinition*> blobFields;
    for (const auto& f : fields) {
        if (f.IsBlob()) {
            blobFields.push_back(&f);
        }
    }
    std::vector<const TEngineFieldDefinition*> textFields;
    const TEngineIndexDefinition& text = Index->Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        const TEngineFieldDefinition* f = FindKeyField(fields, text.KeyFields[static_cast<size_t>(k)]);
        if (f != nullptr && (f->IsString() || f->IsMemo())) {
            textFields.push_back(f);
        }
    }
    const TTextIndexParams params = textFields.empty() ? TTextIndexParams{} : Index->ReadTextParams();
    const int indexCount = Index->IndexCount();
    for (int s = 0; s <= indexCount; ++s) {
        Index->KeyLayout(s); // made here, on the caller's thread, before the helper starts
    }

    TLeafWalk walk(Source.IndexFilePath(), Source.TableName(), src.TableCipher(), srcIndex.FormatOf(slot),
                   srcIndex.PageCount(), srcIndex.RootPage(slot));
    TRecordWindow records(Source.DataFilePath(), Source.TableName(), src.TableCipher(), src.HeaderSize(),
                          src.RecordLength(), src.PhysicalRecordCount());
    const int32_t batchSize = std::max<int32_t>(1, static_cast<int32_t>((1u << 20) / length));
    const TEngineCipher* cipher = dst.TableCipher();

    struct TBatch {
        std::vector<uint8_t> Records;   // as written, in clear
        std::vector<uint8_t> Sealed;    // the encrypted copy written (encrypted tables)
        std::vector<std::string> Memos; // per record and text field: the memo's text
        int32_t Count = 0;
        bool More = true;
    };
    TBatch batches[2];
    int32_t prepared = 0;
    // The helper's part for one batch.
    auto prepare = [&](TBatch& b) {
        b.Records.resize(static_cast<size_t>(batchSize) * length);
        b.Memos.assign(textFields.empty() ? 0 : static_cast<size_t>(batchSize) * textFields.size(), {});
        b.Count = 0;
        b.More = true;
        for (int32_t n = 0; b.Count < batchSize && (b.More = walk.Next(n));) {
            const uint8_t* from = records.Get(n);
            if (from[RecordStatusOffset] != RecordActive) {
                throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT,
                                          Source.TableName()); // a key of a free slot
            }
            uint8_t* rec = b.Records.data() + static_cast<size_t>(b.Count++) * length;
            std::memcpy(rec, from, length);
            rec[RecordStatusOffset] = RecordActive;
            PutLE<int32_t>(rec + RecordNextFreeOffset, 0);
        }
        ParallelFor(b.Count, [&](int32_t i) {
            dst.StoreChecksum(b.Records.data() + static_cast<size_t>(i) * length);
        });
        for (int32_t i = 0; i < b.Count && !blobFields.empty(); ++i) {
            uint8_t* rec = b.Records.data() + static_cast<size_t>(i) * length;
            for (const TEngineFieldDefinition* f : blobFields) {
                // The reference in the copy is still the source's.
                TBlobReference ref{};
                bool hasValue = false;
                if (srcBlob != nullptr && Blob && !IsFieldNull(*f, rec)) {
                    const std::vector<uint8_t> bytes = srcBlob->ReadFieldBlob(*f, rec);
                    if (!bytes.empty()) {
                        ref = Blob->WriteBlob(TBlobReference{}, dst.NextBlobSignature(), bytes.data(),
                                              bytes.size(), f->Compression);
                        hasValue = true;
                        const auto it = std::find(textFields.begin(), textFields.end(), f);
                        if (it != textFields.end()) {
                            b.Memos[static_cast<size_t>(i) * textFields.size() +
                                    static_cast<size_t>(it - textFields.begin())]
                                .assign(bytes.begin(), bytes.end());
                        }
                    }
                }
                SetFieldBlobRef(*f, rec, ref);
                SetFieldNullFlag(*f, rec, hasValue);
            }
        }
        const uint8_t* out = b.Records.data();
        if (cipher != nullptr) {
            b.Sealed.assign(b.Records.begin(), b.Records.begin() + static_cast<ptrdiff_t>(b.Count) * length);
            ParallelFor(b.Count, [&](int32_t i) {
                cipher->Encrypt(b.Sealed.data() + static_cast<size_t>(i) * length, length);
            });
            out = b.Sealed.data();
        }
        if (b.Count > 0) {
            Records.WriteDirect(dst.HeaderSize() + static_cast<uint64_t>(prepared) * length, out,
                                static_cast<size_t>(b.Count) * length);
        }
        prepared += b.Count;
    };

    std::vector<uint8_t> key;
    int32_t k = 0;
    int current = 0;
    std::future<void> ready = std::async(std::launch::async, prepare, std::ref(batches[0]));
    for (;;) {
        ready.get();
        TBatch& b = batches[current];
        const bool more = b.More;
        if (more) {
            ready = std::async(std::launch::async, prepare, std::ref(batches[1 - current]));
        }
        // Index by index: each tree gets its keys in record order, and stays in the processor's
        // caches while it does.
        for (int s = 0; s <= indexCount; ++s) {
            const TKeyLayout& layout = Index->KeyLayout(s);
            key.resize(layout.KeySize);
            for (int32_t i = 0; i < b.Count; ++i) {
                layout.BuildKey(b.Records.data() + static_cast<size_t>(i) * length, length, key.data());
                Index->InsertKey(s, key.data(), k + i + 1);
            }
        }
        for (int32_t i = 0; i < b.Count; ++i) {
            const uint8_t* rec = b.Records.data() + static_cast<size_t>(i) * length;
            const int32_t recNo = k + i + 1;
            if (!textFields.empty()) {
                const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
                for (size_t t = 0; t < textFields.size(); ++t) {
                    const TEngineFieldDefinition* f = textFields[t];
                    const std::string value = f->IsString()
                                                  ? GetFieldString(*f, rec)
                                                  : b.Memos[static_cast<size_t>(i) * textFields.size() + t];
                    for (const auto& word : TextKeysOf(f->FieldNum, value, id, params)) {
                        Index->InsertKey(TextIndexSlot, word.data(), recNo);
                    }
                }
            }
            if (total > 0) {
                Progress.Report(static_cast<int>(std::min<int64_t>(int64_t{recNo} * 100 / total, 100)));
            }
        }
        k += b.Count;
        if (!more) {
            break;
        }
        current = 1 - current;
    }
    // An index that does not lead to every record (an index file replaced when the table was opened,
    // or one damaged since it was last verified) would leave records behind: the source stays.
    if (Source.IndexFileReplaced() || k != total) {
        throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Source.TableName());
    }
    TEngineDataHeader& h = dst.MutableHeader();
    h.RecordCount = k;
    h.NextEndingRecord = k + 1;
    dst.MarkHeaderDirty();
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
    RequireMaintenanceAccess(true);
    TTableOptimizeRun run(*this, optimizeIndexName, suppressBackups, sendProgress);
    return run.Execute();
}

} // namespace crvnt

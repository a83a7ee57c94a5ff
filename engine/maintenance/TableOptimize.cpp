// Optimize of a table (see TableOptimize.h).
#include "engine/maintenance/TableOptimize.h"

#include "engine/index/FullText.h"
#include "engine/index/IndexBuild.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexPage.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/ParallelFor.h"
#include "engine/io/TaskLane.h"
#include "engine/maintenance/BlobCopy.h"
#include "engine/maintenance/TableRepair.h"
#include "engine/maintenance/TableRewrite.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <unistd.h>

namespace crvnt {

namespace {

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
        if (!ReadIndexPageDirect(File, Cipher, number, Format, Raw, Leaf)) {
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

// One batch of records on its way into the new table.
struct TCopyBatch {
    std::vector<uint8_t> Records;     // as written, in clear
    std::vector<uint8_t> Sealed;      // the encrypted copy written (encrypted tables)
    std::vector<std::string> Memos;   // per record and text field: the memo's text
    std::vector<TBlobCopyItem> Blobs; // its BLOBs, their buffers kept for the batch after next
    int32_t Count = 0;
    bool More = true;
};

// The copy of the active records from the source into the new table in the selected index order.
// Each record is appended as the record operations append with the source's record ID kept: BLOBs
// written with new signatures, checksum made, the record written into the next slot of the new file,
// its keys inserted into every index and its words into the full-text index. The values are copied
// as they are: the new table's checks on values would only refuse records the source holds.
//
// The records go in batches of about a megabyte, in three stages that overlap, each on a thread of
// its own: the reader reads a batch in index order with the stored bytes of its BLOBs (ReadBatch);
// the writer makes the checksums of the batch before it (on a few threads; they cover neither BLOB
// references nor the record prefix) beside copying its BLOBs, and writes it to the data file in one
// transfer (WriteBatch); the caller's thread inserts the keys of the batch before that one and
// reports progress. The source files belong to the reader (the writer has a BLOB reader of its own for
// values beyond what is read ahead), the data and BLOB files to the writer, the index file to the
// caller's thread.
class TRecordCopy {
public:
    // records writes the new data file past its object (which keeps the header); blob is null when
    // the new table has no BLOB file.
    TRecordCopy(TEngineCursor& source, TEngineDataFile& data, TEngineIndexFile& index, TEngineBlobFile* blob,
                TEngineFile& records, TStepProgress& progress);

    // The number of records copied.
    int32_t Run();

private:
    // The reader's part for one batch.
    void ReadBatch(TCopyBatch& b);
    void PickBlobs(TCopyBatch& b);
    // The writer's part for one batch.
    void WriteBatch(TCopyBatch& b);
    void CopyBlobs(TCopyBatch& b);
    void WriteRecords(TCopyBatch& b);
    // The caller's part for one batch, whose first record is number first + 1: in bulk while the
    // build can take the records (BuildBatch), else from record from on one key at a time.
    void BuildBatch(const TCopyBatch& b, int32_t first);
    void InsertKeys(const TCopyBatch& b, int32_t first, int32_t from);
    std::vector<std::vector<uint8_t>> Words(const TCopyBatch& b, int32_t i) const;
    void Report(int32_t recNo);

    uint8_t* RecordOf(TCopyBatch& b, int32_t i) const {
        return b.Records.data() + static_cast<size_t>(i) * Length;
    }
    const uint8_t* RecordOf(const TCopyBatch& b, int32_t i) const {
        return b.Records.data() + static_cast<size_t>(i) * Length;
    }

    TEngineCursor& Source;
    TEngineBlobFile* SourceBlob;
    TEngineDataFile& Dst;
    TEngineIndexFile& Index;
    TEngineBlobFile* Blob;
    TEngineFile& Records;
    TStepProgress& Progress;
    const uint32_t Length;
    const int64_t Total;
    const int IndexCount;
    const int32_t BatchSize;
    const TEngineCipher* const Cipher;
    std::vector<const TEngineFieldDefinition*> BlobFields;
    std::vector<const TEngineFieldDefinition*> TextFields;
    TTextIndexParams Params;
    std::vector<uint8_t> Key;
    std::optional<TLeafWalk> Walk;
    std::optional<TRecordWindow> Window;
    std::optional<TBlobChainReader> AheadReader; // the reader's, when both tables have BLOB files
    std::optional<TBlobChainReader> BlobReader;  // the writer's (values not read ahead)
    std::optional<TBlobCopy> BlobCopier;         // its buffers serve every batch
    TTaskLane Checksums;                         // a batch's checksums, beside its BLOB copy
    int32_t Written = 0;                         // records written by the writer so far
    std::unique_ptr<TIndexBuild> Build;
};

TRecordCopy::TRecordCopy(TEngineCursor& source, TEngineDataFile& data, TEngineIndexFile& index,
                         TEngineBlobFile* blob, TEngineFile& records, TStepProgress& progress)
    : Source(source), SourceBlob(source.BlobFile()), Dst(data), Index(index), Blob(blob), Records(records),
      Progress(progress), Length(data.RecordLength()), Total(source.DataFile().Header().RecordCount),
      IndexCount(index.IndexCount()),
      BatchSize(std::max<int32_t>(1, static_cast<int32_t>((1u << 20) / data.RecordLength()))),
      Cipher(data.TableCipher()) {
    const auto& fields = Dst.FieldDefinitions();
    for (const auto& f : fields) {
        if (f.IsBlob()) {
            BlobFields.push_back(&f);
        }
    }
    const TEngineIndexDefinition& text = Index.Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        const TEngineFieldDefinition* f = FindKeyField(fields, text.KeyFields[static_cast<size_t>(k)]);
        if (f != nullptr && (f->IsString() || f->IsMemo())) {
            TextFields.push_back(f);
        }
    }
    Params = TextFields.empty() ? TTextIndexParams{} : Index.ReadTextParams();
    for (int s = 0; s <= IndexCount; ++s) {
        Index.KeyLayout(s); // made here, on the caller's thread, before the helper starts
    }

    TEngineDataFile& src = Source.DataFile();
    TEngineIndexFile& srcIndex = Source.IndexFile();
    const int slot = Source.IndexSlot();
    Walk.emplace(Source.IndexFilePath(), Source.TableName(), src.TableCipher(), srcIndex.FormatOf(slot),
                 srcIndex.PageCount(), srcIndex.RootPage(slot));
    Window.emplace(Source.DataFilePath(), Source.TableName(), src.TableCipher(), src.HeaderSize(),
                   src.RecordLength(), src.PhysicalRecordCount());
    if (SourceBlob != nullptr && Blob != nullptr) {
        for (auto* reader : {&AheadReader, &BlobReader}) {
            reader->emplace(Source.BlobFilePath(), SourceBlob->TableName(), src.TableCipher(),
                            SourceBlob->BlockSize(), SourceBlob->PhysicalBlockCount());
        }
    }
    if (TIndexBuild::CanBuild(Index, !TextFields.empty())) {
        Build = std::make_unique<TIndexBuild>(Index, Length, !TextFields.empty());
    }
}

int32_t TRecordCopy::Run() {
    // Batch k is read while batch k - 1 is written and batch k - 2 indexed, each in batches[k % 3].
    TCopyBatch batches[3];
    auto at = [&](int32_t k) -> TCopyBatch& { return batches[k % 3]; };
    int32_t first = 0; // records before the batch being indexed
    auto index = [&](const TCopyBatch& b) {
        if (Build) {
            BuildBatch(b, first);
        } else {
            InsertKeys(b, first, 0);
        }
        first += b.Count;
    };
    // Declared after the batches, so that they have ended before the batches go. Their threads start
    // with their first task: a table of one batch is copied on this thread alone.
    TTaskLane reader;
    TTaskLane writer;
    std::future<void> read;
    std::future<void> written;
    ReadBatch(at(0));
    for (int32_t k = 0;; ++k) {
        if (k > 0) {
            read.get();
        }
        const bool more = at(k).More;
        if (k == 0 && !more) {
            WriteBatch(at(0));
            index(at(0));
            break;
        }
        // Batch k read: its write starts, and the next batch's read.
        written = writer.Post([this, &b = at(k)] { WriteBatch(b); });
        if (more) {
            read = reader.Post([this, &b = at(k + 1)] { ReadBatch(b); });
        }
        // Meanwhile the batch before it is indexed.
        if (k > 0) {
            index(at(k - 1));
        }
        written.get();
        if (!more) {
            index(at(k));
            break;
        }
    }
    if (Build) {
        Build->Finish();
        Build.reset();
    }
    // An index that does not lead to every record (an index file replaced when the table was opened,
    // or one damaged since it was last verified) would leave records behind: the source stays.
    if (Source.IndexFileReplaced() || first != Total) {
        throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Source.TableName());
    }
    TEngineDataHeader& h = Dst.MutableHeader();
    h.RecordCount = first;
    h.NextEndingRecord = first + 1;
    Dst.MarkHeaderDirty();
    return first;
}

// The next records of the walk, as active records that are nobody's free-list link, with the stored
// bytes of their BLOBs read ahead.
void TRecordCopy::ReadBatch(TCopyBatch& b) {
    b.Records.resize(static_cast<size_t>(BatchSize) * Length);
    b.Memos.assign(TextFields.empty() ? 0 : static_cast<size_t>(BatchSize) * TextFields.size(), {});
    b.Count = 0;
    b.More = true;
    for (int32_t n = 0; b.Count < BatchSize && (b.More = Walk->Next(n));) {
        const uint8_t* from = Window->Get(n);
        if (from[RecordStatusOffset] != RecordActive) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT,
                                      Source.TableName()); // a key of a free slot
        }
        uint8_t* rec = RecordOf(b, b.Count++);
        std::memcpy(rec, from, Length);
        rec[RecordStatusOffset] = RecordActive;
        PutLE<int32_t>(rec + RecordNextFreeOffset, 0);
    }
    PickBlobs(b);
    if (AheadReader && !b.Blobs.empty()) {
        ReadBlobsAhead(*AheadReader, b.Blobs);
    }
}

// The BLOBs of the batch that are copied (b.Blobs, whose items and buffers are reused); the
// references of the others emptied.
void TRecordCopy::PickBlobs(TCopyBatch& b) {
    std::vector<TBlobCopyItem>& items = b.Blobs;
    size_t count = 0;
    for (int32_t i = 0; i < b.Count && !BlobFields.empty(); ++i) {
        uint8_t* rec = RecordOf(b, i);
        for (const TEngineFieldDefinition* f : BlobFields) {
            // The reference in the copy is still the source's.
            if (AheadReader && !IsFieldNull(*f, rec)) {
                if (count == items.size()) {
                    items.emplace_back();
                }
                items[count++].Reuse(i, f, GetFieldBlobRef(*f, rec));
            } else {
                SetFieldBlobRef(*f, rec, TBlobReference{});
                SetFieldNullFlag(*f, rec, false);
            }
        }
    }
    items.resize(count);
}

// The batch's checksums made on the workers while this thread copies its BLOBs (the checksums cover
// neither the BLOB references nor the record prefix, and the BLOB copy changes nothing else of a
// record), then the batch into the next slots of the new data file.
void TRecordCopy::WriteBatch(TCopyBatch& b) {
    std::future<void> sums =
        Checksums.Post([&] { ParallelFor(b.Count, [&](int32_t i) { Dst.StoreChecksum(RecordOf(b, i)); }); });
    try {
        CopyBlobs(b);
    } catch (...) {
        sums.wait();
        throw;
    }
    sums.get();
    WriteRecords(b);
}

// Each BLOB of the batch read whole from the source (unless read ahead) and written into the new
// BLOB file, in bulk (BlobCopy.h); a memo that the full-text index covers keeps its text for the
// words.
void TRecordCopy::CopyBlobs(TCopyBatch& b) {
    std::vector<TBlobCopyItem>& items = b.Blobs;
    if (items.empty()) {
        return;
    }
    auto done = [&](TBlobCopyItem& item, const TBlobReference& ref) {
        uint8_t* rec = RecordOf(b, item.Record);
        SetFieldBlobRef(*item.Field, rec, ref);
        SetFieldNullFlag(*item.Field, rec, ref.FirstBlock != 0);
        const auto it = std::find(TextFields.begin(), TextFields.end(), item.Field);
        if (ref.FirstBlock != 0 && it != TextFields.end()) {
            b.Memos[static_cast<size_t>(item.Record) * TextFields.size() +
                    static_cast<size_t>(it - TextFields.begin())]
                .assign(item.Value.begin(), item.Value.end());
        }
        item.Release();
    };
    if (!BlobCopier) {
        BlobCopier.emplace(*BlobReader, *Blob);
    }
    BlobCopier->Run(
        items, [&] { return Dst.NextBlobSignature(); }, done);
}

// The batch into the next slots of the new data file in one transfer (encrypted first, when the
// table is).
void TRecordCopy::WriteRecords(TCopyBatch& b) {
    const uint8_t* out = b.Records.data();
    if (Cipher != nullptr) {
        b.Sealed.assign(b.Records.begin(), b.Records.begin() + static_cast<ptrdiff_t>(b.Count) * Length);
        ParallelFor(b.Count, [&](int32_t i) {
            Cipher->Encrypt(b.Sealed.data() + static_cast<size_t>(i) * Length, Length);
        });
        out = b.Sealed.data();
    }
    if (b.Count > 0) {
        Records.WriteDirect(Dst.HeaderSize() + static_cast<uint64_t>(Written) * Length, out,
                            static_cast<size_t>(b.Count) * Length);
    }
    Written += b.Count;
}

// The batch through the bulk build: a record that collides on a unique key fails the copy as its
// insert would; one the build cannot take ends the build, and it and the rest of the batch go one key
// at a time.
void TRecordCopy::BuildBatch(const TCopyBatch& b, int32_t first) {
    for (int32_t i = 0; i < b.Count; ++i) {
        Build->Add(first + i + 1, RecordOf(b, i));
    }
    Build->Prepare();
    for (int32_t i = 0; i < b.Count; ++i) {
        const int slot = Build->Collision(i);
        if (slot >= 0) {
            throw EEngineError::Index(ERR_KEY_VIOLATION, Index.IndexDisplayName(slot), Index.TableName());
        }
        if (!Build->Accept(i, Words(b, i))) {
            Build->Insert(i);
            Build->Finish();
            Build.reset();
            InsertKeys(b, first, i);
            return;
        }
        Report(first + i + 1);
    }
    Build->Insert();
}

// Records from on, each as appending it inserts its keys: into every index in slot order, then its
// words into the full-text index.
void TRecordCopy::InsertKeys(const TCopyBatch& b, int32_t first, int32_t from) {
    for (int32_t i = from; i < b.Count; ++i) {
        const uint8_t* rec = RecordOf(b, i);
        const int32_t recNo = first + i + 1;
        for (int s = 0; s <= IndexCount; ++s) {
            const TKeyLayout& layout = Index.KeyLayout(s);
            Key.resize(layout.KeySize);
            layout.BuildKey(rec, Length, Key.data());
            Index.InsertKey(s, Key.data(), recNo);
        }
        for (const auto& word : Words(b, i)) {
            Index.InsertKey(TextIndexSlot, word.data(), recNo);
        }
        Report(recNo);
    }
}

// The full-text keys of record i of the batch.
std::vector<std::vector<uint8_t>> TRecordCopy::Words(const TCopyBatch& b, int32_t i) const {
    std::vector<std::vector<uint8_t>> words;
    if (TextFields.empty()) {
        return words;
    }
    const uint8_t* rec = RecordOf(b, i);
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    for (size_t t = 0; t < TextFields.size(); ++t) {
        const TEngineFieldDefinition* f = TextFields[t];
        const std::string value = f->IsString() ? GetFieldWordText(*f, rec)
                                                : b.Memos[static_cast<size_t>(i) * TextFields.size() + t];
        auto keys = TextKeysOf(f->FieldNum, value, id, Params);
        words.insert(words.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    }
    return words;
}

void TRecordCopy::Report(int32_t recNo) {
    if (Total > 0) {
        Progress.Report(static_cast<int>(std::min<int64_t>(int64_t{recNo} * 100 / Total, 100)));
    }
}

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
    void CloseTemporaryTable();

    TEngineCursor& Source;
    const std::string IndexName;
    const bool SuppressBackups;
    TStepProgress Progress;
    std::optional<TRewriteTable> NewTable;
    // The new table's files, open (exclusively) from their creation to the end of the copy. Records are
    // written past the data file object, in large transfers through Records; the object keeps the
    // header and makes the checksums.
    std::unique_ptr<TEngineDataFile> Data;
    std::unique_ptr<TEngineIndexFile> Index;
    std::unique_ptr<TEngineBlobFile> Blob;
    TEngineFile Records;
};

// The steps: (1) open the source exclusively and select the index (10022 when the name is none of the
// table's); (2) create the temporary table with everything the source's files describe
// (CreateTemporaryTable); (3) copy the records in index order (TRecordCopy); (4) give the new table
// the source's record-ID and auto-increment counters and close both; (5) switch the files: the old
// ones become backups or go, the new ones take the table's name (TRewriteTable::SwitchInto); (6)
// progress closes on 100. Returns the number of records copied plus one.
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
        copied = TRecordCopy(Source, *Data, *Index, Blob.get(), Records, Progress).Run();
        TEngineDataHeader& h = Data->MutableHeader();
        h.LastAutoIncID = Source.DataFile().Header().LastAutoIncID;
        h.LastRecordID = Source.DataFile().Header().LastRecordID;
        Data->MarkHeaderDirty();
        CloseTemporaryTable();
        Source.Close();
    } catch (...) {
        // The source stays as it was; the temporary table is closed but its files are left. The first
        // error is the one to report.
        TCloseSteps quietly;
        quietly.Run([&] { CloseTemporaryTable(); });
        quietly.Run([&] { Source.Close(); });
        throw;
    }
    TTableSwitchOptions options;
    options.SuppressBackups = SuppressBackups;
    options.BlobFileOnlyWithNewOne = true;
    NewTable->SwitchInto(Source.TableName(), options);
    if (Progress.LastReported() != 100) {
        Progress.Force(100);
    }
    return copied + 1;
}

// The new table's files, made from the source's definitions as they are stored: the field
// definitions (numbers, types, sizes, defaults, limits, compression levels, hidden flags), the index
// definitions of every slot, the full-text parameters, and the header values (locale, user versions,
// description, password and encryption, index page size, BLOB block size, LastAutoIncID).
void TTableOptimizeRun::CreateTemporaryTable() {
    const TEngineSettings& settings = Source.Settings();
    NewTable.emplace(Source.Database(), Source.TableName());
    const TEngineDataFile& srcData = Source.DataFile();
    TEngineIndexFile& srcIndex = Source.IndexFile();
    const TEngineDataHeader& h = srcData.Header();
    const TTableDefinition spec = Source.Structure(); // table-wide values and the password in use

    Data = std::make_unique<TEngineDataFile>(settings);
    NewTable->CreateDataFile(*Data, srcData.FieldDefinitions(),
                             TRewriteTable::DataFileOptions(h, spec.Password));
    Records.Open(NewTable->FilePath(settings.TableDataExtension), NewTable->Name(), false,
                 TFileLockMode::None);

    Index = std::make_unique<TEngineIndexFile>(settings);
    NewTable->CreateIndexFile(*Index, *Data, static_cast<uint32_t>(h.IndexPageSize));
    const int count = srcIndex.IndexCount();
    Index->Header().IndexCount = static_cast<uint8_t>(count);
    for (int slot = 0; slot <= count; ++slot) {
        Index->SetDefinition(slot, srcIndex.Definition(slot));
    }
    Index->SetDefinition(TextIndexSlot, srcIndex.Definition(TextIndexSlot));
    Index->MarkHeaderDirty();
    TRewriteTable::CopyTextIndexParams(srcIndex, *Index);

    if (Data->HasBlobFields()) {
        Blob = std::make_unique<TEngineBlobFile>(settings);
        NewTable->CreateBlobFile(*Blob, h.BlobBlockSize, Data->TableCipher());
    } else {
        // One left by an earlier table of this name.
        ::unlink(NewTable->FilePath(settings.TableBlobExtension).c_str());
    }
}

// Closes the new table's files (writing what their objects hold: trees, headers, BLOB blocks).
void TTableOptimizeRun::CloseTemporaryTable() {
    TCloseSteps steps;
    steps.Run([&] { Records.Close(); });
    if (Blob) {
        steps.Run([&] { Blob->CloseFile(); });
    }
    if (Index) {
        steps.Run([&] { Index->CloseFile(); });
    }
    if (Data) {
        steps.Run([&] { Data->CloseFile(); });
    }
    Blob.reset();
    Index.reset();
    Data.reset();
    steps.RethrowFirst();
}

} // namespace

int32_t TEngineCursor::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups,
                                     bool sendProgress) {
    RequireMaintenanceAccess(true);
    TTableOptimizeRun run(*this, optimizeIndexName, suppressBackups, sendProgress);
    return run.Execute();
}

} // namespace crvnt

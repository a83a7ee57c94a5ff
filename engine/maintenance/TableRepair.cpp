// Verify and repair of a whole table (see TableRepair.h for the run and its texts).
//
// Memory: the run keeps two sparse bitmaps (record IDs seen, BLOB blocks claimed by a chain), a few
// counters and, per index, a digest of the keys the records call for; records are read in batches in
// physical order and each is released before the next batch. Nothing else grows with the table.
//
// Index keys. Each active record must find its key in every index by a descent from the root (the
// key presence check). Rather than descend once per record and index, the scan adds every key the
// records call for (key bytes and physical record number) into an order-independent digest per
// index; at the end of the scan each tree gets the tree check (structure, first keys, counts) and a
// digest of its leaf entries, read once along the leaf level. A tree that passes its check holds its
// keys in order on its search paths, so the key presence check succeeds for every record exactly when
// the leaf entries hold the records' keys: with equal counts (the tree check), exactly when the two
// digests agree. A tree that fails its check is reported by the index structure step, as it would be
// after key presence checks that passed. The full-text index has no key counts: there the digest also
// catches keys of words no record holds, which a search would otherwise find.
#include "engine/maintenance/TableRepair.h"

#include "engine/index/FullText.h"
#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/ParallelFor.h"
#include "engine/io/SparseBitmap.h"
#include "engine/maintenance/HeaderRepair.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/record/RecordChecksum.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "platform/DateTimeFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <nettle/md5.h>
#include <thread>

namespace crvnt {

// ---- progress ----------------------------------------------------------------------------------------

TStepProgress::TStepProgress(int progressSteps, TSink sink) : Sink(std::move(sink)) {
    progressSteps = std::clamp(progressSteps, 0, 100);
    StepSize = progressSteps == 0 ? 100 : 100 / progressSteps;
}

void TStepProgress::Begin(const std::string& step, bool reportZero) {
    Step = step;
    Last = 0;
    Reported = false;
    if (reportZero) {
        Force(0);
    }
}

void TStepProgress::Report(int percent) {
    if (percent - Last >= StepSize) {
        Force(percent);
    }
}

void TStepProgress::Force(int percent) {
    Last = percent;
    Reported = true;
    if (Sink) {
        Sink(Step, percent);
    }
}

void TStepProgress::Close() {
    if (!Reported || Last != 100) {
        Force(100);
    }
}

namespace {

// ---- key digests -------------------------------------------------------------------------------------

inline uint64_t Rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

inline uint64_t Finish(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// An order-independent digest of a multiset of (key, record number) entries: two independent 64-bit
// hashes of each entry, summed, and the number of entries.
struct TKeyDigest {
    uint64_t A = 0;
    uint64_t B = 0;
    int64_t Count = 0;

    void Add(const uint8_t* key, size_t n, int32_t recordNumber) {
        uint64_t h1 = 0x9E3779B97F4A7C15ULL ^ n;
        uint64_t h2 = 0xC2B2AE3D27D4EB4FULL + n;
        auto mix = [&](uint64_t w) {
            h1 = Rotl(h1 ^ (w * 0x87C37B91114253D5ULL), 31) * 5 + 0x52DCE729;
            h2 = Rotl(h2 + (w * 0x4CF5AD432745937FULL), 33) * 0x9E3779B97F4A7C15ULL;
        };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, key + i, 8);
            mix(w);
        }
        if (i < n) {
            uint64_t w = 0;
            std::memcpy(&w, key + i, n - i);
            mix(w ^ 0x8000000000000000ULL);
        }
        const uint64_t r = static_cast<uint32_t>(recordNumber);
        A += Finish(h1 ^ (r * 0xD6E8FEB86659FD93ULL));
        B += Finish(h2 + r + 0x165667B19E3779F9ULL);
        ++Count;
    }
    bool operator==(const TKeyDigest&) const = default;
};

// The largest 32-bit integer is followed by 1.
int32_t NextCounterValue(int32_t v) {
    return (v == INT32_MAX || v < 0) ? 1 : v + 1;
}

std::string Num(int64_t v) {
    return std::to_string(v);
}

// Records in physical order, read past the data file object's cache in large transfers: a scan
// reads each record once, so caching them would only cost copies and memory. Reads see what the
// cache has written (the run flushes the data file before reading again what it may have changed).
class TRecordReader {
public:
    TRecordReader(const std::string& path, const std::string& tableName, const TEngineCipher* cipher)
        : Cipher(cipher) {
        File.Open(path, tableName, true, TFileLockMode::None);
    }

    // Reads count records from n (RecordLength bytes each at headerSize) into buffer, decrypted; an
    // active record gets its own number in the free-link field, as the data file object gives it.
    void Read(int32_t n, int32_t count, uint32_t length, uint64_t headerSize, uint8_t* buffer) {
        File.ReadDirect(headerSize + static_cast<uint64_t>(n - 1) * length, buffer,
                        static_cast<size_t>(count) * length);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* rec = buffer + static_cast<size_t>(i) * length;
            if (Cipher != nullptr) {
                Cipher->Decrypt(rec, length);
            }
            if (rec[RecordStatusOffset] == RecordActive) {
                PutLE<int32_t>(rec + RecordNextFreeOffset, n + i);
            }
        }
    }

    // Batches of about a megabyte.
    static int32_t BatchOf(uint32_t length) {
        return static_cast<int32_t>(std::max<uint32_t>(1, (1u << 20) / length));
    }

private:
    TEngineFile File;
    const TEngineCipher* Cipher;
};

// The headers of BLOB blocks, read past the BLOB file object's cache through a window of consecutive
// blocks: chains run mostly in file order, and the chain check needs the headers only. Repairs go
// through the file object; the window is dropped after each.
class TBlockHeaderReader {
public:
    TBlockHeaderReader(const std::string& path, const std::string& tableName, const TEngineCipher* cipher,
                       int32_t blockSize, int32_t blocks)
        : Cipher(cipher), BlockSize(static_cast<uint32_t>(blockSize)), Blocks(blocks),
          WindowBlocks(std::max<int32_t>(1, static_cast<int32_t>((256u * 1024u) / BlockSize))) {
        File.Open(path, tableName, true, TFileLockMode::None);
    }

    // The header of block n (1..blocks).
    TEngineBlockHeader Header(int32_t n) {
        if (n < First || n >= First + Count) {
            Count = std::min(WindowBlocks, Blocks - n + 1);
            Window.resize(static_cast<size_t>(Count) * BlockSize);
            File.ReadDirect(BlobHeaderSize + static_cast<uint64_t>(n - 1) * BlockSize, Window.data(),
                            Window.size());
            First = n;
        }
        const uint8_t* p = Window.data() + static_cast<size_t>(n - First) * BlockSize;
        if (Cipher == nullptr) {
            return TEngineBlockHeader::Decode(p);
        }
        uint8_t head[24]; // the 18 header bytes lie in the first three cipher blocks
        std::memcpy(head, p, sizeof head);
        Cipher->Decrypt(head, sizeof head);
        return TEngineBlockHeader::Decode(head);
    }
    void Invalidate() { Count = 0; }

private:
    TEngineFile File;
    const TEngineCipher* Cipher;
    const uint32_t BlockSize;
    const int32_t Blocks;
    const int32_t WindowBlocks;
    std::vector<uint8_t> Window;
    int32_t First = 0;
    int32_t Count = 0;
};

// The tree check of one index (the check as the index file's own TBTree::CheckTree makes
// it: pages present and not met twice, not empty, root only at the top, first keys equal to their
// parent entries, keys in order, sibling links along each level, leaves all at one depth, record
// numbers within the data file, subtree counts adding up), walking from the root but reading each
// page once straight from the file into a page object kept per tree level: a large index neither
// fills the page cache nor costs a buffer read per page. The leaf entries go into a digest on the way.
class TTreeWalk {
public:
    TTreeWalk(TEngineFile& file, const TEngineCipher* cipher, int32_t pageCount, const TKeyLayout& layout,
              const TPageFormat& format)
        : File(file), Cipher(cipher), PageCount(pageCount), Layout(layout), Format(format),
          Raw(format.PageSize) {}

    bool Check(int32_t root, int64_t expectedCount, int64_t physicalRecords, TKeyDigest& digest) {
        if (root == 0) {
            return expectedCount == 0;
        }
        Physical = physicalRecords;
        Digest = &digest;
        int64_t total = 0;
        if (!CheckPage(root, nullptr, expectedCount, 0, total)) {
            return false;
        }
        // The last page of every level ends its sibling chain.
        return std::all_of(LastRight.begin(), LastRight.end(), [](int32_t right) { return right == 0; });
    }

private:
    static constexpr size_t MaxDepth = 64;

    bool CheckPage(int32_t number, const uint8_t* expectedFirst, int64_t expectedCount, size_t depth,
                   int64_t& total) {
        if (depth > MaxDepth || number < 1 || number > PageCount ||
            Seen.TestAndSet(static_cast<uint32_t>(number))) {
            return false;
        }
        if (Levels.size() <= depth) {
            Levels.push_back(std::make_unique<TIndexPage>());
            LastOnLevel.push_back(0);
            LastRight.push_back(0);
        }
        TIndexPage& page = *Levels[depth];
        File.ReadDirect(IndexPagesOffset + static_cast<uint64_t>(number - 1) * Format.PageSize, Raw.data(),
                        Raw.size());
        if (Cipher != nullptr) {
            Cipher->Decrypt(Raw.data(), Raw.size());
        }
        if (!page.Decode(number, Raw.data(), Format)) {
            return false;
        }
        const size_t n = page.Count();
        if (n == 0 || page.IsRoot() != (depth == 0)) {
            return false;
        }
        if (expectedFirst != nullptr && std::memcmp(page.FirstKey(), expectedFirst, Format.KeySize) != 0) {
            return false;
        }
        for (size_t i = 1; i < n; ++i) {
            if (Layout.Compare(page.Key(i - 1), page.Key(i)) >= 0) {
                return false;
            }
        }
        if (page.LeftNumber != LastOnLevel[depth] ||
            (LastOnLevel[depth] != 0 && LastRight[depth] != number)) {
            return false;
        }
        LastOnLevel[depth] = number;
        LastRight[depth] = page.RightNumber;
        if (page.IsLeaf()) {
            if (LeafDepth == SIZE_MAX) {
                LeafDepth = depth;
            } else if (LeafDepth != depth) {
                return false;
            }
            for (size_t i = 0; i < n; ++i) {
                if (page.Ref(i) < 1 || page.Ref(i) > Physical) {
                    return false;
                }
                Digest->Add(page.Key(i), Format.KeySize, page.Ref(i));
            }
            total = static_cast<int64_t>(n);
            return !Format.Statistics || total == expectedCount;
        }
        // The children use the page objects of the levels below; this one stays as it is.
        int64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            int64_t childTotal = 0;
            if (!CheckPage(page.Ref(i), page.Key(i), page.SubtreeCount(i), depth + 1, childTotal)) {
                return false;
            }
            sum += Format.Statistics ? page.SubtreeCount(i) : childTotal;
        }
        total = sum;
        return !Format.Statistics || sum == expectedCount;
    }

    TEngineFile& File;
    const TEngineCipher* Cipher;
    const int32_t PageCount;
    const TKeyLayout& Layout;
    const TPageFormat Format;
    std::vector<uint8_t> Raw;
    std::vector<std::unique_ptr<TIndexPage>> Levels;
    std::vector<int32_t> LastOnLevel;
    std::vector<int32_t> LastRight;
    size_t LeafDepth = SIZE_MAX;
    TSparseBitmap Seen;
    int64_t Physical = 0;
    TKeyDigest* Digest = nullptr;
};

// Record checksums of a batch compared on a few threads (the caller's thread among them): the MD5
// of every record is the bulk of a scan's work. Only the comparison runs there; everything the run
// reports happens on the caller's thread, in record order.
void CompareChecksums(const TRecordChecksum& checksum, const uint8_t* records, int32_t count, uint32_t length,
                      std::vector<uint8_t>& matches) {
    matches.assign(static_cast<size_t>(count), 0);
    ParallelFor(count, [&](int32_t i) {
        matches[static_cast<size_t>(i)] =
            checksum.Matches(records + static_cast<size_t>(i) * length, length) ? 1 : 0;
    });
}

// ---- the run -------------------------------------------------------------------------------------------

class TTableRepairRun {
public:
    TTableRepairRun(TEngineCursor& cursor, const TRepairOptions& options)
        : Cursor(cursor), VerifyOnly(options.VerifyOnly), FixBlobSignatures(options.FixBlobSignatures),
          ForceRebuild(options.ForceIndexRebuild || options.RecoverDeletedRecords),
          Recover(options.RecoverDeletedRecords),
          Progress(cursor.Session().ProgressSteps, options.SendProgress && cursor.Events.Progress
                                                       ? cursor.Events.Progress
                                                       : TStepProgress::TSink{}) {
        if (options.SendLog && cursor.Events.Log) {
            LogSink = cursor.Events.Log;
        }
    }

    bool Execute();

private:
    void Log(const std::string& text) {
        if (LogSink) {
            LogSink(text);
        }
    }
    // A message in its verify form, or with the repair suffix.
    void Report(const std::string& text, const char* repairSuffix = ", error fixed") {
        Log(VerifyOnly ? text : text + repairSuffix);
    }
    std::string RecordTail(int32_t n, int32_t id) const {
        return Num(n) + " (logical record ID of " + Num(id) + ")";
    }

    void HeaderStep();
    void ScanRecords();
    void HandleRecord(int32_t n, uint8_t* rec, bool checksumMatches);
    void CheckBlobFields(int32_t n, int32_t id, uint8_t* rec, bool& changed);
    bool CheckChain(int32_t n, int32_t id, int32_t& first, int32_t signature);
    void AddRecordKeys(int32_t n, const uint8_t* rec);
    void AddTextKeys(int32_t n, const uint8_t* rec);
    std::vector<std::vector<uint8_t>> TextKeys(const uint8_t* rec);
    void CompareIndexes();
    void IndexStructureStep();
    void RebuildIndexes();
    void RebuildRecord(int32_t n, uint8_t* rec);
    void DropDuplicate(int32_t n, uint8_t* rec, int insertedSlots,
                       const std::vector<std::vector<uint8_t>>& textInserted);
    void CheckCounters();

    TEngineCursor& Cursor;
    const bool VerifyOnly;
    const bool FixBlobSignatures;
    const bool ForceRebuild;
    const bool Recover;
    TStepProgress Progress;
    std::function<void(const std::string&)> LogSink;

    TEngineDataFile* Data = nullptr;
    TEngineIndexFile* Index = nullptr;
    TEngineBlobFile* Blob = nullptr;

    bool Result = true;
    bool DataValid = true;
    bool IndexValid = true;
    bool BlobValid = true;

    TSparseBitmap Ids;
    TSparseBitmap Blocks;
    int64_t Active = 0;
    int32_t HighestID = 0;
    int32_t HighestAutoInc = 0;
    int32_t StartLastRecordID = 0;
    int32_t SubstituteCounter = 0; // verify: the private counter of substitute record IDs
    int32_t BlockCount = 0;
    int32_t PhysicalRecords = 0;

    std::vector<TEngineFieldDefinition> Fields; // the layout the header check leaves
    uint32_t RecordLength = 0;
    // Made from the layout the header check leaves, so that a verify run judges records by the
    // definitions repair would make.
    TRecordChecksum Checksum;
    TTextIndexParams TextParams;
    bool TextParamsStored = false;
    std::vector<const TEngineFieldDefinition*> BlobFields;    // within the record
    std::vector<const TEngineFieldDefinition*> AutoIncFields; // within the record
    std::vector<const TEngineFieldDefinition*> TextFields;    // string and memo fields of slot 31
    std::array<TKeyDigest, IndexSlotCount> RecordKeys{};
    std::array<bool, IndexSlotCount> TreeOk{};
    std::vector<uint8_t> KeyBuffer;
    std::unique_ptr<TBlockHeaderReader> BlockReader;
    std::vector<std::vector<uint8_t>> RebuildKeys; // the keys of the record being re-indexed, by slot
};

bool TTableRepairRun::Execute() {
    Cursor.Open(TCursorOpenMode::Repairing);
    try {
        if (!VerifyOnly && Cursor.ReadOnly()) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, Cursor.TableName());
        }
        Data = &Cursor.DataFile();
        Index = &Cursor.IndexFile();
        Blob = Cursor.BlobFile();
        const std::string& name = Cursor.TableName();
        Log((VerifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " +
            DateTimeToStr(Now()));
        HeaderStep();
        ScanRecords();
        IndexStructureStep();
        if (ForceRebuild || !IndexValid) {
            RebuildIndexes();
        }
        CheckCounters();
        Log((VerifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " +
            DateTimeToStr(Now()));
    } catch (...) {
        try {
            Cursor.Close();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    Cursor.Close();
    return Result;
}

// Steps 2 to 4: the three headers and the full-text parameters.
void TTableRepairRun::HeaderStep() {
    Progress.Begin(VerifyOnly ? "Verifying headers" : "Repairing headers", true);
    const std::function<void(const std::string&)> log = [this](const std::string& text) { Log(text); };
    TDataLayout layout;
    DataValid = RepairHeader(*Data, VerifyOnly, log, &layout);
    Fields = std::move(layout.Fields);
    RecordLength = layout.RecordLength;
    if (VerifyOnly && Data->Header().RecordLength != RecordLength) {
        // Records are read with the length repair would give them. The header is not marked for
        // writing, and a verify run writes nothing.
        Data->MutableHeader().RecordLength = static_cast<uint16_t>(RecordLength);
    }
    Checksum.Setup(Fields);
    // The index file keeps its own copy of the fields its keys are made from.
    Index->SetFields(Fields, RecordLength);
    const std::vector<uint8_t> raw =
        ReadStoredIndexDefinitions(Cursor.IndexFilePath(), Cursor.TableName(), Data->TableCipher());
    IndexValid = RepairHeader(*Index, Fields, raw.empty() ? nullptr : raw.data(), VerifyOnly, log);
    BlobValid = Blob != nullptr ? RepairHeader(*Blob, VerifyOnly, log) : true;
    Result = DataValid && IndexValid && BlobValid;

    try {
        TextParams = Index->ReadTextParams();
        TextParamsStored = Index->DataRootPage(TextIndexSlot) != 0;
    } catch (const std::exception&) {
        Report("Invalid or corrupt text indexing parameters in index");
        TextParams = TTextIndexParams::Defaults();
        TextParamsStored = false;
        IndexValid = false;
        Result = false;
    }
    Progress.Force(100);
}

void TTableRepairRun::ScanRecords() {
    Progress.Begin(VerifyOnly ? "Verifying record, index, and BLOB data"
                              : "Repairing record, index, and BLOB data",
                   false);
    const TEngineDataHeader& hdr = Data->Header();
    StartLastRecordID = hdr.LastRecordID;
    SubstituteCounter = hdr.LastRecordID;
    BlockCount = Blob != nullptr ? Blob->PhysicalBlockCount() : 0;
    const uint32_t length = RecordLength;
    // Fields whose bytes lie outside the record are not read.
    for (const auto& f : Fields) {
        if (static_cast<uint32_t>(f.Offset) + f.DataSize + 1u > length || f.Offset < RecordPrefixSize) {
            continue;
        }
        if (f.IsBlob()) {
            BlobFields.push_back(&f);
        } else if (f.IsAutoInc()) {
            AutoIncFields.push_back(&f);
        }
    }
    const TEngineIndexDefinition& text = Index->Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        const TEngineFieldDefinition* f = FindKeyField(Fields, text.KeyFields[k]);
        if (f != nullptr && (f->IsString() || f->IsMemo()) &&
            static_cast<uint32_t>(f->Offset) + f->DataSize + 1u <= length) {
            TextFields.push_back(f);
        }
    }

    if (length >= RecordPrefixSize) {
        if (Blob != nullptr && BlockCount > 0) {
            BlockReader =
                std::make_unique<TBlockHeaderReader>(Cursor.BlobFilePath(), Cursor.TableName(),
                                                     Data->TableCipher(), Blob->BlockSize(), BlockCount);
        }
        TRecordReader reader(Cursor.DataFilePath(), Cursor.TableName(), Data->TableCipher());
        const int32_t batch = 4 * TRecordReader::BatchOf(length);
        std::vector<uint8_t> buffer(static_cast<size_t>(batch) * length);
        std::vector<uint8_t> matches;
        for (int32_t n = 1;;) {
            PhysicalRecords = Data->PhysicalRecordCount();
            if (n > PhysicalRecords) {
                break;
            }
            const int32_t count = std::min(batch, PhysicalRecords - n + 1);
            reader.Read(n, count, length, Data->HeaderSize(), buffer.data());
            CompareChecksums(Checksum, buffer.data(), count, length, matches);
            for (int32_t i = 0; i < count; ++i, ++n) {
                HandleRecord(n, buffer.data() + static_cast<size_t>(i) * length,
                             matches[static_cast<size_t>(i)] != 0);
                Progress.Report(static_cast<int>(static_cast<int64_t>(n) * 100 / PhysicalRecords));
            }
        }
    }
    PhysicalRecords = Data->PhysicalRecordCount();
    CompareIndexes();
    Progress.Close();
}

void TTableRepairRun::HandleRecord(int32_t n, uint8_t* rec, bool checksumMatches) {
    TEngineDataHeader& hdr = Data->MutableHeader();
    bool changed = false;
    int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    if (id <= 0 || Ids.Test(static_cast<uint32_t>(id))) {
        Report("Record ID " + Num(id) + " for physical record # " + Num(n) + " is invalid");
        Result = false;
        // A fresh ID is one no record seen so far holds, so that no two records end up sharing one.
        int32_t fresh = VerifyOnly ? SubstituteCounter : hdr.LastRecordID;
        for (uint64_t tries = 0; tries <= Ids.Count(); ++tries) {
            fresh = NextCounterValue(fresh);
            if (!Ids.Test(static_cast<uint32_t>(fresh))) {
                break;
            }
        }
        id = fresh;
        if (VerifyOnly) {
            SubstituteCounter = fresh;
        } else {
            hdr.LastRecordID = fresh;
            Data->MarkHeaderDirty();
            PutLE<int32_t>(rec + RecordIDOffset, fresh);
            changed = true;
        }
    }
    Ids.Set(static_cast<uint32_t>(id));
    HighestID = std::max(HighestID, id);

    if (Recover && rec[RecordStatusOffset] == RecordDeleted) {
        rec[RecordStatusOffset] = RecordActive;
        changed = true;
    }
    const bool deleted = rec[RecordStatusOffset] != RecordActive;

    try {
        if (deleted) {
            CheckBlobFields(n, id, rec, changed);
        } else {
            if (!checksumMatches) {
                Report("Checksum for physical record # " + RecordTail(n, id) +
                           " is invalid and the data is most likely corrupted",
                       ", error fixed");
                Result = false;
                if (!VerifyOnly) {
                    Checksum.Store(rec, RecordLength);
                    changed = true;
                }
            }
            ++Active;
            if (!ForceRebuild && IndexValid) {
                AddRecordKeys(n, rec);
            }
            for (const TEngineFieldDefinition* f : AutoIncFields) {
                if (!IsFieldNull(*f, rec)) {
                    const int64_t v = GetFieldInteger(*f, rec);
                    if (v != 0 && v > HighestAutoInc) {
                        HighestAutoInc = static_cast<int32_t>(v);
                    }
                }
            }
            CheckBlobFields(n, id, rec, changed);
            if (!ForceRebuild && IndexValid && !TextFields.empty()) {
                AddTextKeys(n, rec);
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("Unexpected error '") + e.what() + "'" +
            (VerifyOnly ? " during verification for physical record # "
                        : " during repair for physical record # ") +
            RecordTail(n, id) + ", " +
            (VerifyOnly ? "continuing with verification" : "continuing with repair"));
        Result = false;
    }
    if (VerifyOnly) {
        return;
    }
    // Released: a deleted record goes on the free chain (the repaired header starts it empty, so the
    // chain ends up in descending record order), and a changed record is written back. The fixes made
    // before an error are each complete, so they are kept too.
    if (deleted) {
        rec[RecordStatusOffset] = RecordDeleted;
        PutLE<int32_t>(rec + RecordNextFreeOffset, hdr.NextFreeRecord);
        hdr.NextFreeRecord = n;
        Data->MarkHeaderDirty();
        changed = true;
    }
    if (changed) {
        Data->PutRecord(n, rec);
    }
}

void TTableRepairRun::AddRecordKeys(int32_t n, const uint8_t* rec) {
    try {
        for (int slot = 0; slot <= Index->IndexCount(); ++slot) {
            const TKeyLayout& layout = Index->KeyLayout(slot);
            KeyBuffer.resize(layout.KeySize);
            layout.BuildKey(rec, RecordLength, KeyBuffer.data());
            RecordKeys[static_cast<size_t>(slot)].Add(KeyBuffer.data(), layout.KeySize, n);
        }
    } catch (const std::exception&) {
        IndexValid = false; // no message here: the rebuild step reports it
    }
}

// The full-text keys of a record's string and memo fields (one per distinct word and field).
std::vector<std::vector<uint8_t>> TTableRepairRun::TextKeys(const uint8_t* rec) {
    std::vector<std::vector<uint8_t>> keys;
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    for (const TEngineFieldDefinition* f : TextFields) {
        std::string text;
        if (f->IsString()) {
            text = GetFieldString(*f, rec);
        } else if (Blob != nullptr && !IsFieldNull(*f, rec)) {
            const std::vector<uint8_t> bytes = Blob->ReadFieldBlob(*f, rec);
            text.assign(bytes.begin(), bytes.end());
        }
        auto fieldKeys = TextKeysOf(f->FieldNum, text, id, TextParams);
        keys.insert(keys.end(), std::make_move_iterator(fieldKeys.begin()),
                    std::make_move_iterator(fieldKeys.end()));
    }
    return keys;
}

void TTableRepairRun::AddTextKeys(int32_t n, const uint8_t* rec) {
    try {
        for (const auto& key : TextKeys(rec)) {
            RecordKeys[TextIndexSlot].Add(key.data(), key.size(), n);
        }
    } catch (const std::exception&) {
        IndexValid = false;
    }
}

// The BLOB field checks, for active and deleted records alike.
void TTableRepairRun::CheckBlobFields(int32_t n, int32_t id, uint8_t* rec, bool& changed) {
    for (const TEngineFieldDefinition* f : BlobFields) {
        const TBlobReference ref = GetFieldBlobRef(*f, rec);
        int32_t first = ref.FirstBlock;
        bool invalidOffset = false;
        if (first != 0 && (first < 0 || first > BlockCount || Blob == nullptr)) {
            invalidOffset = true;
            first = 0;
        } else if (first != 0) {
            if (!CheckChain(n, id, first, ref.Signature)) {
                Result = false;
            }
        } else if (!IsFieldNull(*f, rec)) {
            invalidOffset = true;
        }
        if (invalidOffset) {
            Log("Invalid BLOB offset into BLOB file for physical record # " +
                (VerifyOnly ? RecordTail(n, id)
                            : Num(n) + "(logical record ID of " + Num(id) + "), error fixed"));
            Result = false;
        }
        if (!VerifyOnly && (first != ref.FirstBlock || invalidOffset)) {
            SetFieldBlobRef(*f, rec, TBlobReference{first, ref.Signature});
            if (first == 0) {
                SetFieldNullFlag(*f, rec, false);
            }
            changed = true;
        }
    }
}

// The chain check of one BLOB: first block, signature, blocks claimed, lengths, links. Returns false
// when it failed; first becomes 0 when repair drops the chain. Repair writes each block it changed
// when it moves on to the next one.
bool TTableRepairRun::CheckChain(int32_t n, int32_t id, int32_t& first, int32_t signature) {
    auto report = [&](const char* what) {
        Log(std::string(what) + RecordTail(n, id) + (VerifyOnly ? "" : ", error fixed"));
    };
    // The block at hand: its number, header and whether repair changed the header. A changed block
    // is written through the BLOB file object when the walk moves on.
    int32_t number = first;
    TEngineBlockHeader block = BlockReader->Header(number);
    bool dirty = false;
    auto release = [&] {
        if (dirty && !VerifyOnly) {
            TBlobBlock whole;
            Blob->GetBlock(number, whole);
            whole.Header = block;
            Blob->PutBlock(whole);
            Blob->Flush();
            BlockReader->Invalidate();
        }
        dirty = false;
    };

    if (block.Signature != signature) {
        if (!FixBlobSignatures) {
            report("Invalid BLOB offset in BLOB file for physical record # ");
            first = 0;
            return false;
        }
        block.Signature = signature;
        dirty = true;
    }
    if (!VerifyOnly && block.PrevNumber != 0) {
        block.PrevNumber = 0;
        dirty = true;
    }
    if (Blocks.Test(static_cast<uint32_t>(first))) {
        report("Invalid BLOB offset in BLOB file for physical record # ");
        first = 0;
        return false; // (a block of another chain: nothing of it is written)
    }
    Blocks.Set(static_cast<uint32_t>(first));

    bool ok = true;
    const int64_t total = block.TotalLength;
    if (total > 0) {
        const int64_t room = Blob->BlockDataSize();
        int64_t read = 0;
        for (;;) {
            if (read < total) {
                const int64_t expected = std::min(room, total - read);
                if (block.Length != expected) {
                    report("Invalid block size in BLOB file for physical record # ");
                    ok = false;
                    if (!VerifyOnly) {
                        block.Length = static_cast<uint16_t>(expected);
                        dirty = true;
                    }
                }
            }
            const int32_t next = block.NextNumber;
            if (next == 0) {
                break;
            }
            const bool outside = next < 0 || next > BlockCount;
            if (outside || Blocks.Test(static_cast<uint32_t>(next))) {
                report(outside ? "Invalid intra-block pointer in BLOB file for physical record # "
                               : "Recursive intra-block pointer in BLOB file for physical record # ");
                ok = false;
                if (!VerifyOnly) {
                    block.NextNumber = 0;
                    dirty = true;
                }
                break;
            }
            Blocks.Set(static_cast<uint32_t>(next));
            if (read < total) {
                read += block.Length;
            }
            const int32_t previous = number;
            release();
            number = next;
            block = BlockReader->Header(number);
            if (!VerifyOnly && block.PrevNumber != previous) {
                block.PrevNumber = previous;
                dirty = true;
            }
        }
        if (read < total) {
            read += block.Length;
        }
        if (read != total) {
            report("BLOB size mismatch in BLOB file for physical record # ");
            ok = false;
            if (!VerifyOnly) {
                if (number != first) {
                    release();
                    number = first;
                    block = BlockReader->Header(number);
                }
                block.TotalLength = static_cast<int32_t>(read);
                dirty = true;
            }
        }
    }
    release();
    return ok;
}

// ---- indexes ---------------------------------------------------------------------------------------

// The key presence outcome of the scan (see the top of this file): every tree's check, and its leaf
// entries against the keys the records call for.
void TTableRepairRun::CompareIndexes() {
    TreeOk.fill(true);
    if (ForceRebuild || !IndexValid || Active == 0) {
        return;
    }
    std::vector<int> slots;
    for (int slot = 0; slot <= Index->IndexCount(); ++slot) {
        slots.push_back(slot);
    }
    if (!TextFields.empty() || Index->RootPage(TextIndexSlot) != 0) {
        slots.push_back(TextIndexSlot);
    }
    try {
        if (!VerifyOnly) {
            Index->Flush(); // the trees are read from the file below
        }
        TEngineFile file;
        file.Open(Cursor.IndexFilePath(), Cursor.TableName(), true, TFileLockMode::None);
        for (int slot : slots) {
            const auto s = static_cast<size_t>(slot);
            const bool text = slot == TextIndexSlot;
            TKeyDigest leaves;
            TTreeWalk walk(file, Data->TableCipher(), Index->PageCount(), Index->KeyLayout(slot),
                           Index->FormatOf(slot));
            bool ok = false;
            try {
                ok = walk.Check(Index->RootPage(slot), text ? RecordKeys[s].Count : Active, PhysicalRecords,
                                leaves);
            } catch (const std::exception&) {
                ok = false; // a page that cannot be read
            }
            TreeOk[s] = ok;
            if (!ok) {
                if (text) {
                    IndexValid = false; // the full-text index has no structure step of its own
                    return;
                }
                continue; // the index structure step reports it
            }
            if (!(leaves == RecordKeys[s])) {
                IndexValid = false;
                return;
            }
        }
    } catch (const std::exception&) {
        IndexValid = false;
    }
}

// Step 7: the tree check of every index (its outcome is known from the scan).
void TTableRepairRun::IndexStructureStep() {
    if (!IndexValid) {
        return;
    }
    Progress.Begin(VerifyOnly ? "Verifying index data" : "Repairing index data", true);
    const int count = Index->IndexCount();
    for (int slot = 0; slot <= count; ++slot) {
        if (IndexValid && Active > 0 && !TreeOk[static_cast<size_t>(slot)]) {
            IndexValid = false;
        }
        if (count > 0) {
            Progress.Report(slot * 100 / count);
        }
    }
    Progress.Close();
}

// Step 8: the index file emptied and every active record's keys inserted again.
void TTableRepairRun::RebuildIndexes() {
    if (VerifyOnly) {
        Log("Indexes do not match record data and are invalid");
    } else {
        if (!ForceRebuild) {
            Log("Indexes do not match record data and are invalid, starting to fix indexes");
        }
        Progress.Begin(ForceRebuild ? "Rebuilding indexes" : "Repairing indexes", false);
        Index->EmptyIndex(false);
        if (TextParamsStored) {
            Index->WriteTextParams(TextParams);
        }
        Data->Flush(); // the records as the scan left them, for the reader below
        const uint32_t length = RecordLength;
        const int32_t physical = Data->PhysicalRecordCount();
        TRecordReader reader(Cursor.DataFilePath(), Cursor.TableName(), Data->TableCipher());
        const int32_t batch = TRecordReader::BatchOf(length);
        std::vector<uint8_t> buffer(static_cast<size_t>(batch) * length);
        for (int32_t n = 1; n <= physical;) {
            const int32_t count = std::min(batch, physical - n + 1);
            reader.Read(n, count, length, Data->HeaderSize(), buffer.data());
            for (int32_t i = 0; i < count; ++i, ++n) {
                uint8_t* rec = buffer.data() + static_cast<size_t>(i) * length;
                if (rec[RecordStatusOffset] == RecordActive) {
                    RebuildRecord(n, rec);
                }
                Progress.Report(static_cast<int>(static_cast<int64_t>(n) * 100 / physical));
            }
        }
        Progress.Close();
        if (!ForceRebuild) {
            Log("Invalid indexes fixed");
        }
    }
    if (!ForceRebuild) {
        Result = false;
    }
}

void TTableRepairRun::RebuildRecord(int32_t n, uint8_t* rec) {
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    const int count = Index->IndexCount();
    const uint32_t length = RecordLength;
    int insertedSlots = 0; // slots 0 .. insertedSlots - 1 hold the record's key
    std::vector<std::vector<uint8_t>> textInserted;
    try {
        // Every unique index refuses the record before any key of it goes in. (Slot 0, always
        // unique, refuses it in its insert, which changes nothing when the key is there.)
        if (RebuildKeys.size() < static_cast<size_t>(count) + 1) {
            RebuildKeys.resize(static_cast<size_t>(count) + 1);
        }
        for (int slot = 0; slot <= count; ++slot) {
            const TKeyLayout& layout = Index->KeyLayout(slot);
            std::vector<uint8_t>& key = RebuildKeys[static_cast<size_t>(slot)];
            key.resize(layout.KeySize);
            layout.BuildKey(rec, length, key.data());
            if (slot > 0 && layout.Unique && Index->FindKey(slot, key.data())) {
                throw EEngineError::Index(ERR_KEY_VIOLATION, Index->IndexDisplayName(slot),
                                          Cursor.TableName());
            }
        }
        for (int slot = 0; slot <= count; ++slot) {
            Index->InsertKey(slot, RebuildKeys[static_cast<size_t>(slot)].data(), n);
            insertedSlots = slot + 1;
        }
        if (!TextFields.empty()) {
            for (auto& key : TextKeys(rec)) {
                Index->InsertKey(TextIndexSlot, key.data(), n);
                textInserted.push_back(std::move(key));
            }
        }
    } catch (const EEngineError& e) {
        if (e.ErrorCode == ERR_KEY_VIOLATION) {
            try {
                DropDuplicate(n, rec, insertedSlots, textInserted);
            } catch (const std::exception& again) {
                Log(std::string("Unexpected error '") + again.what() +
                    "' during rebuild of index keys for physical record # " + RecordTail(n, id) +
                    ", continuing with repair");
                Result = false;
            }
            return;
        }
        Log(std::string("Unexpected error '") + e.what() +
            "' during rebuild of index keys for physical record # " + RecordTail(n, id) +
            ", continuing with repair");
        Result = false;
    } catch (const std::exception& e) {
        Log(std::string("Unexpected error '") + e.what() +
            "' during rebuild of index keys for physical record # " + RecordTail(n, id) +
            ", continuing with repair");
        Result = false;
    }
}

// A record that collides with another on a unique key: its keys taken out again, its BLOBs emptied
// and the record freed. The only way repair removes a record.
void TTableRepairRun::DropDuplicate(int32_t n, uint8_t* rec, int insertedSlots,
                                    const std::vector<std::vector<uint8_t>>& textInserted) {
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    Log("Error rebuilding index keys for physical record # " + RecordTail(n, id) +
        ", error fixed but physical record deleted");
    Result = false;
    const uint32_t length = RecordLength;
    for (const auto& key : textInserted) {
        Index->DeleteKey(TextIndexSlot, key.data());
    }
    for (int slot = 0; slot < insertedSlots; ++slot) {
        const std::vector<uint8_t> key = Index->BuildKey(slot, rec, length);
        Index->DeleteKey(slot, key.data());
    }
    if (Blob != nullptr) {
        for (const TEngineFieldDefinition* f : BlobFields) {
            TBlobReference ref = GetFieldBlobRef(*f, rec);
            if (ref.FirstBlock > 0) {
                try {
                    ref = Blob->EmptyBlob(ref, Data->NextBlobSignature());
                } catch (const EEngineError&) {
                    ref = TBlobReference{}; // a chain that cannot be emptied is let go
                }
            }
            SetFieldBlobRef(*f, rec, ref);
            SetFieldNullFlag(*f, rec, false);
        }
        Data->PutRecord(n, rec);
    }
    Data->FreeRecord(n);
    --Active;
}

// ---- counters ------------------------------------------------------------------------------------

void TTableRepairRun::CheckCounters() {
    TEngineDataHeader& hdr = Data->MutableHeader();
    if (VerifyOnly) {
        if (SubstituteCounter < HighestID || SubstituteCounter == INT32_MAX) {
            Log("Invalid next available record ID of " + Num(SubstituteCounter));
            Result = false;
        }
    } else if (hdr.LastRecordID < HighestID || StartLastRecordID == INT32_MAX) {
        Log("Invalid next available record ID of " + Num(hdr.LastRecordID) + ", error fixed");
        hdr.LastRecordID = HighestID;
        Data->MarkHeaderDirty();
        Result = false;
    }

    if (hdr.LastAutoIncID < HighestAutoInc || hdr.LastAutoIncID == INT32_MAX) {
        Report("Invalid next available auto-increment value of " + Num(hdr.LastAutoIncID));
        if (!VerifyOnly) {
            hdr.LastAutoIncID = HighestAutoInc;
            Data->MarkHeaderDirty();
        }
        Result = false;
    }

    if (hdr.RecordCount != Active) {
        if (Recover) {
            Log("Record count adjusted to reflect undeleted records");
        } else {
            Report("Invalid total record count of " + Num(hdr.RecordCount));
        }
        if (!VerifyOnly) {
            hdr.RecordCount = static_cast<int32_t>(std::min<int64_t>(Active, INT32_MAX));
            Data->MarkHeaderDirty();
        }
        Result = false;
    }
}

} // namespace

bool TEngineCursor::RepairTable(const TRepairOptions& options) {
    RequireMaintenanceAccess(!options.VerifyOnly);
    TTableRepairRun run(*this, options);
    return run.Execute();
}

} // namespace crvnt

// Verify and repair of a whole table (see TableRepair.h for the run, RepairMessages.h for its texts).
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
#include "engine/index/IndexBuild.h"
#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/ParallelFor.h"
#include "engine/io/SparseBitmap.h"
#include "engine/io/TaskLane.h"
#include "engine/maintenance/HeaderRepair.h"
#include "engine/maintenance/TableRewrite.h"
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
#include <future>
#include <memory>
#include <nettle/md5.h>
#include <optional>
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

    // Whether the walk went through the page.
    bool Visited(int32_t page) const { return page > 0 && Seen.Test(static_cast<uint32_t>(page)); }

private:
    static constexpr size_t MaxDepth = 64;

    bool CheckPage(int32_t number, const uint8_t* expectedFirst, int64_t expectedCount, size_t depth,
                   int64_t& total) {
        if (depth > MaxDepth || number < 1 || number > PageCount ||
            Seen.TestAndSet(static_cast<uint32_t>(number))) {
            return false;
        }
        const TIndexPage* read = ReadPage(number, depth);
        if (read == nullptr || !read->ContentOk(Layout, depth == 0, expectedFirst) ||
            !SiblingsOk(*read, number, depth)) {
            return false;
        }
        const TIndexPage& page = *read;
        if (page.IsLeaf()) {
            return CheckLeaf(page, depth, expectedCount, total);
        }
        const size_t n = page.Count();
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

    // Page number read straight from the file into the page object of its level; nullptr when it
    // does not decode.
    TIndexPage* ReadPage(int32_t number, size_t depth) {
        if (Levels.size() <= depth) {
            Levels.push_back(std::make_unique<TIndexPage>());
            LastOnLevel.push_back(0);
            LastRight.push_back(0);
        }
        TIndexPage& page = *Levels[depth];
        return ReadIndexPageDirect(File, Cipher, number, Format, Raw, page) ? &page : nullptr;
    }

    // The sibling chain of the page's level, left to right.
    bool SiblingsOk(const TIndexPage& page, int32_t number, size_t depth) {
        if (page.LeftNumber != LastOnLevel[depth] ||
            (LastOnLevel[depth] != 0 && LastRight[depth] != number)) {
            return false;
        }
        LastOnLevel[depth] = number;
        LastRight[depth] = page.RightNumber;
        return true;
    }

    // A leaf: at the depth of every other leaf, record numbers within the data file, its count the one
    // its parent has for it. Its entries go into the digest.
    bool CheckLeaf(const TIndexPage& page, size_t depth, int64_t expectedCount, int64_t& total) {
        if (LeafDepth == SIZE_MAX) {
            LeafDepth = depth;
        } else if (LeafDepth != depth) {
            return false;
        }
        const size_t n = page.Count();
        for (size_t i = 0; i < n; ++i) {
            if (page.Ref(i) < 1 || page.Ref(i) > Physical) {
                return false;
            }
            Digest->Add(page.Key(i), Format.KeySize, page.Ref(i));
        }
        total = static_cast<int64_t>(n);
        return !Format.Statistics || total == expectedCount;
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
                                                       : TStepProgress::TSink{}),
          Messages(options.VerifyOnly,
                   options.SendLog && cursor.Events.Log ? cursor.Events.Log : TRepairLog{}) {}

    bool Execute();

private:
    // The block a BLOB chain check stands on: its number, its header, and whether repair changed the
    // header (a changed block is written through the BLOB file object when the check moves on).
    struct TChainBlock {
        int32_t Number = 0;
        TEngineBlockHeader Header;
        bool Dirty = false;
    };

    void HeaderStep();
    void CheckIndexPageSize();
    void ScanRecords();
    void PickScanFields();
    void ScanAllRecords();
    void CheckFreeChainHeads();
    void HandleRecord(int32_t n, uint8_t* rec, bool checksumMatches);
    int32_t CheckRecordID(int32_t n, uint8_t* rec, bool& changed);
    void CheckActiveRecord(int32_t n, int32_t id, uint8_t* rec, bool checksumMatches, bool& changed);
    void StoreRecord(int32_t n, uint8_t* rec, bool deleted, bool changed);
    void CheckBlobFields(int32_t n, int32_t id, uint8_t* rec, bool& changed);
    bool CheckChain(int32_t n, int32_t id, int32_t& first, int32_t signature);
    int64_t ChainBytes(int32_t first);
    bool Inflates(const TEngineFieldDefinition& f, int32_t first, int32_t signature);
    bool CheckChainHead(TChainBlock& block, int32_t n, int32_t id, int32_t& first, int32_t signature);
    bool FollowChain(TChainBlock& block, int32_t n, int32_t id, int64_t total, int64_t& read);
    bool CheckBlockLength(TChainBlock& block, int32_t n, int32_t id, int64_t expected);
    bool CheckLink(TChainBlock& block, int32_t n, int32_t id);
    void MoveTo(TChainBlock& block, int32_t number);
    void ReleaseBlock(TChainBlock& block);
    void AddRecordKeys(int32_t n, const uint8_t* rec);
    void AddTextKeys(int32_t n, const uint8_t* rec);
    std::vector<std::vector<uint8_t>> TextKeys(const uint8_t* rec);
    std::vector<int> TreeSlots() const;
    void CompareIndexes();
    void IndexStructureStep();
    void RebuildIndexes();
    void StartNewIndexFile();
    void FinishNewIndexFile();
    void DropNewIndexFile() noexcept;
    void ReinsertRecords();
    void RebuildRecord(int32_t n, uint8_t* rec);
    void BuildBatch();
    bool BuildRecord(int32_t i);
    void ReportRebuilt(int32_t from, int32_t to);
    void BuildRebuildKeys(const uint8_t* rec);
    void RebuildFailed(int32_t n, int32_t id, const std::exception& e);
    void ReportRemoved(int32_t n, int32_t id, const uint8_t* rec);
    void DropDuplicate(int32_t n, uint8_t* rec, int insertedSlots,
                       const std::vector<std::vector<uint8_t>>& textInserted);
    void CheckCounters();
    // The record's auto-increment values into HighestAutoInc.
    void NoteAutoInc(const uint8_t* rec);
    // Whether the record holds the highest auto-increment value.
    bool HoldsHighestAutoInc(const uint8_t* rec) const;
    void RescanHighestAutoInc();

    TEngineCursor& Cursor;
    const bool VerifyOnly;
    const bool FixBlobSignatures;
    const bool ForceRebuild;
    const bool Recover;
    TStepProgress Progress;
    TRepairMessages Messages;

    TEngineDataFile* Data = nullptr;
    TEngineIndexFile* Index = nullptr;
    TEngineBlobFile* Blob = nullptr;

    bool Result = true;
    bool DataValid = true;
    bool IndexValid = true;
    bool BlobValid = true;
    bool ForceIndexCheckFailure = false; // the trees were written with another page size
    bool IndexFileLost = false;          // the open replaced a missing or unreadable index file

    TSparseBitmap Ids;
    TSparseBitmap Blocks;
    int64_t Active = 0;
    int32_t HighestID = 0;
    int32_t HighestAutoInc = 0;
    bool HighestAutoIncDropped = false; // the rebuild removed a record that held HighestAutoInc
    int32_t StartLastRecordID = 0;
    // The heads of the free chains as the headers held them, and whether the scan found them in use.
    int32_t StartNextFreeRecord = 0;
    int32_t StartNextFreeBlock = 0;
    bool FreeRecordHeadActive = false;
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
    // The rebuild's new index file, beside the old one until the run has closed the table.
    std::optional<TRewriteTable> NewIndex;
    std::unique_ptr<TEngineIndexFile> NewIndexFile;
    // The bulk build of the new trees (IndexBuild.h) while it lasts, and for each record of its batch
    // the last physical record whose progress is reported after it.
    std::unique_ptr<TIndexBuild> Build;
    std::vector<int32_t> ReportUpTo;
    int32_t RebuildPhysical = 0;
};

// The run, in its steps (the messages each step logs are listed in RepairMessages.h):
//   1. the table opened exclusively in repairing mode, and the start logged;
//   2. the data header, 3. the index header and 4. the BLOB header checked and in repair mode fixed,
//      and the full-text parameters read (HeaderStep);
//   5. every record read once in physical order: record ID, checksum, BLOB chains, and the keys the
//      record calls for added to the digests (ScanRecords);
//   6. the key presence check: each tree checked and its leaf entries compared with the digests
//      (CompareIndexes, at the end of the scan);
//   7. the outcome of the tree checks reported as the index structure step (IndexStructureStep);
//   8. the index file rebuilt from the records when an index is wrong or a rebuild is forced
//      (RebuildIndexes), as a new file beside the old one;
//   9. the record-ID, auto-increment and record-count counters checked (CheckCounters);
//  10. the end logged and the table closed, which writes everything repair changed; a rebuilt index
//      file then takes the old one's place (FinishNewIndexFile).
bool TTableRepairRun::Execute() {
    Cursor.Open(VerifyOnly ? TCursorOpenMode::Verifying : TCursorOpenMode::Repairing);
    try {
        if (!VerifyOnly && Cursor.ReadOnly()) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, Cursor.TableName());
        }
        Data = &Cursor.DataFile();
        Index = &Cursor.IndexFile();
        Blob = Cursor.BlobFile();
        const std::string& name = Cursor.TableName();
        Messages.Log<TRepairMessage::RunStarted>(name, DateTimeToStr(Now()));
        HeaderStep();
        ScanRecords();
        IndexStructureStep();
        if (ForceRebuild || !IndexValid) {
            RebuildIndexes();
        }
        CheckCounters();
        Messages.Log<TRepairMessage::RunCompleted>(name, DateTimeToStr(Now()));
    } catch (...) {
        DropNewIndexFile(); // before the table closes: the new file uses the table's cipher
        try {
            Cursor.Close();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    try {
        if (NewIndexFile) {
            NewIndexFile->CloseFile();
        }
        Cursor.Close();
        FinishNewIndexFile();
    } catch (...) {
        DropNewIndexFile();
        throw;
    }
    return Result;
}

// Steps 2 to 4 of the run: the three headers and the full-text parameters.
void TTableRepairRun::HeaderStep() {
    Progress.Begin(RepairStepName(TRepairStep::Headers, VerifyOnly), true);
    TDataLayout layout;
    StartNextFreeRecord = Data->Header().NextFreeRecord;
    StartNextFreeBlock = Blob != nullptr ? Blob->Header().NextFreeBlock : 0;
    DataValid = RepairHeader(*Data, Messages, layout);
    Fields = std::move(layout.Fields);
    RecordLength = layout.RecordLength;
    if (VerifyOnly && Data->Header().RecordLength != RecordLength) {
        // Records are read with the length repair would give them. The header is not marked for
        // writing, and a verify run writes nothing.
        Data->MutableHeader().RecordLength = static_cast<uint16_t>(RecordLength);
    }
    CheckIndexPageSize();
    Checksum.Setup(Fields);
    // The index file keeps its own copy of the fields its keys are made from.
    Index->SetFields(Fields, RecordLength);
    const std::vector<uint8_t> raw =
        ReadStoredIndexDefinitions(Cursor.OpenIndexFilePath(), Cursor.TableName(), Data->TableCipher());
    // An index file that was missing or could not be read was replaced by the open (a verify's by a
    // stand-in): its indexes are wrong, and a forced rebuild reports them too.
    IndexFileLost = Cursor.IndexFileReplaced();
    IndexValid = RepairHeader(*Index, Fields, raw.empty() ? nullptr : raw.data(), Messages) &&
                 !ForceIndexCheckFailure && !IndexFileLost;
    BlobValid = Blob != nullptr ? RepairHeader(*Blob, Messages) : true;
    Result = DataValid && IndexValid && BlobValid;

    try {
        TextParams = Index->ReadTextParams();
        TextParamsStored = Index->DataRootPage(TextIndexSlot) != 0;
    } catch (const std::exception&) {
        Messages.Log<TRepairMessage::TextIndexParameters>();
        TextParams = TTextIndexParams::Defaults();
        TextParamsStored = false;
        IndexValid = false;
        Result = false;
    }
    Progress.Force(100);
}

// The index page size of the data header against the one the index file is read with (see
// RepairingIndexPageSize): a size no index file can have is replaced, and the trees are rebuilt.
void TTableRepairRun::CheckIndexPageSize() {
    const auto used = static_cast<int32_t>(Index->PageSize());
    if (Data->Header().IndexPageSize == used) {
        return;
    }
    Messages.Log<TRepairMessage::IndexPageSize>();
    DataValid = false;
    ForceIndexCheckFailure = true;
    if (!VerifyOnly) {
        Data->MutableHeader().IndexPageSize = used;
        Data->MarkHeaderDirty();
    }
}

// Steps 5 and 6 of the run: the record scan and, at its end, the key presence check.
void TTableRepairRun::ScanRecords() {
    Progress.Begin(RepairStepName(TRepairStep::Records, VerifyOnly), false);
    const TEngineDataHeader& hdr = Data->Header();
    StartLastRecordID = hdr.LastRecordID;
    SubstituteCounter = hdr.LastRecordID;
    BlockCount = Blob != nullptr ? Blob->PhysicalBlockCount() : 0;
    PickScanFields();
    if (RecordLength >= RecordPrefixSize) {
        ScanAllRecords();
    }
    PhysicalRecords = Data->PhysicalRecordCount();
    CheckFreeChainHeads();
    CompareIndexes();
    Progress.Close();
}

// The BLOB, auto-increment and full-text fields the scan looks at. Fields whose bytes lie outside
// the record are not read.
void TTableRepairRun::PickScanFields() {
    const uint32_t length = RecordLength;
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
}

// The heads of the free chains against what the scan found: a free-record pointer that leads to an
// active record, or a free-block pointer that leads to a block of a BLOB chain, would have the next
// append overwrite that record or that BLOB (the header checks only see whether they lie in the
// file). Repair has linked the free records again; the free-block pointer goes back to 0 (no
// operation puts blocks on that chain).
void TTableRepairRun::CheckFreeChainHeads() {
    if (FreeRecordHeadActive) {
        Messages.Log<TRepairMessage::FreeRecordPointer>();
        Result = false;
    }
    if (Blob != nullptr && StartNextFreeBlock > 0 && StartNextFreeBlock <= BlockCount &&
        Blocks.Test(static_cast<uint32_t>(StartNextFreeBlock))) {
        Messages.Log<TRepairMessage::FreeBlobBlockPointer>();
        Result = false;
        if (!VerifyOnly) {
            Blob->MutableHeader().NextFreeBlock = 0;
            Blob->MarkHeaderDirty();
        }
    }
}

// Every record in physical order, in batches whose checksums are compared first. The next batch is
// read and its checksums compared on a lane of its own while this thread handles the batch before it
// (the reads touch only records after the ones handled, which the handling does not write). The
// record count is read again after each batch: repair may cut the file short, and a batch read ahead
// for another count is read again.
void TTableRepairRun::ScanAllRecords() {
    const uint32_t length = RecordLength;
    if (Blob != nullptr && BlockCount > 0) {
        BlockReader = std::make_unique<TBlockHeaderReader>(
            Cursor.BlobFilePath(), Cursor.TableName(), Data->TableCipher(), Blob->BlockSize(), BlockCount);
    }
    PhysicalRecords = Data->PhysicalRecordCount();
    if (PhysicalRecords < 1) {
        return;
    }
    struct TScanBatch {
        std::vector<uint8_t> Records;
        std::vector<uint8_t> Matches;
        int32_t Count = 0;
        int32_t Physical = 0; // the record count the batch was read for
    };
    TRecordReader reader(Cursor.DataFilePath(), Cursor.TableName(), Data->TableCipher());
    const uint64_t headerSize = Data->HeaderSize();
    // A small table gets a buffer of its own size, not a batch's.
    const int32_t batch = std::clamp(PhysicalRecords, 1, 4 * TRecordReader::BatchOf(length));
    TScanBatch batches[2];
    const auto load = [&](TScanBatch& b, int32_t first, int32_t physical) {
        b.Count = std::min(batch, physical - first + 1);
        b.Physical = physical;
        b.Records.resize(static_cast<size_t>(batch) * length);
        reader.Read(first, b.Count, length, headerSize, b.Records.data());
        CompareChecksums(Checksum, b.Records.data(), b.Count, length, b.Matches);
    };
    // After everything its reads use: a read still running is waited for first. Its thread starts
    // with its first read, the second batch's: a table of one batch is scanned on this thread alone.
    TTaskLane ahead;
    std::future<void> ready;
    load(batches[0], 1, PhysicalRecords);
    for (int32_t n = 1, cur = 0;; cur = 1 - cur) {
        TScanBatch& b = batches[cur];
        if (ready.valid()) {
            ready.get();
        } else if (n > 1) {
            b.Physical = 0; // not read ahead: read here
        }
        if (b.Physical != PhysicalRecords) {
            load(b, n, PhysicalRecords);
        }
        if (const int32_t next = n + b.Count; next <= PhysicalRecords) {
            ready = ahead.Post([&, next, physical = PhysicalRecords, other = &batches[1 - cur]] {
                load(*other, next, physical);
            });
        }
        for (int32_t i = 0; i < b.Count; ++i, ++n) {
            HandleRecord(n, b.Records.data() + static_cast<size_t>(i) * length,
                         b.Matches[static_cast<size_t>(i)] != 0);
            Progress.Report(static_cast<int>(static_cast<int64_t>(n) * 100 / PhysicalRecords));
        }
        PhysicalRecords = Data->PhysicalRecordCount();
        if (n > PhysicalRecords) {
            break;
        }
    }
}

// One record of the scan: its ID, then (deleted or not, after a recovery) its checks. An error in
// the checks is logged and the scan goes on; the fixes made before it are each complete and kept.
void TTableRepairRun::HandleRecord(int32_t n, uint8_t* rec, bool checksumMatches) {
    FreeRecordHeadActive =
        FreeRecordHeadActive || (n == StartNextFreeRecord && rec[RecordStatusOffset] == RecordActive);
    bool changed = false;
    const int32_t id = CheckRecordID(n, rec, changed);
    if (Recover && rec[RecordStatusOffset] == RecordDeleted) {
        rec[RecordStatusOffset] = RecordActive;
        changed = true;
    }
    const bool deleted = rec[RecordStatusOffset] != RecordActive;
    try {
        if (deleted) {
            CheckBlobFields(n, id, rec, changed);
        } else {
            CheckActiveRecord(n, id, rec, checksumMatches, changed);
        }
    } catch (const std::exception& e) {
        Messages.Log<TRepairMessage::RecordUnexpectedError>(e.what(), n, id);
        Result = false;
    }
    if (!VerifyOnly) {
        StoreRecord(n, rec, deleted, changed);
    }
}

// The record ID: one of 0 or below, or one an earlier record holds, is replaced by a fresh one (in
// verify mode only in the run's own count). Returns the ID the record goes on with.
int32_t TTableRepairRun::CheckRecordID(int32_t n, uint8_t* rec, bool& changed) {
    TEngineDataHeader& hdr = Data->MutableHeader();
    int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    // The largest integer is no valid ID either: the counter would wrap to 1 after it and hand out
    // IDs that records already hold.
    if (id <= 0 || id == INT32_MAX || Ids.Test(static_cast<uint32_t>(id))) {
        Messages.Log<TRepairMessage::RecordID>(id, n);
        Result = false;
        // A fresh ID is one no record seen so far holds, so that no two records end up sharing one.
        int32_t fresh = VerifyOnly ? SubstituteCounter : hdr.LastRecordID;
        for (uint64_t tries = 0; tries <= Ids.Count() + 1; ++tries) {
            fresh = NextCounterValue(fresh);
            if (fresh != INT32_MAX && !Ids.Test(static_cast<uint32_t>(fresh))) {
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
    return id;
}

// An active record: its checksum, its keys, its auto-increment values and its BLOB fields.
void TTableRepairRun::CheckActiveRecord(int32_t n, int32_t id, uint8_t* rec, bool checksumMatches,
                                        bool& changed) {
    if (!checksumMatches) {
        Messages.Log<TRepairMessage::RecordChecksum>(n, id);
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
    NoteAutoInc(rec);
    CheckBlobFields(n, id, rec, changed);
    if (!ForceRebuild && IndexValid && !TextFields.empty()) {
        AddTextKeys(n, rec);
    }
}

// Repair: a deleted record goes on the free chain (the repaired header starts it empty, so the chain
// ends up in descending record order), and a changed record is written back.
void TTableRepairRun::StoreRecord(int32_t n, uint8_t* rec, bool deleted, bool changed) {
    if (deleted) {
        TEngineDataHeader& hdr = Data->MutableHeader();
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
            text = GetFieldWordText(*f, rec);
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

// ---- BLOB chains -----------------------------------------------------------------------------------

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
            const bool chainOk = CheckChain(n, id, first, ref.Signature);
            if (!chainOk) {
                Result = false;
            }
            // Verify tests the stream of a sound chain; repair that of every chain it keeps, as fixed.
            if (first != 0 && (chainOk || !VerifyOnly) && f->Compression != 0 &&
                !Inflates(*f, first, ref.Signature)) {
                // A BLOB that cannot be read is dropped like a chain that cannot be followed.
                Messages.Log<TRepairMessage::BlobCompressedData>(n, id);
                Result = false;
                first = 0;
            }
        } else if (!IsFieldNull(*f, rec)) {
            invalidOffset = true;
        }
        if (invalidOffset) {
            Messages.Log<TRepairMessage::BlobOffsetIntoFile>(n, id);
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

// Whether the stream of a compressed BLOB (its chain checked) inflates, as every read of it must.
bool TTableRepairRun::Inflates(const TEngineFieldDefinition& f, int32_t first, int32_t signature) {
    try {
        (void)Blob->ReadBlob(TBlobReference{first, signature}, f.Compression);
        return true;
    } catch (const EEngineError&) {
        return false;
    }
}

// The chain check of one BLOB of record n: first block, signature, blocks claimed, lengths, links.
// Returns false when it failed; first becomes 0 when repair drops the chain. Repair writes each block
// it changed when it moves on to the next one.
bool TTableRepairRun::CheckChain(int32_t n, int32_t id, int32_t& first, int32_t signature) {
    TChainBlock block{first, BlockReader->Header(first)};
    if (!CheckChainHead(block, n, id, first, signature)) {
        return false; // (a chain dropped: nothing of it is written)
    }
    bool ok = true;
    int64_t total = block.Header.TotalLength;
    if (total < 0) {
        // No BLOB has a negative size: the chain's blocks say how much it holds.
        Messages.Log<TRepairMessage::BlobSizeMismatch>(n, id);
        ok = false;
        total = ChainBytes(first);
        if (!VerifyOnly) {
            block.Header.TotalLength = static_cast<int32_t>(total);
            block.Dirty = true;
        }
    }
    if (total > 0) {
        int64_t read = 0;
        ok = FollowChain(block, n, id, total, read);
        if (read < total) {
            read += block.Header.Length;
        }
        if (read != total) {
            Messages.Log<TRepairMessage::BlobSizeMismatch>(n, id);
            ok = false;
            if (!VerifyOnly) {
                // The BLOB's size is kept in its first block.
                if (block.Number != first) {
                    MoveTo(block, first);
                }
                block.Header.TotalLength = static_cast<int32_t>(read);
                block.Dirty = true;
            }
        }
    }
    ReleaseBlock(block);
    return ok;
}

// The data bytes the blocks of the chain from first hold, following the links as far as they lead to
// blocks of the file (at most as many steps as the file has blocks) and within the size a BLOB can have.
int64_t TTableRepairRun::ChainBytes(int32_t first) {
    const int64_t room = Blob->BlockDataSize();
    int64_t bytes = 0;
    int32_t number = first;
    for (int32_t steps = 0; steps < BlockCount && number >= 1 && number <= BlockCount; ++steps) {
        const TEngineBlockHeader header = BlockReader->Header(number);
        bytes += std::min<int64_t>(header.Length, room);
        number = header.NextNumber;
    }
    return std::min<int64_t>(bytes, INT32_MAX);
}

// The first block: the record's signature (given to it when signatures are fixed), no previous
// block, and claimed by no other chain. Returns false when the chain is dropped (first becomes 0).
bool TTableRepairRun::CheckChainHead(TChainBlock& block, int32_t n, int32_t id, int32_t& first,
                                     int32_t signature) {
    if (block.Header.Signature != signature) {
        if (!FixBlobSignatures) {
            Messages.Log<TRepairMessage::BlobOffsetInFile>(n, id);
            first = 0;
            return false;
        }
        block.Header.Signature = signature;
        block.Dirty = true;
    }
    if (!VerifyOnly && block.Header.PrevNumber != 0) {
        block.Header.PrevNumber = 0;
        block.Dirty = true;
    }
    if (Blocks.Test(static_cast<uint32_t>(first))) {
        Messages.Log<TRepairMessage::BlobOffsetInFile>(n, id); // a block of another chain
        first = 0;
        return false;
    }
    Blocks.Set(static_cast<uint32_t>(first));
    return true;
}

// The walk along the chain of a BLOB of total bytes, from its first block to its last (or to the one
// whose link is broken): each block's length against what is left of the BLOB, each link to a block
// of the file no chain has claimed, each block's back link. read: the bytes the blocks before the
// current one hold. Returns false when a check failed.
bool TTableRepairRun::FollowChain(TChainBlock& block, int32_t n, int32_t id, int64_t total, int64_t& read) {
    const int64_t room = Blob->BlockDataSize();
    bool ok = true;
    for (;;) {
        if (read < total && !CheckBlockLength(block, n, id, std::min(room, total - read))) {
            ok = false;
        }
        const int32_t next = block.Header.NextNumber;
        if (next == 0) {
            return ok;
        }
        if (!CheckLink(block, n, id)) {
            return false;
        }
        Blocks.Set(static_cast<uint32_t>(next));
        if (read < total) {
            read += block.Header.Length;
        }
        const int32_t previous = block.Number;
        MoveTo(block, next);
        if (!VerifyOnly && block.Header.PrevNumber != previous) {
            block.Header.PrevNumber = previous;
            block.Dirty = true;
        }
    }
}

// A block's length: full blocks up to the last, which holds the rest.
bool TTableRepairRun::CheckBlockLength(TChainBlock& block, int32_t n, int32_t id, int64_t expected) {
    if (block.Header.Length == expected) {
        return true;
    }
    Messages.Log<TRepairMessage::BlobBlockSize>(n, id);
    if (!VerifyOnly) {
        block.Header.Length = static_cast<uint16_t>(expected);
        block.Dirty = true;
    }
    return false;
}

// The link to the next block: a block of the file that no chain has claimed yet. Repair ends the
// chain at a broken link.
bool TTableRepairRun::CheckLink(TChainBlock& block, int32_t n, int32_t id) {
    const int32_t next = block.Header.NextNumber;
    const bool outside = next < 0 || next > BlockCount;
    if (!outside && !Blocks.Test(static_cast<uint32_t>(next))) {
        return true;
    }
    if (outside) {
        Messages.Log<TRepairMessage::BlobIntraBlockPointer>(n, id);
    } else {
        Messages.Log<TRepairMessage::BlobRecursivePointer>(n, id);
    }
    if (!VerifyOnly) {
        block.Header.NextNumber = 0;
        block.Dirty = true;
    }
    return false;
}

void TTableRepairRun::MoveTo(TChainBlock& block, int32_t number) {
    ReleaseBlock(block);
    block.Number = number;
    block.Header = BlockReader->Header(number);
}

// Repair: a changed block written through the BLOB file object (whose copy of the block is brought up
// to date first), after which the header window reads the file again.
void TTableRepairRun::ReleaseBlock(TChainBlock& block) {
    if (block.Dirty && !VerifyOnly) {
        TBlobBlock whole;
        Blob->GetBlock(block.Number, whole);
        whole.Header = block.Header;
        Blob->PutBlock(whole);
        Blob->Flush();
        BlockReader->Invalidate();
    }
    block.Dirty = false;
}

// ---- indexes ---------------------------------------------------------------------------------------

// The slots whose trees the key presence check reads: every index, and the full-text index when it
// has fields or a tree.
std::vector<int> TTableRepairRun::TreeSlots() const {
    std::vector<int> slots;
    for (int slot = 0; slot <= Index->IndexCount(); ++slot) {
        slots.push_back(slot);
    }
    if (!TextFields.empty() || Index->RootPage(TextIndexSlot) != 0) {
        slots.push_back(TextIndexSlot);
    }
    return slots;
}

// Step 6 of the run, the key presence outcome of the scan (see the top of this file): every tree's
// check, and its leaf entries against the keys the records call for.
void TTableRepairRun::CompareIndexes() {
    TreeOk.fill(true);
    if (ForceRebuild || !IndexValid) {
        return;
    }
    const std::vector<int> slots = TreeSlots();
    // The page counters, which the header check sees only to lie in the file: the next page made
    // must be the first one past the file, and the free chain must not start at a page of a tree.
    // The next insert would otherwise take a live page, or leave a gap, as a new one.
    const int32_t freeHead = Index->Header().NextFreePage;
    bool freeHeadInTree = false;
    try {
        if (!VerifyOnly) {
            Index->Flush(); // the trees are read from the file below
        }
        if (Index->Header().NextEndingPage != Index->PhysicalPageCount() + 1) {
            IndexValid = false;
            return;
        }
        TEngineFile file;
        file.Open(Cursor.OpenIndexFilePath(), Cursor.TableName(), true, TFileLockMode::None);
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
            freeHeadInTree = freeHeadInTree || walk.Visited(freeHead);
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
    if (freeHeadInTree) {
        Messages.Log<TRepairMessage::FreePagePointer>();
        IndexValid = false;
    }
}

// Step 7 of the run: the tree check of every index (its outcome is known from the scan).
void TTableRepairRun::IndexStructureStep() {
    if (!IndexValid) {
        return;
    }
    Progress.Begin(RepairStepName(TRepairStep::IndexData, VerifyOnly), true);
    const int count = Index->IndexCount();
    for (int slot = 0; slot <= count; ++slot) {
        if (IndexValid && !TreeOk[static_cast<size_t>(slot)]) {
            IndexValid = false;
        }
        if (count > 0) {
            Progress.Report(slot * 100 / count);
        }
    }
    Progress.Close();
}

// Step 8 of the run: the index file emptied and every active record's keys inserted again. A
// forced rebuild is no finding and logs nothing, unless the index file had to be replaced; verify
// only reports that the indexes are wrong.
void TTableRepairRun::RebuildIndexes() {
    const bool finding = !ForceRebuild || IndexFileLost;
    if (VerifyOnly || finding) {
        Messages.Log<TRepairMessage::IndexesInvalid>();
    }
    if (!VerifyOnly) {
        Progress.Begin(
            RepairStepName(ForceRebuild ? TRepairStep::IndexRebuild : TRepairStep::IndexRepair, false),
            false);
        StartNewIndexFile();
        Index->EmptyIndex(false);
        if (TextParamsStored) {
            Index->WriteTextParams(TextParams);
        }
        ReinsertRecords();
        Progress.Close();
        if (finding) {
            Messages.Log<TRepairMessage::IndexesFixed>();
        }
    }
    if (finding) {
        Result = false;
    }
}

// The index file the rebuild fills: a new file beside the old one (TableRewrite.h), given the old
// file's header and definitions as the run holds them, so that emptying it writes exactly what
// emptying the old file in place would. The old file stays whole until the new one is complete.
void TTableRepairRun::StartNewIndexFile() {
    const TEngineSettings& settings = Cursor.Settings();
    NewIndex.emplace(Cursor.Database(), Cursor.TableName());
    NewIndexFile = std::make_unique<TEngineIndexFile>(settings);
    // Named after the table, which the errors of its inserts speak of.
    NewIndexFile->CreateDefaultFile(NewIndex->FilePath(settings.TableIndexExtension), Cursor.TableName(),
                                    TFileLockMode::Exclusive, Index->PageSize(), Data->TableCipher(),
                                    Data->FieldDefinitions(), Data->RecordLength());
    NewIndexFile->Header() = Index->Header();
    for (int slot = 0; slot < static_cast<int>(IndexSlotCount); ++slot) {
        NewIndexFile->SetDefinition(slot, Index->Definition(slot));
    }
    Index = NewIndexFile.get();
}

// After the table is closed: the new index file (closed before the table) switched in with a rename.
void TTableRepairRun::FinishNewIndexFile() {
    if (!NewIndexFile) {
        return;
    }
    TTableSwitchOptions options;
    options.IndexFileOnly = true;
    options.SuppressBackups = true;
    NewIndex->SwitchInto(Cursor.TableName(), options);
    NewIndexFile.reset();
    NewIndex.reset();
}

// A run that failed: the new index file closed and removed, the old one left as it is.
void TTableRepairRun::DropNewIndexFile() noexcept {
    if (!NewIndex) {
        return;
    }
    TCloseSteps quietly;
    quietly.Run([&] { NewIndexFile->CloseFile(); });
    NewIndexFile.reset();
    NewIndex->Remove();
    NewIndex.reset();
}

// The active records, read again in physical order as the scan left them, each re-indexed: in bulk
// (BuildBatch) while the build can take them, else one key at a time (RebuildRecord).
void TTableRepairRun::ReinsertRecords() {
    Data->Flush(); // the records as the scan left them, for the reader below
    const uint32_t length = RecordLength;
    const int32_t physical = Data->PhysicalRecordCount();
    RebuildPhysical = physical;
    TRecordReader reader(Cursor.DataFilePath(), Cursor.TableName(), Data->TableCipher());
    const uint64_t headerSize = Data->HeaderSize();
    const int32_t batch = std::clamp(physical, 1, TRecordReader::BatchOf(length));
    std::vector<uint8_t> buffers[2];
    const auto load = [&](std::vector<uint8_t>& buffer, int32_t first) {
        buffer.resize(static_cast<size_t>(batch) * length);
        reader.Read(first, std::min(batch, physical - first + 1), length, headerSize, buffer.data());
    };
    if (TIndexBuild::CanBuild(*Index, !TextFields.empty())) {
        Build = std::make_unique<TIndexBuild>(*Index, length, !TextFields.empty());
    }
    // The next records are read on a lane of their own while this thread re-indexes the ones before
    // them (dropping a record writes that record only).
    // (A table of one batch is read on this thread alone.)
    TTaskLane ahead;
    std::future<void> ready;
    if (physical >= 1) {
        load(buffers[0], 1);
    }
    for (int32_t n = 1, cur = 0; n <= physical; cur = 1 - cur) {
        const int32_t count = std::min(batch, physical - n + 1);
        if (n > 1) {
            ready.get();
        }
        std::vector<uint8_t>& buffer = buffers[cur];
        if (const int32_t next = n + count; next <= physical) {
            ready = ahead.Post([&, next, other = &buffers[1 - cur]] { load(*other, next); });
        }
        for (int32_t i = 0; i < count; ++i, ++n) {
            uint8_t* rec = buffer.data() + static_cast<size_t>(i) * length;
            const bool active = rec[RecordStatusOffset] == RecordActive;
            if (active && Build) {
                const bool full = Build->Add(n, rec);
                ReportUpTo.push_back(n);
                if (full) {
                    BuildBatch();
                }
                continue;
            }
            if (active) {
                RebuildRecord(n, rec);
            }
            if (Build && Build->Count() > 0) {
                ReportUpTo.back() = n; // reported after the record before it
            } else {
                ReportRebuilt(n, n);
            }
        }
    }
    if (Build) {
        BuildBatch(); // ends the build itself when a record of the batch cannot go in bulk
    }
    if (Build) {
        Build->Finish();
        Build.reset();
    }
}

void TTableRepairRun::ReportRebuilt(int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; ++n) {
        Progress.Report(static_cast<int>(static_cast<int64_t>(n) * 100 / RebuildPhysical));
    }
}

// The records of the build's batch, decided in order as RebuildRecord decides them, then inserted.
// A record the build cannot take ends the build: the trees are finished as they stand and that
// record and the rest go one key at a time.
void TTableRepairRun::BuildBatch() {
    TIndexBuild& build = *Build;
    build.Prepare();
    const int32_t count = build.Count();
    for (int32_t i = 0; i < count; ++i) {
        if (!BuildRecord(i)) {
            // Insert empties the batch: the records from i on are copied out first.
            const size_t rest = static_cast<size_t>(count - i);
            std::vector<int32_t> numbers(rest);
            std::vector<uint8_t> records(rest * RecordLength);
            for (size_t k = 0; k < rest; ++k) {
                const auto at = static_cast<int32_t>(i + static_cast<int32_t>(k));
                numbers[k] = build.RecordNumber(at);
                std::memcpy(records.data() + k * RecordLength, build.Record(at), RecordLength);
            }
            build.Insert(i);
            build.Finish();
            for (size_t k = 0; k < rest; ++k) {
                RebuildRecord(numbers[k], records.data() + k * RecordLength);
                ReportRebuilt(numbers[k], ReportUpTo[static_cast<size_t>(i) + k]);
            }
            ReportUpTo.clear();
            Build.reset();
            return;
        }
        ReportRebuilt(build.RecordNumber(i), ReportUpTo[static_cast<size_t>(i)]);
    }
    build.Insert();
    ReportUpTo.clear();
}

// Record i of the build's batch: dropped when it collides on a unique key, else taken in with its
// full-text keys (without them when they cannot be made, as RebuildRecord leaves it). False when the
// build cannot take it; nothing is logged then.
bool TTableRepairRun::BuildRecord(int32_t i) {
    const int32_t n = Build->RecordNumber(i);
    uint8_t* rec = Build->Record(i);
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    if (Build->Collision(i) >= 0) {
        ReportRemoved(n, id, rec);
        try {
            DropDuplicate(n, rec, 0, {});
        } catch (const std::exception& again) {
            RebuildFailed(n, id, again);
        }
        return true;
    }
    if (TextFields.empty()) {
        return Build->Accept(i);
    }
    std::optional<std::string> failure;
    std::vector<std::vector<uint8_t>> words;
    try {
        words = TextKeys(rec);
    } catch (const EEngineError& e) {
        if (e.ErrorCode == ERR_KEY_VIOLATION) {
            return false;
        }
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!Build->Accept(i, words)) {
        return false;
    }
    if (failure) {
        RebuildFailed(n, id, std::runtime_error(*failure));
    }
    return true;
}

// The keys of record n inserted into every index. A record that collides with another on a unique
// key is dropped; any other error is logged and the rebuild goes on.
void TTableRepairRun::RebuildRecord(int32_t n, uint8_t* rec) {
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    int insertedSlots = 0; // slots 0 .. insertedSlots - 1 hold the record's key
    std::vector<std::vector<uint8_t>> textInserted;
    try {
        BuildRebuildKeys(rec);
        for (int slot = 0; slot <= Index->IndexCount(); ++slot) {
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
        if (e.ErrorCode != ERR_KEY_VIOLATION) {
            RebuildFailed(n, id, e);
            return;
        }
        ReportRemoved(n, id, rec); // raises out of the repair when the caller cannot keep its copy
        try {
            DropDuplicate(n, rec, insertedSlots, textInserted);
        } catch (const std::exception& again) {
            RebuildFailed(n, id, again);
        }
    } catch (const std::exception& e) {
        RebuildFailed(n, id, e);
    }
}

// The record's key for every index into RebuildKeys. Every unique index refuses the record before
// any key of it goes in. (Slot 0, always unique, refuses it in its insert, which changes nothing when
// the key is there.)
void TTableRepairRun::BuildRebuildKeys(const uint8_t* rec) {
    const int count = Index->IndexCount();
    if (RebuildKeys.size() < static_cast<size_t>(count) + 1) {
        RebuildKeys.resize(static_cast<size_t>(count) + 1);
    }
    for (int slot = 0; slot <= count; ++slot) {
        const TKeyLayout& layout = Index->KeyLayout(slot);
        std::vector<uint8_t>& key = RebuildKeys[static_cast<size_t>(slot)];
        key.resize(layout.KeySize);
        layout.BuildKey(rec, RecordLength, key.data());
        if (slot > 0 && layout.Unique && Index->FindKey(slot, key.data())) {
            throw EEngineError::Index(ERR_KEY_VIOLATION, Index->IndexDisplayName(slot), Cursor.TableName());
        }
    }
}

void TTableRepairRun::RebuildFailed(int32_t n, int32_t id, const std::exception& e) {
    Messages.Log<TRepairMessage::RebuildUnexpectedError>(e.what(), n, id);
    Result = false;
}

// The record about to be removed, with its BLOB values, handed to Events.RecordRemoved.
void TTableRepairRun::ReportRemoved(int32_t n, int32_t id, const uint8_t* rec) {
    if (!Cursor.Events.RecordRemoved) {
        return;
    }
    TRemovedRecord removed{Cursor.TableName(), n, id, &Fields, {rec, rec + RecordLength}, {}, {}};
    for (const TEngineFieldDefinition* f : BlobFields) {
        const int index = static_cast<int>(f - Fields.data());
        if (Blob == nullptr || IsFieldNull(*f, rec)) {
            continue;
        }
        try {
            const std::vector<uint8_t> bytes = Blob->ReadFieldBlob(*f, rec);
            removed.Blobs[index] = std::string(bytes.begin(), bytes.end());
        } catch (const std::exception&) {
            removed.UnreadableBlobs.push_back(index);
        }
    }
    Cursor.Events.RecordRemoved(removed);
}

// A record that collides with another on a unique key: its keys taken out again, its BLOBs emptied
// and the record freed. The only way repair removes a record.
void TTableRepairRun::DropDuplicate(int32_t n, uint8_t* rec, int insertedSlots,
                                    const std::vector<std::vector<uint8_t>>& textInserted) {
    const int32_t id = GetLE<int32_t>(rec + RecordIDOffset);
    Messages.Log<TRepairMessage::RebuildRecordDeleted>(n, id);
    Result = false;
    // The counter stays at the highest value the scan found even when its record goes (the value was
    // handed out, and the removed record is kept elsewhere), unless that value is the largest integer.
    HighestAutoIncDropped =
        HighestAutoIncDropped || (HighestAutoInc == INT32_MAX && HoldsHighestAutoInc(rec));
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

void TTableRepairRun::NoteAutoInc(const uint8_t* rec) {
    for (const TEngineFieldDefinition* f : AutoIncFields) {
        if (!IsFieldNull(*f, rec)) {
            const int64_t v = GetFieldInteger(*f, rec);
            if (v != 0 && v > HighestAutoInc) {
                HighestAutoInc = static_cast<int32_t>(v);
            }
        }
    }
}

bool TTableRepairRun::HoldsHighestAutoInc(const uint8_t* rec) const {
    return std::any_of(AutoIncFields.begin(), AutoIncFields.end(), [&](const TEngineFieldDefinition* f) {
        return !IsFieldNull(*f, rec) && GetFieldInteger(*f, rec) == HighestAutoInc;
    });
}

// The rebuild removed a record holding the largest integer as its auto-increment value, the highest
// the scan found: the highest of the records that stay is read again, so that the counter is set from
// the table as it is left (a counter left at the largest integer, which no record holds any more,
// would make a second repair necessary). Below the largest integer the counter keeps a removed
// record's value, so that no value is handed out twice.
void TTableRepairRun::RescanHighestAutoInc() {
    Data->Flush();
    HighestAutoInc = 0;
    const int32_t physical = Data->PhysicalRecordCount();
    TRecordReader reader(Cursor.DataFilePath(), Cursor.TableName(), Data->TableCipher());
    const int32_t batch = std::clamp(physical, 1, TRecordReader::BatchOf(RecordLength));
    std::vector<uint8_t> buffer(static_cast<size_t>(batch) * RecordLength);
    for (int32_t n = 1; n <= physical;) {
        const int32_t count = std::min(batch, physical - n + 1);
        reader.Read(n, count, RecordLength, Data->HeaderSize(), buffer.data());
        for (int32_t i = 0; i < count; ++i, ++n) {
            const uint8_t* rec = buffer.data() + static_cast<size_t>(i) * RecordLength;
            if (rec[RecordStatusOffset] == RecordActive) {
                NoteAutoInc(rec);
            }
        }
    }
}

// Step 9 of the run: the next record ID (in verify mode the run's own count, which substitute IDs
// moved on), the next auto-increment value and the record count against what the scan found.
void TTableRepairRun::CheckCounters() {
    if (HighestAutoIncDropped) {
        RescanHighestAutoInc();
    }
    TEngineDataHeader& hdr = Data->MutableHeader();
    if (VerifyOnly) {
        if (SubstituteCounter < HighestID || SubstituteCounter == INT32_MAX) {
            Messages.Log<TRepairMessage::NextRecordID>(SubstituteCounter);
            Result = false;
        }
    } else if (hdr.LastRecordID < HighestID || StartLastRecordID == INT32_MAX) {
        Messages.Log<TRepairMessage::NextRecordID>(hdr.LastRecordID);
        hdr.LastRecordID = HighestID;
        Data->MarkHeaderDirty();
        Result = false;
    }

    // A counter at the largest integer makes the next append start again at 1; it is wrong unless a
    // record holds that value (the counter then stands where the records put it, and no other value
    // would be right either).
    if (hdr.LastAutoIncID < HighestAutoInc ||
        (hdr.LastAutoIncID == INT32_MAX && HighestAutoInc != INT32_MAX)) {
        Messages.Log<TRepairMessage::NextAutoIncValue>(hdr.LastAutoIncID);
        if (!VerifyOnly) {
            hdr.LastAutoIncID = HighestAutoInc;
            Data->MarkHeaderDirty();
        }
        Result = false;
    }

    if (hdr.RecordCount != Active) {
        if (Recover) {
            Messages.Log<TRepairMessage::RecordCountAdjusted>();
        } else {
            Messages.Log<TRepairMessage::TotalRecordCount>(hdr.RecordCount);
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

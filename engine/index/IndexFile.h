#pragma once
// The index file (".idx") of a table: every index of the table as a B-tree of fixed-size pages that
// map keys to physical record numbers of the data file.
//
// File layout:
//
//   Offset   Size                Content
//   0        512                 index header (TEngineIndexHeader); encrypted when the table is
//   512      24 576              32 definition slots of 768 bytes (TEngineIndexDefinition, IndexKey.h),
//                                encrypted as one buffer when the table is
//   25 088   IndexPageSize x N   pages 1..N; page n starts at 25 088 + (n - 1) x IndexPageSize; each
//                                page encrypted on its own when the table is
//
// TEngineIndexHeader (512 bytes):
//
//   Offset  Width        Field           Meaning
//   0       int32        UpdateStamp     incremented on every header write
//   4       4            EmptySpace1     zero
//   8       byte         VersionNum      6; 0..5 older generations (12035), above 6 not a table (12036)
//   9       16           FileSignature   MD5 of the engine signature text
//   25      int32        NextFreePage    head of the free-page chain, 0 = none
//   29      int32        NextEndingPage  number of pages + 1
//   33      byte         IndexCount      secondary indexes, 0..30
//   34      32 x int32   RootPages       root page of each slot's tree, 0 = empty tree
//   162     32 x int32   DataRootPages   entry 31: first page of the full-text parameter chain
//                                        (0 = defaults); the others are only checked to be valid
//   290     Boolean      IsDirty         in-memory flag, ignored on read
//   291     221          EmptySpace2     zero
//
// Slot 0 holds the primary index, slots 1..IndexCount the secondary indexes in creation order, slot
// 31 the full-text index "Sys Text"; unused slots are zero. IndexPageSize and the locale come from the
// data header; the file object takes them (and the cipher) as parameters.
//
// Pages are read through a cache of decoded pages (IndexPage.h) bounded by the engine's index buffer
// settings; changed pages, the header and the definitions are written back when the file is flushed
// or closed, and pages leave the cache (written first when changed) only between operations. A tree
// change that splits, frees or merges pages is all-or-nothing: when it fails part-way (a damaged
// file), the pages and the header are put back as they were.
//
// One object serves one open table and is not itself synchronised: the table's locks let one
// operation at a time reach it, and the file layer's critical section covers every transfer.

#include "engine/index/BTree.h"
#include "engine/index/FullText.h"
#include "engine/io/CacheBudget.h"
#include "engine/io/EngineCrypto.h"
#include "engine/io/EngineFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/TableDefinition.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace crvnt {

constexpr size_t IndexHeaderSize = 512;
constexpr size_t IndexDefinitionsSize = IndexSlotCount * IndexDefinitionSize; // 24 576
constexpr uint64_t IndexPagesOffset = IndexHeaderSize + IndexDefinitionsSize; // 25 088
// Where page number (from 1) of a file with pages of pageSize bytes starts.
inline constexpr uint64_t IndexPageOffset(int32_t number, uint32_t pageSize) {
    return IndexPagesOffset + static_cast<uint64_t>(number - 1) * pageSize;
}
// Reads page number of format straight from an index file, past its cache, into page (decrypted
// when cipher is given), using raw (PageSize bytes) for the stored bytes; false when they do not
// decode as a page of that format. The maintenance walks read whole trees this way, one page object
// per level, without filling the page cache.
bool ReadIndexPageDirect(TEngineFile& file, const TEngineCipher* cipher, int32_t number,
                         const TPageFormat& format, std::vector<uint8_t>& raw, TIndexPage& page);
constexpr uint32_t MinIndexPageSize = 64;
constexpr uint32_t MaxIndexPageSize = 65536;

// The page size verify and repair read an index file of fileSize bytes with, when the data header
// gives stored: stored when it is a valid page size (a multiple of 8 within 64..65536) whose pages can
// hold a tree of the full-text keys every index file has a slot for; else the
// largest power of two from 65536 down to 1024 of which the file holds whole pages (a file without
// pages, or none of them: 4096). A page size no index file can have makes every open refuse the
// table; repair stores the size it used and rebuilds the trees in it when they do not read.
uint32_t RepairingIndexPageSize(int32_t stored, uint64_t fileSize);

struct TEngineIndexHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 6;
    TMD5Digest FileSignature{};
    int32_t NextFreePage = 0;
    int32_t NextEndingPage = 1;
    uint8_t IndexCount = 0;
    std::array<int32_t, IndexSlotCount> RootPages{};
    std::array<int32_t, IndexSlotCount> DataRootPages{};
    bool IsDirty = false;

    static TEngineIndexHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

struct TIndexFileOptions {
    uint32_t PageSize = 4096;              // IndexPageSize of the data header
    int32_t LocaleID = 0;                  // only 0 (byte order) is supported on this platform
    const TEngineCipher* Cipher = nullptr; // encrypted table: the table's cipher (kept, not owned)
    // FileSignature digests accepted at open; the first one is written by CreateFile.
    std::vector<TMD5Digest> Signatures;
    // Cache geometry: the page cache holds up to BufferSize x BufferCount bytes of pages.
    uint32_t BufferSize = 65536;
    uint32_t BufferCount = 8192;
    // Repairing and verifying opens: an IndexCount above 30 is read as 30 (StoredIndexCount keeps
    // it) for the header repair to judge, instead of refusing the file.
    bool AnyIndexCount = false;

    // From the engine settings: both accepted signatures (the configured one written) and the index
    // cache geometry.
    static TIndexFileOptions FromSettings(const TEngineSettings& settings, uint32_t pageSize,
                                          const TEngineCipher* cipher = nullptr, int32_t localeID = 0);
};

class TEngineIndexFile final : public TIndexPageStore {
public:
    TEngineIndexFile() = default;
    // Takes signatures and cache geometry from the settings (kept by reference) for the forms of
    // OpenFile / CreateFile below that name only the page size and cipher.
    explicit TEngineIndexFile(const TEngineSettings& settings) : Settings(&settings) {}
    ~TEngineIndexFile() override;
    TEngineIndexFile(const TEngineIndexFile&) = delete;
    TEngineIndexFile& operator=(const TEngineIndexFile&) = delete;

    // Opens the file and reads the header and the definitions: version 0..5 gives 12035, any other
    // version or a foreign signature 12036, IndexCount above 30 or a page size that is not a multiple of
    // 8 within 64..65536 gives 8961; a file too short to hold header and definitions 9217.
    void OpenFile(const std::string& path, const std::string& tableName, bool readOnly,
                  TFileLockMode lockMode, const TIndexFileOptions& options);
    // Creates a new file with empty trees and the default definitions: a primary index on the record
    // ID and a full-text definition without fields.
    void CreateFile(const std::string& path, const std::string& tableName, TFileLockMode lockMode,
                    const TIndexFileOptions& options);

    // The table's forms (constructed with the settings): the page size and cipher come from the data
    // file, and so do the fields the keys are made from. Unless repairing, the definition check of a
    // normal open runs (CheckHeader).
    void OpenFile(const std::string& path, const std::string& tableName, bool readOnly,
                  TFileLockMode lockMode, uint32_t pageSize, const TEngineCipher* cipher,
                  const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength, bool repairing);
    // A new file with the default definitions only (the replacement of a missing index file).
    void CreateDefaultFile(const std::string& path, const std::string& tableName, TFileLockMode lockMode,
                           uint32_t pageSize, const TEngineCipher* cipher,
                           const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength);
    // A new file with the indexes of a table definition: its primary index, secondary indexes in order
    // and full-text fields.
    void CreateFile(const std::string& path, const std::string& tableName, TFileLockMode lockMode,
                    uint32_t pageSize, const TEngineCipher* cipher, const TTableDefinition& table,
                    const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength);

    // Writes everything changed and closes (safe when closed).
    void CloseFile();
    bool IsOpen() const { return File.IsOpen(); }
    bool IsReadOnly() const { return File.IsReadOnly(); }
    const std::string& TableName() const override { return Table; }
    uint32_t PageSize() const { return Options.PageSize; }
    const std::string& FilePath() const { return File.Path(); }
    const TEngineCipher* Cipher() const { return Options.Cipher; }
    // Pages were written to the file past this object (a bulk build, IndexBuild.h): the file layer's
    // cache is written back and dropped, and the file's size read again. The pages must be ones this
    // object does not hold.
    void FileWrittenPastCache() { File.Invalidate(); }

    // The table's fields, which the key layouts are made from (call after opening and whenever the
    // field definitions change).
    void SetFields(const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength);

    // The definition check of a normal open (every failure 8961): free-page pointer, every slot
    // 0..IndexCount and slot 31, key fields, key sizes, root and data root pages.
    void CheckHeader(const std::vector<TEngineFieldDefinition>& fields);

    // ---- header --------------------------------------------------------------------------------
    TEngineIndexHeader& Header() { return Hdr; }
    const TEngineIndexHeader& Header() const { return Hdr; }
    void MarkHeaderDirty() { Hdr.IsDirty = true; }
    // Reads the 512 header bytes from the file.
    void ReadHeader();
    // Writes the header when changed or forced, after incrementing UpdateStamp.
    void WriteHeader(bool force = false);
    // Empties all trees in the header: NextFreePage 0, NextEndingPage 1, every root and data root 0,
    // VersionNum 6.
    void ClearHeader();
    // Re-reads the header; when another writer changed it, drops every cached page and re-reads the
    // definitions. Answers whether it changed.
    bool CheckForChanges();
    // Writes changed pages, header and definitions to the file.
    void Flush();

    int IndexCount() const { return Hdr.IndexCount; }
    // The IndexCount the file held when opened (above 30 only with AnyIndexCount).
    int StoredIndexCount() const { return StoredCount; }
    // Pages in the file according to the header (NextEndingPage - 1).
    int32_t PageCount() const override { return Hdr.NextEndingPage > 1 ? Hdr.NextEndingPage - 1 : 0; }
    // Whole pages physically in the file.
    int32_t PhysicalPageCount();
    // 0, or a page number of the file.
    bool IsValidPageRef(int32_t page) { return page == 0 || (page >= 1 && page <= PhysicalPageCount()); }

    // ---- definitions -----------------------------------------------------------------------------
    const TEngineIndexDefinition& Definition(int slot) const;
    void SetDefinition(int slot, const TEngineIndexDefinition& def);
    void MarkDefinitionsDirty() { DefinitionsDirty = true; }
    void WriteDefinitions(bool force = false);
    int32_t RootPage(int slot) const override;
    void SetRootPage(int slot, int32_t page) override;
    int32_t DataRootPage(int slot) const;
    void SetDataRootPage(int slot, int32_t page);
    // The slot of a secondary index by name (case-insensitive), 0 for an empty name, -1 when none.
    int FindIndex(const std::string& name) const;
    // The name errors use: the index name, "Primary" for slot 0.
    std::string IndexDisplayName(int slot) const;

    // Replaces the primary index (no fields: on the record ID alone); its old tree is freed.
    void AddPrimaryIndex(const TIndexDefinition& request, const std::vector<TEngineFieldDefinition>& fields);
    // Adds a secondary index in the next slot and returns the slot. 9487 beyond 30 indexes or 128 key
    // fields, 10022 for a bad or duplicate name, 9985 for an unknown or BLOB key field, 10026 for a key
    // size out of range.
    int AddSecondaryIndex(const TIndexDefinition& request, const std::vector<TEngineFieldDefinition>& fields);
    // Sets the full-text definition of slot 31 to these string or memo fields (9985 otherwise); its
    // old tree is freed, the parameters are kept.
    void SetTextIndex(const std::vector<std::string>& fieldNames,
                      const std::vector<TEngineFieldDefinition>& fields);
    // Deletes secondary index slot (1..IndexCount): frees its tree's pages and moves the later slots
    // down by one.
    void DeleteIndex(int slot);
    // Empties every tree: header cleared, file cut back to the end of the definitions (25 088 bytes),
    // definitions kept. With keepTextParams a stored parameter chain is written again afterwards.
    void EmptyIndex(bool keepTextParams = false);

    // ---- keys ------------------------------------------------------------------------------------
    // The key layout of a slot; 8961 when its definition cannot describe keys of the table's fields.
    const TKeyLayout& KeyLayout(int slot);
    const TKeyLayout& Layout(int slot) { return KeyLayout(slot); }
    uint16_t KeySize(int slot) { return KeyLayout(slot).KeySize; }
    std::vector<uint8_t> BuildKey(int slot, const uint8_t* record, size_t recordLength);
    // A range or seek key from the first givenParts key fields of a record buffer (TKeyLayout).
    std::vector<uint8_t> BuildPartialKey(int slot, const uint8_t* record, size_t recordLength,
                                         size_t givenParts, bool fillHigh);
    int CompareKeys(int slot, const uint8_t* a, const uint8_t* b) { return KeyLayout(slot).Compare(a, b); }

    // ---- trees -----------------------------------------------------------------------------------
    // The tree of a slot (8961 when its definition is unusable). The reference stays valid until the
    // definitions or fields change or the file closes.
    TBTree& Tree(int slot);
    void InsertKey(int slot, const uint8_t* key, int32_t recordNumber);
    void DeleteKey(int slot, const uint8_t* key);
    bool FindKey(int slot, const uint8_t* key, int32_t* recordNumber = nullptr);
    int64_t CountKeys(int slot);
    // The tree check and key presence check of verify; false on any fault, never throw.
    bool CheckTree(int slot, int64_t expectedCount, int64_t physicalRecords);
    bool CheckKeyPresence(int slot, const uint8_t* key, int32_t recordNumber);
    bool First(int slot, TIndexPosition& pos);
    bool Last(int slot, TIndexPosition& pos);
    bool Next(int slot, TIndexPosition& pos);
    bool Prior(int slot, TIndexPosition& pos);
    bool Seek(int slot, const uint8_t* key, TIndexPosition& pos);
    bool SeekLast(int slot, const uint8_t* key, TIndexPosition& pos);

    // ---- full text -------------------------------------------------------------------------------
    // The parameters (the defaults when DataRootPages[31] is 0); 8965 when the chain is damaged.
    TTextIndexParams ReadTextParams();
    void WriteTextParams(const TTextIndexParams& params);

    // ---- page store ------------------------------------------------------------------------------
    TIndexPage& ReadPage(int32_t number, const TPageFormat& fmt) override;
    TIndexPage& AllocatePage(uint8_t type, const TPageFormat& fmt) override;
    void ReleasePage(int32_t number) override;
    void TrimCache() override;
    void BeginChange(const std::vector<TIndexPage*>& pages) override;
    void EndChange(bool keep) override;
    // Pages of a slot's tree are packed in this format.
    TPageFormat FormatOf(int slot) const;
    // Cached pages (for tests and benchmarks).
    size_t CachedPageCount() const { return Cache.size(); }

private:
    [[noreturn]] void Corrupt() const;
    // The slot as an index into the per-slot arrays; 8961 outside 0..31.
    size_t CheckedSlot(int slot) const;
    void Prepare(const std::string& tableName, const TIndexFileOptions& options, uint16_t badPageSize);
    void SetUpCache();
    TIndexFileOptions OptionsFor(uint32_t pageSize, const TEngineCipher* cipher) const;
    void FreeTree(int slot);
    TEngineIndexDefinition MakeDefinition(const TIndexDefinition& request,
                                          const std::vector<TEngineFieldDefinition>& fields,
                                          bool primary) const;
    void ReadDefinitions();
    void WritePage(TIndexPage& page);
    void DropCache();
    void InvalidateLayouts();
    uint64_t PageOffset(int32_t number) const { return IndexPageOffset(number, Options.PageSize); }

    const TEngineSettings* Settings = nullptr;
    TEngineFile File;
    std::string Table;
    TIndexFileOptions Options;
    TEngineIndexHeader Hdr;
    int StoredCount = 0;
    std::array<TEngineIndexDefinition, IndexSlotCount> Defs{};
    bool DefinitionsDirty = false;

    std::vector<TEngineFieldDefinition> Fields;
    uint32_t RecordLength = 0;
    std::array<TKeyLayout, IndexSlotCount> Layouts{};
    std::array<bool, IndexSlotCount> LayoutBuilt{};
    std::array<bool, IndexSlotCount> LayoutValid{};
    std::array<std::unique_ptr<TBTree>, IndexSlotCount> Trees{};

    std::unordered_map<int32_t, std::unique_ptr<TIndexPage>> Cache;
    // Direct-mapped table of recently used pages in front of the map (the upper tree levels are read
    // by every operation); entries are cleared when their page leaves the cache.
    static constexpr size_t RecentSize = 4096;
    std::array<TIndexPage*, RecentSize> Recent{};
    // The all-or-nothing change in progress: the header and the pages as they were before it, and the
    // pages it made that did not exist before.
    bool Changing = false;
    int ChangeDepth = 0;
    TEngineIndexHeader HeaderBefore;
    std::vector<std::pair<TIndexPage*, std::unique_ptr<TIndexPage>>> PagesBefore;
    std::vector<int32_t> PagesMade;
    void KeepBefore(TIndexPage& page);
    size_t MaxCachedPages = 1024;
    TBudgetCharge PageCharge; // the cached pages' bytes, charged to the process's cache budget
    size_t PageLimit() const;
    uint64_t Clock = 0;
    std::vector<uint8_t> PageBuffer;
};

} // namespace crvnt

#pragma once
// One page of the index file, held decoded in memory.
//
// Page layout (IndexPageSize bytes): a 13-byte page header, then the packed entries.
//
//   Offset  Width   Field            Meaning
//   0       byte    PageType         0 root branch, 1 branch, 2 leaf, 3 root that is also a leaf,
//                                    4 full-text parameter page
//   1       uint16  NumberOfKeys     entries on the page
//   3       int32   LeftNumber       previous page on the same tree level, 0 = none
//   7       int32   RightNumber      next page on the same level, 0 = none; a free page: next free page
//   11      uint16  CompressedSize   leaf of a compressed index: bytes used by the packed entries
//   13      ...     entries
//
// Entries:
//   branch (types 0, 1)   key (KeySize), child page (int32), and unless NoKeyStatistics the number of
//                         keys in the child's subtree (int32); the key is the child's first key
//   leaf, compression 0   key, record number (int32)
//   compression 1         p = leading bytes equal to the previous key on the page (0 for the first,
//                         at most 254), key bytes p..KeySize-1, record number
//   compression 2         t = trailing zero bytes of the key (at most 254) not counting the 4-byte
//                         record-ID suffix of a non-unique key, the key bytes without them (suffix
//                         kept after them), record number
//   compression 3         p, t (counted after the prefix; the suffix is kept apart when at least 5
//                         bytes remain after the prefix), the key bytes p..KeySize-t, record number
//   CompressedSize = sum(KeySize - p + 5) for 1, sum(KeySize - t + 5) for 2, sum(KeySize - p - t + 6)
//   for 3. Bytes after the entries are not interpreted.
//
// In memory a page keeps its keys unpacked and contiguous (Count x KeySize bytes) with the record
// numbers or child pages and subtree counts beside them, so that searches and inserts work on plain
// arrays; packing happens only when the page is written. For a compressed leaf the packed size is kept
// up to date entry by entry, which is what decides when the page overflows.

#include "engine/index/IndexKey.h"

#include <cstdint>
#include <vector>

namespace crvnt {

enum TIndexPageType : uint8_t {
    ptRootBranch = 0,
    ptBranch = 1,
    ptLeaf = 2,
    ptRootLeaf = 3,
    ptTextParams = 4,
};

// How the pages of one tree are packed, from the tree's definition and the page size. A format with
// KeySize 0 is "raw": the page's data area is kept as bytes (full-text parameters, free pages).
struct TPageFormat {
    uint32_t PageSize = 0;
    uint16_t KeySize = 0;
    uint8_t Compression = kcNone;
    bool Statistics = true;
    bool HasSuffix = false; // non-unique keys end with the record-ID suffix

    bool operator==(const TPageFormat&) const = default;
    bool IsRaw() const { return KeySize == 0; }
    // Whether trees of this format can work: a branch holds two entries and any leaf entry fits.
    bool Usable() const {
        return !IsRaw() && Compression <= kcBoth && PageSize > PageHeaderSize && MaxBranchEntries() >= 2 &&
               KeySize + 6u <= DataArea();
    }
    size_t DataArea() const { return PageSize - PageHeaderSize; }
    size_t BranchEntrySize() const { return KeySize + (Statistics ? 8u : 4u); }
    size_t MaxBranchEntries() const { return DataArea() / BranchEntrySize(); }
    size_t MaxLeafEntries() const { return DataArea() / (KeySize + 4u); } // uncompressed leaves

    static TPageFormat Raw(uint32_t pageSize) {
        TPageFormat f;
        f.PageSize = pageSize;
        return f;
    }
    // The format of a B-tree index's pages.
    static TPageFormat Of(const TEngineIndexDefinition& def, uint32_t pageSize) {
        TPageFormat f;
        f.PageSize = pageSize;
        f.KeySize = def.KeySize;
        f.Compression = def.KeyCompressionType;
        f.Statistics = !def.NoKeyStatistics;
        f.HasSuffix = !def.KeyUnique;
        return f;
    }
};

// Bytes one leaf entry takes packed, given the previous key on the page (nullptr for the first).
size_t PackedEntrySize(const TPageFormat& fmt, const uint8_t* prev, const uint8_t* key);

class TIndexPage {
public:
    int32_t Number = 0;
    uint8_t PageType = ptLeaf;
    int32_t LeftNumber = 0;
    int32_t RightNumber = 0;
    TPageFormat Format;
    bool Dirty = false;
    uint64_t Stamp = 0;          // last use, kept by the page cache
    std::vector<uint8_t> Raw;    // raw format only: the data area
    uint16_t StoredKeyCount = 0; // NumberOfKeys as read (a free page has none)

    // An empty page of the given type and format.
    void Reset(int32_t number, uint8_t type, const TPageFormat& fmt);
    // Reads a page from its PageSize bytes; false when the bytes are not a consistent page of this
    // format (unknown type, too many entries, packed entries running off the page, wrong
    // CompressedSize, a tree page where a raw one is expected or the reverse).
    bool Decode(int32_t number, const uint8_t* bytes, const TPageFormat& fmt);
    // Writes the page's PageSize bytes (unused bytes zero).
    void Encode(uint8_t* bytes) const;

    bool IsLeaf() const { return PageType == ptLeaf || PageType == ptRootLeaf; }
    bool IsBranch() const { return PageType == ptRootBranch || PageType == ptBranch; }
    bool IsRoot() const { return PageType == ptRootBranch || PageType == ptRootLeaf; }

    size_t Count() const { return Refs.size(); }
    const uint8_t* Key(size_t i) const { return Keys.data() + i * Format.KeySize; }
    const uint8_t* FirstKey() const { return Keys.data(); }
    // Leaf: the record number; branch: the child page.
    int32_t Ref(size_t i) const { return Refs[i]; }
    // Branch with statistics: keys in the child's subtree (0 without statistics).
    int32_t SubtreeCount(size_t i) const { return Format.Statistics && IsBranch() ? Counts[i] : 0; }

    void InsertEntry(size_t i, const uint8_t* key, int32_t ref, int32_t count = 0);
    void RemoveEntry(size_t i);
    void SetKey(size_t i, const uint8_t* key);
    void SetRef(size_t i, int32_t ref) { Refs[i] = ref; }
    void SetSubtreeCount(size_t i, int32_t count);
    void AddToSubtreeCount(size_t i, int32_t delta);
    // Moves count entries starting at from to position at of dst (same format and kind).
    static void MoveEntries(TIndexPage& src, size_t from, size_t count, TIndexPage& dst, size_t at);

    // Keys below this page: its entries for a leaf, the sum of the subtree counts for a branch.
    int64_t Total() const;
    // Memory the decoded page takes.
    size_t HeldBytes() const {
        return sizeof(*this) + Keys.capacity() + 4 * (Refs.capacity() + Counts.capacity()) + Raw.capacity();
    }
    // Packed bytes of a compressed leaf (0 otherwise).
    uint32_t PackedSize() const { return Packed; }
    // Whether the page holds more than fits on disk.
    bool Overflows() const;
    // Whether inserting key at i, or removing entry i, would leave the page overflowing (a removal
    // can: the successor's prefix may shrink in a packed leaf).
    bool WouldOverflowAfterInsert(size_t i, const uint8_t* key) const;
    bool WouldOverflowAfterRemove(size_t i) const;
    // First entry whose key is >= key (Count() when none), comparing with the layout.
    size_t LowerBound(const TKeyLayout& layout, const uint8_t* key) const;
    // The checks a tree page passes wherever it stands in its tree: not empty, a root page exactly
    // when it is the top one, its first key the key its parent's entry has for it (expectedFirst;
    // nullptr for the top page), and its keys in strictly ascending order of the layout.
    bool ContentOk(const TKeyLayout& layout, bool top, const uint8_t* expectedFirst) const;

private:
    void RecomputePacked();
    void DecodeFixedEntries(const uint8_t* data, size_t n, size_t entrySize, bool counts);
    bool DecodePackedLeaf(const uint8_t* data, size_t n, size_t storedPacked);
    void EncodeFixedEntries(uint8_t* bytes, size_t maxEntries, size_t entrySize, bool counts) const;
    void EncodePackedLeaf(uint8_t* bytes) const;

    std::vector<uint8_t> Keys;
    std::vector<int32_t> Refs;
    std::vector<int32_t> Counts; // branch with statistics
    uint32_t Packed = 0;
};

} // namespace crvnt

#include "engine/index/IndexPage.h"

#include "engine/io/ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace crvnt {

namespace {

constexpr size_t MaxPackCount = 254;

// Where the trailing-zero count is taken: the key without its record-ID suffix when the index is not
// unique and at least 5 bytes remain after the prefix, else the whole key.
size_t MainEnd(const TPageFormat& fmt, size_t prefix) {
    if (fmt.HasSuffix && fmt.KeySize >= 4 && fmt.KeySize - prefix >= 5) {
        return fmt.KeySize - 4u;
    }
    return fmt.KeySize;
}

struct TPacking {
    size_t Prefix = 0;
    size_t Trailing = 0;
    size_t MainEnd = 0;
};

TPacking PackingOf(const TPageFormat& fmt, const uint8_t* prev, const uint8_t* key) {
    TPacking pk;
    const size_t ks = fmt.KeySize;
    if ((fmt.Compression & kcPrefix) && prev != nullptr) {
        const size_t limit = std::min(ks, MaxPackCount);
        while (pk.Prefix < limit && prev[pk.Prefix] == key[pk.Prefix]) {
            ++pk.Prefix;
        }
    }
    pk.MainEnd = MainEnd(fmt, pk.Prefix);
    if (fmt.Compression & kcTrailing) {
        while (pk.Trailing < MaxPackCount && pk.MainEnd - pk.Trailing > pk.Prefix &&
               key[pk.MainEnd - 1 - pk.Trailing] == 0) {
            ++pk.Trailing;
        }
    }
    return pk;
}

size_t CountBytes(const TPageFormat& fmt) {
    return fmt.Compression == kcBoth ? 2u : 1u;
}

} // namespace

size_t PackedEntrySize(const TPageFormat& fmt, const uint8_t* prev, const uint8_t* key) {
    const TPacking pk = PackingOf(fmt, prev, key);
    return CountBytes(fmt) + fmt.KeySize - pk.Prefix - pk.Trailing + 4u;
}

void TIndexPage::Reset(int32_t number, uint8_t type, const TPageFormat& fmt) {
    Number = number;
    PageType = type;
    LeftNumber = 0;
    RightNumber = 0;
    Format = fmt;
    Keys.clear();
    Refs.clear();
    Counts.clear();
    Packed = 0;
    StoredKeyCount = 0;
    Raw.clear();
    if (fmt.IsRaw()) {
        Raw.assign(fmt.DataArea(), 0);
        return;
    }
    // Room for a full page and the one entry that makes it overflow, so inserts do not reallocate.
    const size_t entries = (fmt.DataArea() / (fmt.KeySize + 4u)) + 1;
    Keys.reserve(entries * fmt.KeySize);
    Refs.reserve(entries);
}

bool TIndexPage::Decode(int32_t number, const uint8_t* bytes, const TPageFormat& fmt) {
    Reset(number, bytes[0], fmt);
    const uint16_t n = GetLE<uint16_t>(bytes + 1);
    StoredKeyCount = n;
    LeftNumber = GetLE<int32_t>(bytes + 3);
    RightNumber = GetLE<int32_t>(bytes + 7);
    const uint16_t storedPacked = GetLE<uint16_t>(bytes + 11);
    const uint8_t* data = bytes + PageHeaderSize;
    if (fmt.IsRaw()) {
        std::memcpy(Raw.data(), data, fmt.DataArea());
        return true;
    }
    if (PageType > ptRootLeaf || fmt.Compression > kcBoth || fmt.KeySize + 6u > fmt.DataArea()) {
        return false;
    }
    if (IsBranch()) {
        if (n > fmt.MaxBranchEntries()) {
            return false;
        }
        DecodeFixedEntries(data, n, fmt.BranchEntrySize(), fmt.Statistics);
        return true;
    }
    if (fmt.Compression == kcNone) {
        if (n > fmt.MaxLeafEntries()) {
            return false;
        }
        DecodeFixedEntries(data, n, fmt.KeySize + 4u, false);
        return true;
    }
    return DecodePackedLeaf(data, n, storedPacked);
}

// Entries of one size each: the key, the reference and, with counts, the subtree's key count.
void TIndexPage::DecodeFixedEntries(const uint8_t* data, size_t n, size_t entrySize, bool counts) {
    const size_t ks = Format.KeySize;
    Keys.resize(n * ks);
    Refs.resize(n);
    if (counts) {
        Counts.resize(n);
    }
    const uint8_t* p = data;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(Keys.data() + i * ks, p, ks);
        Refs[i] = GetLE<int32_t>(p + ks);
        if (counts) {
            Counts[i] = GetLE<int32_t>(p + ks + 4);
        }
        p += entrySize;
    }
}

// Packed leaf entries; false when they do not fit the data area or do not end at storedPacked.
bool TIndexPage::DecodePackedLeaf(const uint8_t* data, size_t n, size_t storedPacked) {
    const TPageFormat& fmt = Format;
    const size_t ks = fmt.KeySize;
    // Every entry is at least CountBytes + 4 bytes, which bounds n before any work.
    const size_t area = fmt.DataArea();
    if (n * (CountBytes(fmt) + 4u) > area) {
        return false;
    }
    Keys.assign(n * ks, 0);
    Refs.resize(n);
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* key = Keys.data() + i * ks;
        size_t prefix = 0;
        size_t trailing = 0;
        if (pos + CountBytes(fmt) > area) {
            return false;
        }
        if (fmt.Compression & kcPrefix) {
            prefix = data[pos++];
            if (prefix > ks || (i == 0 && prefix != 0)) {
                return false;
            }
        }
        const size_t mainEnd = MainEnd(fmt, prefix);
        if (fmt.Compression & kcTrailing) {
            trailing = data[pos++];
            if (trailing > mainEnd - prefix) {
                return false;
            }
        }
        const size_t body = mainEnd - prefix - trailing;
        const size_t suffix = ks - mainEnd;
        if (pos + body + suffix + 4 > area) {
            return false;
        }
        if (prefix > 0) {
            std::memcpy(key, key - ks, prefix);
        }
        std::memcpy(key + prefix, data + pos, body);
        pos += body;
        std::memcpy(key + mainEnd, data + pos, suffix);
        pos += suffix;
        Refs[i] = GetLE<int32_t>(data + pos);
        pos += 4;
    }
    if (pos != storedPacked) {
        return false;
    }
    RecomputePacked();
    return true;
}

void TIndexPage::Encode(uint8_t* bytes) const {
    std::memset(bytes, 0, Format.PageSize);
    bytes[0] = PageType;
    PutLE<uint16_t>(bytes + 1, static_cast<uint16_t>(Count()));
    PutLE<int32_t>(bytes + 3, LeftNumber);
    PutLE<int32_t>(bytes + 7, RightNumber);
    uint8_t* data = bytes + PageHeaderSize;
    if (Format.IsRaw()) {
        std::memcpy(data, Raw.data(), std::min(Raw.size(), Format.DataArea()));
        return;
    }
    // A page is written only when it fits (tree operations split or undo before that); should one
    // ever be larger, the entries that do not fit are left out rather than written past the page.
    if (IsBranch()) {
        EncodeFixedEntries(bytes, Format.MaxBranchEntries(), Format.BranchEntrySize(), Format.Statistics);
    } else if (Format.Compression == kcNone) {
        EncodeFixedEntries(bytes, Format.MaxLeafEntries(), Format.KeySize + 4u, false);
    } else {
        EncodePackedLeaf(bytes);
    }
}

// The entries that fit (at most maxEntries) in the form DecodeFixedEntries reads, and their count.
void TIndexPage::EncodeFixedEntries(uint8_t* bytes, size_t maxEntries, size_t entrySize, bool counts) const {
    const size_t ks = Format.KeySize;
    const size_t n = std::min(Count(), maxEntries);
    PutLE<uint16_t>(bytes + 1, static_cast<uint16_t>(n));
    uint8_t* p = bytes + PageHeaderSize;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(p, Key(i), ks);
        PutLE<int32_t>(p + ks, Refs[i]);
        if (counts) {
            PutLE<int32_t>(p + ks + 4, Counts[i]);
        }
        p += entrySize;
    }
}

// The packed entries that fit, their count and their packed size.
void TIndexPage::EncodePackedLeaf(uint8_t* bytes) const {
    const size_t ks = Format.KeySize;
    uint8_t* data = bytes + PageHeaderSize;
    size_t pos = 0;
    size_t written = 0;
    for (size_t i = 0; i < Count(); ++i) {
        const uint8_t* key = Key(i);
        const TPacking pk = PackingOf(Format, i > 0 ? Key(i - 1) : nullptr, key);
        if (pos + CountBytes(Format) + ks - pk.Prefix - pk.Trailing + 4 > Format.DataArea()) {
            break;
        }
        ++written;
        if (Format.Compression & kcPrefix) {
            data[pos++] = static_cast<uint8_t>(pk.Prefix);
        }
        if (Format.Compression & kcTrailing) {
            data[pos++] = static_cast<uint8_t>(pk.Trailing);
        }
        const size_t body = pk.MainEnd - pk.Prefix - pk.Trailing;
        std::memcpy(data + pos, key + pk.Prefix, body);
        pos += body;
        std::memcpy(data + pos, key + pk.MainEnd, ks - pk.MainEnd);
        pos += ks - pk.MainEnd;
        PutLE<int32_t>(data + pos, Refs[i]);
        pos += 4;
    }
    PutLE<uint16_t>(bytes + 1, static_cast<uint16_t>(written));
    PutLE<uint16_t>(bytes + 11, static_cast<uint16_t>(pos));
}

void TIndexPage::RecomputePacked() {
    Packed = 0;
    if (!IsLeaf() || Format.Compression == kcNone || Format.IsRaw()) {
        return;
    }
    for (size_t i = 0; i < Count(); ++i) {
        Packed += static_cast<uint32_t>(PackedEntrySize(Format, i > 0 ? Key(i - 1) : nullptr, Key(i)));
    }
}

void TIndexPage::InsertEntry(size_t i, const uint8_t* key, int32_t ref, int32_t count) {
    const size_t ks = Format.KeySize;
    const bool packed = IsLeaf() && Format.Compression != kcNone;
    if (packed) {
        const uint8_t* prev = i > 0 ? Key(i - 1) : nullptr;
        const uint8_t* next = i < Count() ? Key(i) : nullptr;
        uint32_t size = static_cast<uint32_t>(PackedEntrySize(Format, prev, key));
        if (next != nullptr) {
            size += static_cast<uint32_t>(PackedEntrySize(Format, key, next));
            size -= static_cast<uint32_t>(PackedEntrySize(Format, prev, next));
        }
        Packed += size;
    }
    Keys.insert(Keys.begin() + static_cast<ptrdiff_t>(i * ks), key, key + ks);
    Refs.insert(Refs.begin() + static_cast<ptrdiff_t>(i), ref);
    if (IsBranch() && Format.Statistics) {
        Counts.insert(Counts.begin() + static_cast<ptrdiff_t>(i), count);
    }
}

void TIndexPage::RemoveEntry(size_t i) {
    const size_t ks = Format.KeySize;
    const bool packed = IsLeaf() && Format.Compression != kcNone;
    if (packed) {
        const uint8_t* prev = i > 0 ? Key(i - 1) : nullptr;
        const uint8_t* next = i + 1 < Count() ? Key(i + 1) : nullptr;
        Packed -= static_cast<uint32_t>(PackedEntrySize(Format, prev, Key(i)));
        if (next != nullptr) {
            Packed -= static_cast<uint32_t>(PackedEntrySize(Format, Key(i), next));
            Packed += static_cast<uint32_t>(PackedEntrySize(Format, prev, next));
        }
    }
    Keys.erase(Keys.begin() + static_cast<ptrdiff_t>(i * ks),
               Keys.begin() + static_cast<ptrdiff_t>((i + 1) * ks));
    Refs.erase(Refs.begin() + static_cast<ptrdiff_t>(i));
    if (IsBranch() && Format.Statistics) {
        Counts.erase(Counts.begin() + static_cast<ptrdiff_t>(i));
    }
}

void TIndexPage::SetKey(size_t i, const uint8_t* key) {
    std::memcpy(Keys.data() + i * Format.KeySize, key, Format.KeySize);
    if (IsLeaf() && Format.Compression != kcNone) {
        RecomputePacked();
    }
}

void TIndexPage::SetSubtreeCount(size_t i, int32_t count) {
    if (IsBranch() && Format.Statistics) {
        Counts[i] = count;
    }
}

void TIndexPage::AddToSubtreeCount(size_t i, int32_t delta) {
    if (IsBranch() && Format.Statistics) {
        // Counts read from a damaged page may be anything: wrap instead of overflowing.
        Counts[i] = static_cast<int32_t>(static_cast<uint32_t>(Counts[i]) + static_cast<uint32_t>(delta));
    }
}

void TIndexPage::MoveEntries(TIndexPage& src, size_t from, size_t count, TIndexPage& dst, size_t at) {
    const size_t ks = src.Format.KeySize;
    const auto kFrom = src.Keys.begin() + static_cast<ptrdiff_t>(from * ks);
    const auto kTo = kFrom + static_cast<ptrdiff_t>(count * ks);
    dst.Keys.insert(dst.Keys.begin() + static_cast<ptrdiff_t>(at * ks), kFrom, kTo);
    src.Keys.erase(kFrom, kTo);
    const auto rFrom = src.Refs.begin() + static_cast<ptrdiff_t>(from);
    const auto rTo = rFrom + static_cast<ptrdiff_t>(count);
    dst.Refs.insert(dst.Refs.begin() + static_cast<ptrdiff_t>(at), rFrom, rTo);
    src.Refs.erase(rFrom, rTo);
    if (src.IsBranch() && src.Format.Statistics) {
        const auto cFrom = src.Counts.begin() + static_cast<ptrdiff_t>(from);
        const auto cTo = cFrom + static_cast<ptrdiff_t>(count);
        dst.Counts.insert(dst.Counts.begin() + static_cast<ptrdiff_t>(at), cFrom, cTo);
        src.Counts.erase(cFrom, cTo);
    }
    src.RecomputePacked();
    dst.RecomputePacked();
}

int64_t TIndexPage::Total() const {
    if (IsLeaf()) {
        return static_cast<int64_t>(Count());
    }
    int64_t sum = 0;
    for (int32_t c : Counts) {
        sum += c;
    }
    return sum;
}

bool TIndexPage::WouldOverflowAfterInsert(size_t i, const uint8_t* key) const {
    if (IsBranch()) {
        return Count() + 1 > Format.MaxBranchEntries();
    }
    if (Format.Compression == kcNone) {
        return Count() + 1 > Format.MaxLeafEntries();
    }
    const uint8_t* prev = i > 0 ? Key(i - 1) : nullptr;
    const uint8_t* next = i < Count() ? Key(i) : nullptr;
    size_t size = Packed + PackedEntrySize(Format, prev, key);
    if (next != nullptr) {
        size = size + PackedEntrySize(Format, key, next) - PackedEntrySize(Format, prev, next);
    }
    return size > Format.DataArea();
}

bool TIndexPage::WouldOverflowAfterRemove(size_t i) const {
    if (!IsLeaf() || Format.Compression == kcNone) {
        return false;
    }
    const uint8_t* prev = i > 0 ? Key(i - 1) : nullptr;
    const uint8_t* next = i + 1 < Count() ? Key(i + 1) : nullptr;
    size_t size = Packed - PackedEntrySize(Format, prev, Key(i));
    if (next != nullptr) {
        size = size - PackedEntrySize(Format, Key(i), next) + PackedEntrySize(Format, prev, next);
    }
    return size > Format.DataArea();
}

bool TIndexPage::Overflows() const {
    if (IsBranch()) {
        return Count() > Format.MaxBranchEntries();
    }
    if (Format.Compression == kcNone) {
        return Count() > Format.MaxLeafEntries();
    }
    return Packed > Format.DataArea();
}

size_t TIndexPage::LowerBound(const TKeyLayout& layout, const uint8_t* key) const {
    size_t lo = 0;
    size_t hi = Count();
    const size_t ks = Format.KeySize;
    const uint8_t* base = Keys.data();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (layout.Compare(base + mid * ks, key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool TIndexPage::ContentOk(const TKeyLayout& layout, bool top, const uint8_t* expectedFirst) const {
    const size_t n = Count();
    if (n == 0 || IsRoot() != top) {
        return false;
    }
    if (expectedFirst != nullptr && std::memcmp(FirstKey(), expectedFirst, Format.KeySize) != 0) {
        return false;
    }
    for (size_t i = 1; i < n; ++i) {
        if (layout.Compare(Key(i - 1), Key(i)) >= 0) {
            return false;
        }
    }
    return true;
}

} // namespace crvnt

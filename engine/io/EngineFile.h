#pragma once
// The file layer under the three table files: one operating-system file, positioned reads and writes
// with 64-bit offsets, and a write-back cache of fixed-size buffers addressed by buffer number.
// Every transfer runs inside the object's critical section, so threads of one process never
// interleave a seek and a transfer on the same file.
//
// The cache holds the bytes as they are on disk (encrypted when the table is); the file objects
// above it decrypt one record, page or block at a time. Reads that miss the cache read ahead a run
// of buffers, so a scan in physical order reads the file once, in large transfers.
//
// The buffers come from the process's cache budget (CacheBudget.h), which may take the least
// recently used one back for another file; they go back to it when the file closes. Dirty buffers
// are written when they leave the cache, at Flush and at Close, as before.

#include "engine/io/CacheBudget.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace crvnt {

enum class TFileLockMode { None, Shared, Exclusive };

// The dirty entries of a write-back cache (a map to owned entries that carry Number and Dirty), in
// ascending number: caches write back in file order, so that the file grows in sequence.
template <typename TCache> auto DirtyInFileOrder(const TCache& cache) {
    using TEntry = typename TCache::mapped_type::element_type;
    std::vector<TEntry*> dirty;
    for (const auto& [number, entry] : cache) {
        if (entry->Dirty) {
            dirty.push_back(entry.get());
        }
    }
    std::sort(dirty.begin(), dirty.end(),
              [](const TEntry* a, const TEntry* b) { return a->Number < b->Number; });
    return dirty;
}

class TEngineFile final : private TBudgetClient {
public:
    TEngineFile() = default;
    ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    // Opens an existing file. When write access is refused (or readOnly is asked for) the file opens
    // read-only. A lock held elsewhere that conflicts with lockMode raises 11013. displayName is the
    // name errors speak of (the table name as the application gave it).
    void Open(const std::string& path, const std::string& displayName, bool readOnly, TFileLockMode lockMode);
    // Creates (or truncates) a file and opens it for reading and writing.
    void Create(const std::string& path, const std::string& displayName, TFileLockMode lockMode);
    // Writes back the cache and closes; safe to call when closed.
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    bool IsReadOnly() const { return ReadOnly; }
    const std::string& Path() const { return FilePath; }
    const std::string& DisplayName() const { return Name; }

    // Cache geometry: buffer size in bytes and the most buffers this file keeps (the engine
    // settings); the process's budget bounds them all together.
    void SetCacheLimits(uint32_t bufferSize, uint32_t bufferCount);
    // Buffers held now (tests).
    size_t CachedBufferCount();

    // Reads exactly count bytes at offset; a transfer that fails or ends early raises 9217.
    void ReadAt(uint64_t offset, void* buffer, size_t count);
    // Reads up to count bytes, returns how many were there (short at the end of the file).
    size_t ReadAtMost(uint64_t offset, void* buffer, size_t count);
    // Writes count bytes at offset (through the cache); failure raises 9218.
    void WriteAt(uint64_t offset, const void* buffer, size_t count);
    // Logical size (including data written to the cache but not yet flushed).
    uint64_t Size();
    // Cuts the file (and the cache) back to size bytes.
    void Truncate(uint64_t size);
    // Writes every dirty buffer to disk.
    void Flush();
    // Drops every cached buffer after writing back the dirty ones (used when another writer may have
    // changed the file).
    void Invalidate();

    // Direct, uncached transfers (headers written by other processes, bulk copies).
    // Transfers of at least BulkWriteBack bytes are handed to the disk's write-back at once.
    static constexpr size_t BulkWriteBack = size_t{256} << 10;
    void ReadDirect(uint64_t offset, void* buffer, size_t count);
    void WriteDirect(uint64_t offset, const void* buffer, size_t count);

private:
    struct TBuffer {
        uint64_t Number = 0;
        TCacheBytes Bytes; // BufferSize bytes; beyond the file's end zero
        bool Dirty = false;
        std::list<uint64_t>::iterator LruPos;
    };

    TBuffer& GetBuffer(uint64_t number, bool forWrite, bool wholeWrite);
    void LoadRun(uint64_t first);
    // Bytes for a new buffer; readAhead: only where there is room.
    TCacheBytes NewBytes(bool readAhead, size_t pending);
    TCacheBytes EvictOldest();
    TBuffer& Insert(uint64_t number, TCacheBytes bytes);
    void DropBuffers();
    void WriteBack(TBuffer& buf);
    void WriteRaw(uint64_t offset, const void* buffer, size_t count);
    TCacheBytes ReleaseOldest() override;
    [[noreturn]] void RaiseRead(int err) const;
    [[noreturn]] void RaiseWrite(int err) const;

    int Fd = -1;
    bool ReadOnly = false;
    std::string FilePath;
    std::string Name;
    uint64_t LogicalSize = 0;
    uint32_t BufferSize = 32768;
    uint32_t BufferCount = 256;
    uint32_t ReadAheadBuffers = 8;
    // Read-ahead serves reads in file order: a miss right after the last run loaded reads ahead, any
    // other miss reads its own buffer only (random page reads stay cheap).
    uint64_t NextInSequence = 0;
    TCacheBudget& Budget = TCacheBudget::Process();
    std::unordered_map<uint64_t, std::unique_ptr<TBuffer>> Buffers;
    std::list<uint64_t> Lru; // most recently used at the front
    std::recursive_mutex CriticalSection;
};

} // namespace crvnt

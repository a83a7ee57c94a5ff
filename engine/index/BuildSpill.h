#pragma once
// Where a bulk index build keeps what does not fit its memory budget, in scratch files without a name
// beside the index file (engine/io/TempFile.h):
// - TPageSpill: a tree's pages by their build number n at (n - 1) x PageSize, encoded as in the index
//   file (and encrypted alike) but with child and sibling references holding build numbers. The
//   build renumbers them when it writes the index file (PatchPageRefs).
// - TKeyRuns: runs of fixed-size entries appended to one of many runs and read back run by run in the
//   order appended; a run's entries go to the file in blocks of BlockSize bytes as they fill.

#include "engine/index/IndexPage.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/TempFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TEngineCipher;

class TPageSpill {
public:
    TPageSpill(const std::string& folder, const std::string& displayName, uint32_t pageSize,
               const TEngineCipher* cipher);
    // The page's bytes at its build number (any thread; numbers differ). buffer: PageSize bytes.
    void Write(const TIndexPage& page, uint8_t* buffer);
    // Decodes page number into page; false when the bytes are not a page of the format.
    bool Read(int32_t number, const TPageFormat& fmt, TIndexPage& page, uint8_t* buffer) const;
    // The plain bytes of page number (decrypted).
    void ReadBytes(int32_t number, uint8_t* buffer) const;

private:
    TTempFile File;
    uint32_t PageSize;
    const TEngineCipher* Cipher;
};

// Pages written one after another into a scratch file of their own by one thread (the pages a
// range build makes on one worker): threads that write into one file wait for each other.
class TPageRuns {
public:
    TPageRuns(const std::string& folder, const std::string& displayName, uint32_t pageSize,
              const TEngineCipher* cipher);
    // Plain bytes of count pages, encrypted in place and appended; returns where they start.
    uint64_t Append(uint8_t* bytes, size_t count);
    // The plain bytes of the page at offset.
    void ReadBytes(uint64_t offset, uint8_t* buffer) const;

private:
    TTempFile File;
    uint32_t PageSize;
    const TEngineCipher* Cipher;
    uint64_t End = 0;
};

// Rewrites the page references in a tree page's plain bytes: the sibling links and, on a branch
// page, the child pages, each through map (0 stays 0). False when a reference has no new number.
template <typename TMap> bool PatchPageRefs(uint8_t* bytes, const TPageFormat& fmt, TMap&& map);

class TKeyRuns {
public:
    static constexpr size_t BlockSize = 16384;

    // file: where full blocks go; entrySize: bytes per entry.
    TKeyRuns(TTempFile& file, size_t entrySize, int32_t runs);
    // Appends an entry to a run. Each run is appended to by one thread at a time; several runs may be
    // appended to at once.
    void Append(int32_t run, const uint8_t* entry);
    // A run that gets no more entries: its last entries go to the file too.
    void Seal(int32_t run);
    int64_t Count(int32_t run) const { return Counts[static_cast<size_t>(run)]; }
    // Entries of a run, in the order appended (several runs may be read at once, on other threads).
    template <typename TVisit> void ForEach(int32_t run, TVisit&& visit) const;
    // Gives back the memory of a run read for the last time.
    void Release(int32_t run);

    // Reads one run entry by entry, a block at a time.
    class TReader {
    public:
        TReader(const TKeyRuns& runs, int32_t run);
        // The next entry; nullptr past the last.
        const uint8_t* Next();

    private:
        const TKeyRuns& Runs;
        size_t Run;
        size_t Block = 0;
        size_t At = 0; // the next entry in Buffer
        size_t InBuffer = 0;
        int64_t Left;
        std::vector<uint8_t> Buffer;
    };

private:
    void WriteBlock(size_t run);

    TTempFile& File;
    size_t EntrySize;
    size_t PerBlock;
    std::vector<std::vector<uint8_t>> Tails;   // per run: entries not yet in a block
    std::vector<std::vector<uint32_t>> Blocks; // per run: its blocks in the file, in order
    std::vector<int64_t> Counts;
    std::atomic<uint32_t> NextBlock{0};
};

// ---- templates -----------------------------------------------------------------------------------

template <typename TMap> bool PatchPageRefs(uint8_t* bytes, const TPageFormat& fmt, TMap&& map) {
    auto patch = [&](uint8_t* at) {
        const auto v = GetLE<int32_t>(at);
        if (v == 0) {
            return true;
        }
        const int32_t to = map(v);
        if (to <= 0) {
            return false;
        }
        PutLE<int32_t>(at, to);
        return true;
    };
    if (!patch(bytes + 3) || !patch(bytes + 7)) {
        return false;
    }
    if (bytes[0] == ptRootBranch || bytes[0] == ptBranch) {
        const size_t n = static_cast<size_t>(bytes[1]) | static_cast<size_t>(bytes[2]) << 8;
        if (n > fmt.MaxBranchEntries()) {
            return false;
        }
        uint8_t* p = bytes + PageHeaderSize + fmt.KeySize;
        for (size_t i = 0; i < n; ++i, p += fmt.BranchEntrySize()) {
            if (!patch(p)) {
                return false;
            }
        }
    }
    return true;
}

template <typename TVisit> void TKeyRuns::ForEach(int32_t run, TVisit&& visit) const {
    TReader reader(*this, run);
    for (const uint8_t* e = reader.Next(); e != nullptr; e = reader.Next()) {
        visit(e);
    }
}

} // namespace crvnt

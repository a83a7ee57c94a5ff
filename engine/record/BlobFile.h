#pragma once
// The BLOB file of a table (".blb"): values of BLOB fields, each stored in a chain of fixed-size
// blocks. The record holds the first block's number and a BLOB signature the first block repeats.
//
//   File offset                    Size                 Content
//   0                              512                  BLOB header; encrypted when the table is
//   512 + (n - 1) * BlobBlockSize  BlobBlockSize        block n (n from 1); encrypted as one buffer
//
// BLOB header:
//
//   Offset  Width  Field            Meaning
//   0       int32  UpdateStamp      incremented on every header write
//   4       4      EmptySpace1      reserved
//   8       byte   VersionNum       6 (0..5 older generations)
//   9       16     FileSignature    MD5 of the engine signature text
//   25      int32  NextFreeBlock    first block of the free-block chain, 0 = none
//   29      int32  NextEndingBlock  blocks + 1
//   33      Boolean IsDirty         in-memory flag, ignored on read
//   34      478    EmptySpace       reserved
//
// Block: an 18-byte block header, then BlobBlockSize - 18 data bytes (bytes beyond Length unused,
// zero after a truncate).
//
//   Offset  Width   Field        Meaning
//   0       int32   PrevNumber   previous block of the chain, 0 for the first
//   4       int32   NextNumber   next block, 0 for the last; for a free block the next free block
//   8       uint16  Length       data bytes used in this block
//   10      int32   Signature    first block: the BLOB signature of the owning record; others 0
//   14      int32   TotalLength  first block: bytes of stored data; others 0
//
// Stored data is the value itself, or its zlib stream when the field's Compression is 1..9 and the
// value is not empty (TotalLength is then the compressed length). Every block of a chain but the last
// is full. Chains are reused: a value written into a field that already has a chain overwrites it
// from the first block and extends it when needed; blocks behind the new end stay linked.

#include "engine/io/EngineCrypto.h"
#include "engine/io/EngineFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/FieldValue.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

constexpr size_t BlobHeaderSize = 512;
constexpr size_t BlockHeaderSize = 18;
// Offsets within a block header (the table above).
inline constexpr size_t BlockNextNumberOffset = 4;
inline constexpr size_t BlockLengthOffset = 8;
inline constexpr size_t BlockTotalLengthOffset = 14;
// Where block n (from 1) of a file with blocks of blockSize bytes starts.
inline constexpr uint64_t BlobBlockOffset(int32_t n, int32_t blockSize) {
    return BlobHeaderSize + static_cast<uint64_t>(n - 1) * static_cast<uint64_t>(blockSize);
}
// Structural limits of BlobBlockSize: a multiple of 8 that leaves data room and whose data part
// fits the 16-bit Length.
constexpr int32_t MinBlobBlockSize = 24;
constexpr int32_t MaxBlobBlockSize = 65552;
inline bool IsValidBlobBlockSize(int64_t size) {
    return size >= MinBlobBlockSize && size <= MaxBlobBlockSize && size % 8 == 0;
}

struct TEngineBlobHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    std::array<uint8_t, 16> FileSignature{};
    int32_t NextFreeBlock = 0;
    int32_t NextEndingBlock = 0;
    bool IsDirty = false;

    static TEngineBlobHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

struct TEngineBlockHeader {
    int32_t PrevNumber = 0;
    int32_t NextNumber = 0;
    uint16_t Length = 0;
    int32_t Signature = 0;
    int32_t TotalLength = 0;

    static TEngineBlockHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// One block in memory: its number, header and data part (BlobBlockSize - 18 bytes).
struct TBlobBlock {
    int32_t Number = 0;
    TEngineBlockHeader Header;
    std::vector<uint8_t> Data;
};

class TEngineBlobFile {
public:
    explicit TEngineBlobFile(const TEngineSettings& settings);
    ~TEngineBlobFile();
    TEngineBlobFile(const TEngineBlobFile&) = delete;
    TEngineBlobFile& operator=(const TEngineBlobFile&) = delete;

    // Creates the file: header zero except VersionNum 6, FileSignature and NextEndingBlock 1. The
    // block size comes from the data header (9498 when not valid); cipher is the table's (or null).
    // An existing file is error 13060 unless overwrite.
    void CreateFile(const std::string& path, const std::string& tableName, int32_t blockSize,
                    const TEngineCipher* cipher, TFileLockMode lock = TFileLockMode::Exclusive,
                    bool overwrite = false);
    // Opens: header read and decrypted; 12035 older version, 12036 not valid (also a file shorter than
    // its header), 9498 block size not valid.
    void OpenFile(const std::string& path, const std::string& tableName, int32_t blockSize,
                  const TEngineCipher* cipher, bool readOnly = false,
                  TFileLockMode lock = TFileLockMode::Exclusive);
    void CloseFile();
    bool IsOpen() const { return File.IsOpen(); }
    bool IsReadOnly() const { return File.IsReadOnly(); }
    const std::string& TableName() const { return Name; }

    // ---- header ----
    const TEngineBlobHeader& Header() const { return Hdr; }
    TEngineBlobHeader& MutableHeader() { return Hdr; }
    void MarkHeaderDirty() { Hdr.IsDirty = true; }
    void ReadHeader();
    // Written (encrypted when needed) when dirty or forced; UpdateStamp + 1.
    void WriteHeader(bool force = false);
    // NextFreeBlock 0, NextEndingBlock 1, UpdateStamp 0; dirty. The file is not cut (TruncateFile).
    void ClearHeader();

    int32_t BlockSize() const { return BlkSize; }
    uint32_t BlockDataSize() const { return static_cast<uint32_t>(BlkSize) - BlockHeaderSize; }
    // Whole blocks physically in the file.
    int32_t PhysicalBlockCount();
    uint64_t FileSize() { return File.Size(); }
    void TruncateFile(uint64_t size);
    void Flush();

    // ---- blocks ----
    // Reads block n (decrypted, split into header and data). Negative n: 10030; 0 or beyond the file:
    // 8963.
    void GetBlock(int32_t n, TBlobBlock& block);
    // Writes block.Number (1 .. blocks + 1).
    void PutBlock(const TBlobBlock& block);
    // A new block: the free chain's head (its NextNumber becoming the new head), else the end of the
    // file. The block's header and data are zeroed and written at once. 9479 when the file is full.
    int32_t AllocateBlock(TBlobBlock& block);

    // Block data: up to count bytes from offset (no further than Length); returns the bytes copied.
    size_t GetBlockData(const TBlobBlock& block, size_t offset, void* out, size_t count) const;
    // Puts count bytes at offset and sets Length = offset + count.
    void PutBlockData(TBlobBlock& block, size_t offset, const void* data, size_t count) const;
    // Cuts Length to offset and zeroes the rest of the data part.
    void TruncateBlockData(TBlobBlock& block, size_t offset) const;
    // (All three: a range beyond BlobBlockSize - 18 is error 10029.)

    // Appends count whole blocks, given in clear and laid out by the caller (encrypted here, in place,
    // on the worker threads), at the end of a file without free blocks, in one transfer past the
    // cache: the bulk form of new chains. first must be the block after the last one; 9479 when the
    // file would pass its size limit.
    void AppendBlocks(int32_t first, uint8_t* blocks, int32_t count);

    // ---- BLOB values ----
    // The stored bytes of the chain from ref (inflated when compression is 1..9); empty for block 0.
    // 10030 for a negative block number, 8963 for a broken chain or a foreign first block, 15002 when
    // inflating fails.
    std::vector<uint8_t> ReadBlob(const TBlobReference& ref, uint8_t compression);
    // Writes a value into the chain of existing (reused, extended as needed), or a new chain; the first
    // block gets signature and TotalLength. Returns the new reference (first block 0 only when the
    // value is empty and there was no chain). 8963 on a broken chain, 8711 when not all bytes fit,
    // 15001 when compressing fails.
    TBlobReference WriteBlob(const TBlobReference& existing, int32_t signature, const void* data,
                             size_t count, uint8_t compression);
    // Empties the BLOB: first block kept, TotalLength 0, the given signature; the rest of the chain
    // stays linked behind it.
    TBlobReference EmptyBlob(const TBlobReference& existing, int32_t signature);

    // The same on a field of a record buffer: the reference is read from and written back to the
    // record. The field's null flag is set when the value is not empty, cleared when it is.
    std::vector<uint8_t> ReadFieldBlob(const TEngineFieldDefinition& field, const uint8_t* record);
    void WriteFieldBlob(const TEngineFieldDefinition& field, uint8_t* record, int32_t signature,
                        const void* data, size_t count);
    void EmptyFieldBlob(const TEngineFieldDefinition& field, uint8_t* record, int32_t signature);

    // zlib streams at level 1..9 (15001 / 15002 on failure).
    static std::vector<uint8_t> Compress(const void* data, size_t count, int level);
    static std::vector<uint8_t> Decompress(const void* data, size_t count);

private:
    [[noreturn]] void Raise(uint16_t code) const;
    size_t WriteChain(TBlobBlock& block, const uint8_t* bytes, size_t size);
    uint64_t BlockOffset(int32_t n) const { return BlobBlockOffset(n, BlkSize); }

    const TEngineSettings& EngineSettings;
    TEngineFile File;
    std::string Name;
    TEngineBlobHeader Hdr;
    int32_t BlkSize = 0;
    const TEngineCipher* Cipher = nullptr;
    std::vector<uint8_t> Scratch; // one block as on disk
};

} // namespace crvnt

// The BLOB file object: header, blocks through the buffered file layer, and whole BLOB values read
// from and written into block chains. The on-disk layout is described in BlobFile.h.

#include "engine/record/BlobFile.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineError.h"
#include "engine/io/FileHeaderPrefix.h"
#include "engine/io/ParallelFor.h"
#include "engine/io/SparseBitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace crvnt {

// ---- header encodings --------------------------------------------------------------------------

TEngineBlobHeader TEngineBlobHeader::Decode(const uint8_t* p) {
    TEngineBlobHeader h;
    DecodeHeaderPrefix(p, h.UpdateStamp, h.VersionNum, h.FileSignature, h.NextFreeBlock, h.NextEndingBlock);
    h.IsDirty = false;
    return h;
}

void TEngineBlobHeader::Encode(uint8_t* p) const {
    std::memset(p, 0, BlobHeaderSize);
    EncodeHeaderPrefix(p, UpdateStamp, VersionNum, FileSignature, NextFreeBlock, NextEndingBlock);
}

TEngineBlockHeader TEngineBlockHeader::Decode(const uint8_t* p) {
    TEngineBlockHeader h;
    h.PrevNumber = GetLE<int32_t>(p + 0);
    h.NextNumber = GetLE<int32_t>(p + BlockNextNumberOffset);
    h.Length = GetLE<uint16_t>(p + BlockLengthOffset);
    h.Signature = GetLE<int32_t>(p + 10);
    h.TotalLength = GetLE<int32_t>(p + 14);
    return h;
}

void TEngineBlockHeader::Encode(uint8_t* p) const {
    PutLE<int32_t>(p + 0, PrevNumber);
    PutLE<int32_t>(p + BlockNextNumberOffset, NextNumber);
    PutLE<uint16_t>(p + BlockLengthOffset, Length);
    PutLE<int32_t>(p + 10, Signature);
    PutLE<int32_t>(p + 14, TotalLength);
}

// ---- life cycle --------------------------------------------------------------------------------

TEngineBlobFile::TEngineBlobFile(const TEngineSettings& settings) : EngineSettings(settings) {}

TEngineBlobFile::~TEngineBlobFile() {
    // A destructor cannot report; callers that care close explicitly.
    TCloseSteps().Run([&] { CloseFile(); });
}

void TEngineBlobFile::Raise(uint16_t code) const {
    throw EEngineError::Table(code, Name);
}

void TEngineBlobFile::CreateFile(const std::string& path, const std::string& tableName, int32_t blockSize,
                                 const TEngineCipher* cipher, TFileLockMode lock, bool overwrite) {
    CloseFile();
    Name = tableName;
    if (!IsValidBlobBlockSize(blockSize)) {
        Raise(ERR_BLOB_LIMITS);
    }
    struct stat st {};
    if (!overwrite && ::stat(path.c_str(), &st) == 0) {
        Raise(ERR_TABLE_EXISTS);
    }
    BlkSize = blockSize;
    Cipher = cipher;
    Hdr = TEngineBlobHeader{};
    Hdr.VersionNum = EngineFormatVersion;
    Hdr.FileSignature = EngineSettings.SignatureDigest();
    Hdr.NextEndingBlock = 1;
    File.Create(path, tableName, lock);
    File.SetCacheLimits(EngineSettings.MaxTableBlobBufferSize, EngineSettings.MaxTableBlobBufferCount);
    Scratch.assign(static_cast<size_t>(BlkSize), 0);
    WriteHeader(true);
    File.Flush();
}

void TEngineBlobFile::OpenFile(const std::string& path, const std::string& tableName, int32_t blockSize,
                               const TEngineCipher* cipher, bool readOnly, TFileLockMode lock) {
    CloseFile();
    Name = tableName;
    Cipher = cipher;
    File.Open(path, tableName, readOnly, lock);
    try {
        if (!IsValidBlobBlockSize(blockSize)) {
            Raise(ERR_BLOB_LIMITS);
        }
        BlkSize = blockSize;
        if (File.Size() < BlobHeaderSize) {
            Raise(ERR_NOT_VALID);
        }
        ReadHeader();
        if (const uint16_t fault = EngineSettings.VersionFault(Hdr.VersionNum, Hdr.FileSignature.data())) {
            Raise(fault);
        }
        File.SetCacheLimits(EngineSettings.MaxTableBlobBufferSize, EngineSettings.MaxTableBlobBufferCount);
        Scratch.assign(static_cast<size_t>(BlkSize), 0);
    } catch (...) {
        Hdr.IsDirty = false;
        File.Close();
        throw;
    }
}

void TEngineBlobFile::CloseFile() {
    if (!File.IsOpen()) {
        return;
    }
    TCloseSteps steps;
    steps.Run([&] { Flush(); }); // a read-only file has nothing to write
    steps.Run([&] { File.Close(); });
    Hdr.IsDirty = false;
    steps.RethrowFirst();
}

void TEngineBlobFile::Flush() {
    if (!File.IsOpen() || File.IsReadOnly()) {
        return;
    }
    WriteHeader(false);
    File.Flush();
}

// ---- header ------------------------------------------------------------------------------------

void TEngineBlobFile::ReadHeader() {
    uint8_t raw[BlobHeaderSize];
    File.ReadDirect(0, raw, sizeof raw);
    if (Cipher) {
        Cipher->Decrypt(raw, sizeof raw);
    }
    Hdr = TEngineBlobHeader::Decode(raw);
}

void TEngineBlobFile::WriteHeader(bool force) {
    if (!Hdr.IsDirty && !force) {
        return;
    }
    Hdr.UpdateStamp = Hdr.UpdateStamp == INT32_MAX ? 0 : Hdr.UpdateStamp + 1;
    uint8_t raw[BlobHeaderSize];
    Hdr.Encode(raw);
    if (Cipher) {
        Cipher->Encrypt(raw, sizeof raw);
    }
    File.WriteDirect(0, raw, sizeof raw);
    Hdr.IsDirty = false;
}

void TEngineBlobFile::ClearHeader() {
    Hdr.NextFreeBlock = 0;
    Hdr.NextEndingBlock = 1;
    Hdr.UpdateStamp = 0;
    Hdr.IsDirty = true;
}

int32_t TEngineBlobFile::PhysicalBlockCount() {
    const uint64_t size = File.Size();
    if (BlkSize <= 0 || size <= BlobHeaderSize) {
        return 0;
    }
    return static_cast<int32_t>(
        std::min<uint64_t>((size - BlobHeaderSize) / static_cast<uint64_t>(BlkSize), INT32_MAX));
}

void TEngineBlobFile::TruncateFile(uint64_t size) {
    File.Truncate(size);
}

// ---- blocks ------------------------------------------------------------------------------------

void TEngineBlobFile::GetBlock(int32_t n, TBlobBlock& block) {
    if (n < 0) {
        Raise(ERR_INVALID_BLOB_HANDLE);
    }
    if (n == 0 || n > PhysicalBlockCount()) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    File.ReadAt(BlockOffset(n), Scratch.data(), Scratch.size());
    if (Cipher) {
        Cipher->Decrypt(Scratch.data(), Scratch.size());
    }
    block.Number = n;
    block.Header = TEngineBlockHeader::Decode(Scratch.data());
    block.Data.assign(Scratch.begin() + BlockHeaderSize, Scratch.end());
}

void TEngineBlobFile::PutBlock(const TBlobBlock& block) {
    const int32_t n = block.Number;
    if (n < 0) {
        Raise(ERR_INVALID_BLOB_HANDLE);
    }
    if (n == 0 || n > PhysicalBlockCount() + 1) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    if (BlockOffset(n) + static_cast<uint64_t>(BlkSize) > EngineSettings.MaxTableFileSize) {
        Raise(ERR_TABLE_FULL);
    }
    std::fill(Scratch.begin(), Scratch.end(), 0);
    block.Header.Encode(Scratch.data());
    std::memcpy(Scratch.data() + BlockHeaderSize, block.Data.data(),
                std::min<size_t>(block.Data.size(), BlockDataSize()));
    if (Cipher) {
        Cipher->Encrypt(Scratch.data(), Scratch.size());
    }
    File.WriteAt(BlockOffset(n), Scratch.data(), Scratch.size());
}

int32_t TEngineBlobFile::AllocateBlock(TBlobBlock& block) {
    const int32_t physical = PhysicalBlockCount();
    int32_t n = 0;
    if (Hdr.NextFreeBlock != 0) {
        n = Hdr.NextFreeBlock;
        if (n < 1 || n > physical) {
            Raise(ERR_BLOB_BUFFERS_CORRUPT);
        }
        GetBlock(n, block);
        const int32_t next = block.Header.NextNumber;
        if (next < 0 || next > physical || next == n) {
            Raise(ERR_BLOB_BUFFERS_CORRUPT);
        }
        Hdr.NextFreeBlock = next;
    } else {
        // The end of the file is the truth: a stale NextEndingBlock must never hand out a block that
        // is in use.
        const int64_t end = static_cast<int64_t>(physical) + 1;
        if (end >= INT32_MAX || BlockOffset(static_cast<int32_t>(end)) + static_cast<uint64_t>(BlkSize) >
                                    EngineSettings.MaxTableFileSize) {
            Raise(ERR_TABLE_FULL);
        }
        n = static_cast<int32_t>(end);
        Hdr.NextEndingBlock = n + 1;
    }
    Hdr.IsDirty = true;
    block.Number = n;
    block.Header = TEngineBlockHeader{};
    block.Data.assign(BlockDataSize(), 0);
    PutBlock(block);
    return n;
}

void TEngineBlobFile::AppendBlocks(int32_t first, uint8_t* blocks, int32_t count) {
    if (count <= 0) {
        return;
    }
    if (Hdr.NextFreeBlock != 0 || first != PhysicalBlockCount() + 1) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    const int64_t last = int64_t{first} + count - 1;
    if (last >= INT32_MAX || BlockOffset(static_cast<int32_t>(last)) + static_cast<uint64_t>(BlkSize) >
                                 EngineSettings.MaxTableFileSize) {
        Raise(ERR_TABLE_FULL);
    }
    const size_t size = static_cast<size_t>(BlkSize);
    if (Cipher) {
        ParallelFor(count, [&](int32_t i) { Cipher->Encrypt(blocks + static_cast<size_t>(i) * size, size); });
    }
    File.WriteDirect(BlockOffset(first), blocks, static_cast<size_t>(count) * size);
    Hdr.NextEndingBlock = static_cast<int32_t>(last) + 1;
    Hdr.IsDirty = true;
}

size_t TEngineBlobFile::GetBlockData(const TBlobBlock& block, size_t offset, void* out, size_t count) const {
    if (offset > BlockDataSize() || count > BlockDataSize() - offset) {
        Raise(ERR_INVALID_BLOB_LENGTH);
    }
    const size_t used =
        std::min<size_t>(block.Header.Length, std::min<size_t>(BlockDataSize(), block.Data.size()));
    if (offset >= used) {
        return 0;
    }
    const size_t n = std::min(count, used - offset);
    std::memcpy(out, block.Data.data() + offset, n);
    return n;
}

void TEngineBlobFile::PutBlockData(TBlobBlock& block, size_t offset, const void* data, size_t count) const {
    if (offset > BlockDataSize() || count > BlockDataSize() - offset) {
        Raise(ERR_INVALID_BLOB_LENGTH);
    }
    block.Data.resize(BlockDataSize(), 0);
    if (count > 0) {
        std::memcpy(block.Data.data() + offset, data, count);
    }
    block.Header.Length = static_cast<uint16_t>(offset + count);
}

void TEngineBlobFile::TruncateBlockData(TBlobBlock& block, size_t offset) const {
    if (offset > BlockDataSize()) {
        Raise(ERR_INVALID_BLOB_LENGTH);
    }
    block.Data.resize(BlockDataSize(), 0);
    std::fill(block.Data.begin() + static_cast<ptrdiff_t>(offset), block.Data.end(), 0);
    block.Header.Length = static_cast<uint16_t>(offset);
}

// ---- BLOB values -------------------------------------------------------------------------------

std::vector<uint8_t> TEngineBlobFile::ReadBlob(const TBlobReference& ref, uint8_t compression) {
    if (ref.FirstBlock == 0) {
        return {};
    }
    if (ref.FirstBlock < 0) {
        Raise(ERR_INVALID_BLOB_HANDLE);
    }
    const int32_t blocks = PhysicalBlockCount();
    if (ref.FirstBlock > blocks) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    TBlobBlock block;
    GetBlock(ref.FirstBlock, block);
    if (block.Header.Signature != ref.Signature) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT); // the chain belongs to some other BLOB
    }
    const int64_t total = block.Header.TotalLength;
    // A chain cannot hold more than the file's blocks; this bounds the buffer before it is made.
    if (total < 0 || static_cast<uint64_t>(total) > static_cast<uint64_t>(blocks) * BlockDataSize()) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    if (total == 0) {
        return {}; // an emptied BLOB keeps its first block
    }
    std::vector<uint8_t> stored(static_cast<size_t>(total));
    size_t read = 0;
    TSparseBitmap visited; // a block met twice means the chain loops
    visited.Set(static_cast<uint32_t>(ref.FirstBlock));
    for (;;) {
        if (block.Header.Length > BlockDataSize()) {
            Raise(ERR_BLOB_BUFFERS_CORRUPT);
        }
        const size_t take = std::min<size_t>(block.Header.Length, stored.size() - read);
        std::memcpy(stored.data() + read, block.Data.data(), take);
        read += take;
        if (read == stored.size()) {
            break;
        }
        const int32_t next = block.Header.NextNumber;
        // A chain that ends early, leaves the file or comes back to one of its blocks.
        if (next <= 0 || next > blocks || visited.TestAndSet(static_cast<uint32_t>(next))) {
            Raise(ERR_BLOB_BUFFERS_CORRUPT);
        }
        GetBlock(next, block);
    }
    if (compression >= 1 && compression <= 9 && !stored.empty()) {
        return Decompress(stored.data(), stored.size());
    }
    return stored;
}

// The steps: (1) the value compressed at the field's level, and the reference checked; (2) the first
// block, the existing chain's or a new one, takes the signature and the total length; (3) the chain
// is filled in order (WriteChain); (4) a value that did not fit whole is refused.
TBlobReference TEngineBlobFile::WriteBlob(const TBlobReference& existing, int32_t signature, const void* data,
                                          size_t count, uint8_t compression) {
    std::vector<uint8_t> compressed;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t size = count;
    if (compression >= 1 && compression <= 9 && count > 0) {
        compressed = Compress(data, count, compression);
        bytes = compressed.data();
        size = compressed.size();
    }
    if (size > static_cast<size_t>(INT32_MAX)) {
        Raise(ERR_INVALID_BLOB_LENGTH);
    }
    if (existing.FirstBlock < 0) {
        Raise(ERR_INVALID_BLOB_HANDLE);
    }
    if (existing.FirstBlock > PhysicalBlockCount()) {
        Raise(ERR_BLOB_BUFFERS_CORRUPT);
    }
    if (existing.FirstBlock == 0 && size == 0) {
        return {0, signature};
    }

    TBlobBlock block;
    if (existing.FirstBlock != 0) {
        GetBlock(existing.FirstBlock, block);
    } else {
        AllocateBlock(block);
    }
    const int32_t first = block.Number;
    block.Header.PrevNumber = 0;
    block.Header.Signature = signature;
    block.Header.TotalLength = static_cast<int32_t>(size);
    const size_t placed = WriteChain(block, bytes, size);
    if (placed < size) {
        Raise(ERR_END_OF_BLOB);
    }
    return {first, signature};
}

// Fills the chain that starts with block (read or allocated, its header set, not yet written) with
// size bytes in order: existing links are followed and the chain is extended at its end; blocks
// behind the last one needed stay linked for later reuse. Returns the bytes placed.
size_t TEngineBlobFile::WriteChain(TBlobBlock& block, const uint8_t* bytes, size_t size) {
    TSparseBitmap visited;
    visited.Set(static_cast<uint32_t>(block.Number));
    const size_t room = BlockDataSize();
    size_t placed = 0;
    for (;;) {
        const size_t k = std::min(room, size - placed);
        TruncateBlockData(block, 0);
        PutBlockData(block, 0, bytes + placed, k);
        placed += k;
        if (placed == size) {
            PutBlock(block); // blocks behind this one stay linked for later reuse
            break;
        }
        TBlobBlock next;
        const int32_t link = block.Header.NextNumber;
        if (link != 0) {
            if (link < 1 || link > PhysicalBlockCount() || visited.TestAndSet(static_cast<uint32_t>(link))) {
                Raise(ERR_BLOB_BUFFERS_CORRUPT);
            }
            PutBlock(block);
            GetBlock(link, next);
        } else {
            AllocateBlock(next);
            visited.Set(static_cast<uint32_t>(next.Number));
            block.Header.NextNumber = next.Number;
            PutBlock(block);
        }
        next.Header.PrevNumber = block.Number;
        next.Header.Signature = 0;
        next.Header.TotalLength = 0;
        block = std::move(next);
    }
    return placed;
}

TBlobReference TEngineBlobFile::EmptyBlob(const TBlobReference& existing, int32_t signature) {
    return WriteBlob(existing, signature, nullptr, 0, 0);
}

std::vector<uint8_t> TEngineBlobFile::ReadFieldBlob(const TEngineFieldDefinition& field,
                                                    const uint8_t* record) {
    const TBlobReference ref = GetFieldBlobRef(field, record);
    if (IsFieldNull(field, record) && ref.FirstBlock == 0) {
        return {};
    }
    return ReadBlob(ref, field.Compression);
}

void TEngineBlobFile::WriteFieldBlob(const TEngineFieldDefinition& field, uint8_t* record, int32_t signature,
                                     const void* data, size_t count) {
    const TBlobReference ref =
        WriteBlob(GetFieldBlobRef(field, record), signature, data, count, field.Compression);
    SetFieldBlobRef(field, record, ref);
    SetFieldNullFlag(field, record, count > 0);
}

void TEngineBlobFile::EmptyFieldBlob(const TEngineFieldDefinition& field, uint8_t* record,
                                     int32_t signature) {
    WriteFieldBlob(field, record, signature, nullptr, 0);
}

std::vector<uint8_t> TEngineBlobFile::Compress(const void* data, size_t count, int level) {
    if (level < 1 || level > 9 || count > static_cast<size_t>(INT32_MAX)) {
        throw EEngineError(ERR_COMPRESS);
    }
    uLongf bound = compressBound(static_cast<uLong>(count));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, static_cast<const Bytef*>(data), static_cast<uLong>(count), level) !=
        Z_OK) {
        throw EEngineError(ERR_COMPRESS);
    }
    out.resize(bound);
    return out;
}

std::vector<uint8_t> TEngineBlobFile::Decompress(const void* data, size_t count) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        throw EEngineError(ERR_UNCOMPRESS);
    }
    std::vector<uint8_t> out;
    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    zs.avail_in = static_cast<uInt>(std::min<size_t>(count, UINT_MAX));
    int rc = Z_OK;
    uint8_t chunk[65536];
    while (rc != Z_STREAM_END) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw EEngineError(ERR_UNCOMPRESS); // damaged or truncated stream
        }
        const size_t produced = sizeof chunk - zs.avail_out;
        if (out.size() + produced > static_cast<size_t>(INT32_MAX)) {
            inflateEnd(&zs);
            throw EEngineError(ERR_UNCOMPRESS);
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
            inflateEnd(&zs);
            throw EEngineError(ERR_UNCOMPRESS); // the stream ends before its end marker
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace crvnt

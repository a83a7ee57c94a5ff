#pragma once
// Raw access to the files of a closed, unencrypted table, for the physical faults: bytes are read and
// written at the positions the engine's layout definitions give (engine/record/DataFile.h,
// engine/record/FieldDefinition.h, engine/record/BlobFile.h, engine/index/IndexFile.h,
// engine/index/IndexKey.h); nothing here knows an offset of its own.

#include "engine/io/ByteOrder.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

// One table file opened for raw reading and writing; closed on every way out. Failures raise
// ECrvntException naming the file.
class TRawFile {
public:
    explicit TRawFile(const std::string& path);
    ~TRawFile();
    TRawFile(const TRawFile&) = delete;
    TRawFile& operator=(const TRawFile&) = delete;

    uint64_t Size() const;
    void Read(uint64_t offset, void* data, size_t count) const;
    std::vector<uint8_t> Read(uint64_t offset, size_t count) const;
    void Write(uint64_t offset, const void* data, size_t count) const;
    // A little-endian integer, as every integer of the table files is stored.
    template <typename T> T Get(uint64_t offset) const {
        uint8_t b[sizeof(T)];
        Read(offset, b, sizeof(T));
        return GetLE<T>(b);
    }
    template <typename T> void Put(uint64_t offset, T value) const {
        uint8_t b[sizeof(T)];
        PutLE<T>(b, value);
        Write(offset, b, sizeof(T));
    }

    const std::string Path;

private:
    [[noreturn]] void Fail(const char* what) const;
    int Fd = -1;
};

// The data file of a table with its header and field definitions decoded, and the paths of its index
// and BLOB files. An encrypted table, or one without a usable header, raises ECrvntException.
class TRawTable {
public:
    TRawTable(const std::string& folder, const std::string& table);

    // Whole records in the file.
    int32_t PhysicalRecords() const;
    uint64_t RecordOffset(int32_t n) const { return DataRecordOffset(HeaderSize, Header.RecordLength, n); }
    std::vector<uint8_t> Record(int32_t n) const { return Data->Read(RecordOffset(n), Header.RecordLength); }
    static int32_t RecordID(const std::vector<uint8_t>& rec) {
        return GetLE<int32_t>(rec.data() + RecordIDOffset);
    }
    // Where the definition of field i (from 0) starts.
    static uint64_t FieldDefinitionOffset(size_t i) { return DataHeaderSize + FieldDefinitionSize * i; }
    // The field definition of that name; ECrvntException when the table has none.
    const TEngineFieldDefinition& Field(const std::string& name) const;
    // Calls fn(record number, record bytes) for every active record in file order, reading about
    // 64 KB at a time.
    void ForEachActive(const std::function<void(int32_t, const uint8_t*)>& fn) const;

    std::string Table;
    std::string DataPath, IndexPath, BlobPath;
    std::unique_ptr<TRawFile> Data;
    TEngineDataHeader Header;
    std::vector<TEngineFieldDefinition> Fields;
    uint64_t HeaderSize = 0;
};

// The blocks of a BLOB chain from block first: at most limit of them, and at most as many as the file
// holds (so a looping chain ends).
std::vector<int32_t> BlobChain(const TRawFile& blob, int32_t blockSize, int32_t first,
                               size_t limit = SIZE_MAX);

} // namespace crvnt

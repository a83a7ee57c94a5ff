#pragma once
// The BLOB values of records copied from one table into a new one in bulk (optimize): the source's
// chains read past its BLOB file's cache, in runs of consecutive blocks; each value inflated and
// compressed again at its field's level on the worker threads; the new chains laid out one after the
// other at the end of the new BLOB file and written in large transfers. The new file is byte for
// byte what writing each value alone (TEngineBlobFile::WriteBlob into a file without free blocks)
// makes, and every fault is the one, and comes at the value, that reading each value alone
// (TEngineBlobFile::ReadBlob) would raise.

#include "engine/io/EngineCrypto.h"
#include "engine/io/EngineFile.h"
#include "engine/io/TaskLane.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/FieldValue.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace crvnt {

class TEngineBlobFile;

// The source's chains, read straight from its file through a window of consecutive blocks.
class TBlobChainReader {
public:
    // blockCount: the blocks of the file (its physical block count when the copy starts).
    TBlobChainReader(const std::string& path, const std::string& tableName, const TEngineCipher* cipher,
                     int32_t blockSize, int32_t blockCount);

    // The stored bytes of the chain of ref (still compressed when the field is), checked as
    // TEngineBlobFile::ReadBlob checks them, into stored (whose memory is reused).
    void ReadStored(const TBlobReference& ref, std::vector<uint8_t>& stored);

private:
    [[noreturn]] void Corrupt() const;
    // Block n decrypted, header first.
    const uint8_t* Block(int32_t n);

    TEngineFile File;
    const TEngineCipher* Cipher;
    const int32_t BlockSize;
    const int32_t BlockCount;
    const int32_t Batch; // blocks read at once by a walk that goes on in file order
    const std::string Table;
    std::vector<uint8_t> Window;
    int32_t First = 0;
    int32_t Count = 0;
};

// One BLOB field of one record on its way into the new table.
struct TBlobCopyItem {
    int32_t Record = 0; // within the caller's batch
    const TEngineFieldDefinition* Field = nullptr;
    TBlobReference Source;
    std::vector<uint8_t> Value;  // inflated
    std::vector<uint8_t> Stored; // as the new file stores it, when the field compresses (else Value)
    std::exception_ptr Failure;
    bool Read = false; // the source's stored bytes are in Value (or the read failed: Failure)

    // Ready for another value: the buffers kept (unless grown for a large one) for the next batch.
    void Reuse(int32_t record, const TEngineFieldDefinition* field, const TBlobReference& source) {
        Record = record;
        Field = field;
        Source = source;
        Failure = nullptr;
        Read = false;
        Release();
    }
    void Release() {
        constexpr size_t Keep = size_t{64} << 10;
        for (std::vector<uint8_t>* v : {&Value, &Stored}) {
            if (v->capacity() > Keep) {
                std::vector<uint8_t>().swap(*v);
            } else {
                v->clear();
            }
        }
    }
};

// The stored bytes of items 0, 1, .. read ahead of their copy (beside the copy of the batch before
// them), until about GroupBytes are read or a read fails (that item keeps the failure, the items
// after it are left to the copy).
void ReadBlobsAhead(TBlobChainReader& reader, std::vector<TBlobCopyItem>& items);

// The copy of a batch's BLOB values.
class TBlobCopy {
public:
    TBlobCopy(TBlobChainReader& reader, TEngineBlobFile& target);

    // Reads, converts and writes the values of items (in their order, which is the order single writes
    // would take): signature() gives each non-empty value its signature, in that order; then done(item,
    // new reference) is called for every item in order (an empty reference for an empty value). The
    // first fault by item order is raised, after the values before it were written.
    void Run(std::vector<TBlobCopyItem>& items, const std::function<int32_t()>& signature,
             const std::function<void(TBlobCopyItem&, const TBlobReference&)>& done);

private:
    // Items from..to-1 read (until the first fault; items read ahead are not read again) and
    // converted on the worker threads; returns the end of the items that are ready.
    size_t Prepare(std::vector<TBlobCopyItem>& items, size_t from, size_t to);
    int32_t Place(int32_t signature, const std::vector<uint8_t>& stored);
    // Hands the blocks laid out to the writer (after the write before them has ended) and lays out
    // the next ones in the other buffer meanwhile.
    void WritePlaced();
    // Waits for the write in flight; raises its failure.
    void WaitWritten();

    TBlobChainReader& Reader;
    TEngineBlobFile& Target;
    std::vector<uint8_t> Pending; // its first PendingCount blocks: laid out, not yet written
    int32_t PendingFirst = 0;
    int32_t PendingCount = 0;
    int32_t NextBlock = 0;        // where the next block laid out goes (0: after the file's last)
    std::vector<uint8_t> Writing; // the blocks being written, while the next ones are laid out
    std::future<void> Written;
    TTaskLane Writer; // last: ends before the buffers its write uses go
};

} // namespace crvnt

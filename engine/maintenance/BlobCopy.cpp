#include "engine/maintenance/BlobCopy.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/io/ParallelFor.h"
#include "engine/io/SparseBitmap.h"
#include "engine/record/BlobFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace crvnt {

namespace {

// A batch's values are read and converted in groups of about this many stored bytes, so the memory
// a copy holds does not follow the size of the values.
constexpr size_t GroupBytes = size_t{8} << 20;
// Laid-out blocks are written when they come to this many bytes.
constexpr size_t WriteBytes = size_t{4} << 20;

} // namespace

// ---- reading -------------------------------------------------------------------------------------

TBlobChainReader::TBlobChainReader(const std::string& path, const std::string& tableName,
                                   const TEngineCipher* cipher, int32_t blockSize, int32_t blockCount)
    : Cipher(cipher), BlockSize(blockSize), BlockCount(blockCount),
      Batch(std::max<int32_t>(1, static_cast<int32_t>((1u << 20) / static_cast<uint32_t>(blockSize)))),
      Table(tableName) {
    File.Open(path, tableName, true, TFileLockMode::None);
}

void TBlobChainReader::Corrupt() const {
    throw EEngineError::Table(ERR_BLOB_BUFFERS_CORRUPT, Table);
}

// A block away from the window is read with a few blocks after it (a chain written in one piece
// goes on there); reading on from the window fills it again in one large transfer.
const uint8_t* TBlobChainReader::Block(int32_t n) {
    if (n < First || n >= First + Count) {
        const bool onwards = n >= First + Count && n <= First + Count + 8;
        const int32_t wanted = onwards ? Batch : std::max<int32_t>(1, Batch / 16);
        Count = std::min(wanted, BlockCount - n + 1);
        First = n;
        const size_t size = static_cast<size_t>(BlockSize);
        Window.resize(static_cast<size_t>(Count) * size);
        File.ReadDirect(BlobBlockOffset(n, BlockSize), Window.data(), Window.size());
        if (Cipher != nullptr) {
            ParallelFor(Count, [&](int32_t i) {
                Cipher->Decrypt(Window.data() + static_cast<size_t>(i) * size, size);
            });
        }
    }
    return Window.data() + static_cast<size_t>(n - First) * static_cast<size_t>(BlockSize);
}

void TBlobChainReader::ReadStored(const TBlobReference& ref, std::vector<uint8_t>& stored) {
    stored.clear();
    if (ref.FirstBlock == 0) {
        return;
    }
    if (ref.FirstBlock < 0) {
        throw EEngineError::Table(ERR_INVALID_BLOB_HANDLE, Table);
    }
    if (ref.FirstBlock > BlockCount) {
        Corrupt();
    }
    const size_t room = static_cast<size_t>(BlockSize) - BlockHeaderSize;
    TEngineBlockHeader header = TEngineBlockHeader::Decode(Block(ref.FirstBlock));
    if (header.Signature != ref.Signature) {
        Corrupt(); // the chain belongs to some other BLOB
    }
    const int64_t total = header.TotalLength;
    if (total < 0 || static_cast<uint64_t>(total) > static_cast<uint64_t>(BlockCount) * room) {
        Corrupt();
    }
    stored.resize(static_cast<size_t>(total));
    if (total == 0) {
        return; // an emptied BLOB keeps its first block
    }
    size_t read = 0;
    // A block met twice means the chain loops. Most values fit one block: the bitmap is made when the
    // chain goes on.
    std::optional<TSparseBitmap> visited;
    for (int32_t n = ref.FirstBlock;;) {
        if (header.Length > room) {
            Corrupt();
        }
        const size_t take = std::min<size_t>(header.Length, stored.size() - read);
        std::memcpy(stored.data() + read, Block(n) + BlockHeaderSize, take);
        read += take;
        if (read == stored.size()) {
            break;
        }
        const int32_t next = header.NextNumber;
        if (!visited) {
            visited.emplace();
            visited->Set(static_cast<uint32_t>(ref.FirstBlock));
        }
        // A chain that ends early, leaves the file or comes back to one of its blocks.
        if (next <= 0 || next > BlockCount || visited->TestAndSet(static_cast<uint32_t>(next))) {
            Corrupt();
        }
        n = next;
        header = TEngineBlockHeader::Decode(Block(n));
    }
}

// ---- copying -------------------------------------------------------------------------------------

TBlobCopy::TBlobCopy(TBlobChainReader& reader, TEngineBlobFile& target) : Reader(reader), Target(target) {}

namespace {

bool Compressed(const TEngineFieldDefinition& field) {
    return field.Compression >= 1 && field.Compression <= 9;
}

// Items from on (to at most) read, but those read ahead, until about GroupBytes are read or a read
// fails (that item keeps the failure and is the last one counted); returns the end of the items read.
size_t ReadGroup(TBlobChainReader& reader, std::vector<TBlobCopyItem>& items, size_t from, size_t to) {
    size_t bytes = 0;
    size_t end = from;
    for (; end < to && bytes < GroupBytes; ++end) {
        TBlobCopyItem& item = items[end];
        if (!item.Read) {
            try {
                reader.ReadStored(item.Source, item.Value);
            } catch (...) {
                item.Failure = std::current_exception();
            }
            item.Read = true;
        }
        if (item.Failure) {
            return end + 1;
        }
        bytes += item.Value.size();
    }
    return end;
}

} // namespace

void ReadBlobsAhead(TBlobChainReader& reader, std::vector<TBlobCopyItem>& items) {
    ReadGroup(reader, items, 0, items.size());
}

// The steps: (1) the stored bytes of each item in order, read until the group's bytes are reached or
// a read fails; (2) on the worker threads, each of them inflated (the value) and compressed again at
// the field's level (what the new file stores); a failure stays with its item.
size_t TBlobCopy::Prepare(std::vector<TBlobCopyItem>& items, size_t from, size_t to) {
    const size_t end = ReadGroup(Reader, items, from, to);
    // Values of fields that are not compressed are stored as they are read: nothing to hand out.
    if (std::none_of(items.begin() + static_cast<ptrdiff_t>(from),
                     items.begin() + static_cast<ptrdiff_t>(end),
                     [](const TBlobCopyItem& item) { return !item.Failure && Compressed(*item.Field); })) {
        return end;
    }
    ParallelFor(static_cast<int32_t>(end - from), [&](int32_t k) {
        TBlobCopyItem& item = items[from + static_cast<size_t>(k)];
        if (item.Failure) {
            return;
        }
        try {
            const bool compressed = Compressed(*item.Field);
            if (compressed && !item.Value.empty()) {
                item.Value = TEngineBlobFile::Decompress(item.Value.data(), item.Value.size());
            }
            if (compressed && !item.Value.empty()) {
                item.Stored =
                    TEngineBlobFile::Compress(item.Value.data(), item.Value.size(), item.Field->Compression);
            }
        } catch (...) {
            item.Failure = std::current_exception();
        }
    });
    return end;
}

// A new chain for stored, laid out after the blocks placed before it as a new chain at the end of a
// file is written: the first block carries the signature and the total length, each block links to
// its neighbours, every block but the last is full and unused bytes are zero.
int32_t TBlobCopy::Place(int32_t signature, const std::vector<uint8_t>& stored) {
    if (stored.size() > static_cast<size_t>(INT32_MAX)) {
        throw EEngineError::Table(ERR_INVALID_BLOB_LENGTH, Target.TableName());
    }
    if (PendingCount == 0) {
        // The file's own count lags behind while a write is in flight: the copy keeps its own.
        PendingFirst = NextBlock != 0 ? NextBlock : Target.PhysicalBlockCount() + 1;
    }
    const size_t size = static_cast<size_t>(Target.BlockSize());
    const size_t room = Target.BlockDataSize();
    const int64_t blocks = std::max<int64_t>(1, static_cast<int64_t>((stored.size() + room - 1) / room));
    if (int64_t{PendingFirst} + PendingCount + blocks > INT32_MAX) {
        throw EEngineError::Table(ERR_TABLE_FULL, Target.TableName());
    }
    const int32_t first = PendingFirst + PendingCount;
    // The buffer is kept from value to value and batch to batch and only grows (to the write size, or
    // a larger value): every byte of the blocks placed is written below.
    const size_t used = static_cast<size_t>(PendingCount) * size;
    const size_t needed = used + static_cast<size_t>(blocks) * size;
    if (Pending.size() < needed) {
        Pending.resize(std::max(needed, WriteBytes + size));
    }
    uint8_t* out = Pending.data() + used;
    for (int64_t i = 0; i < blocks; ++i, out += size) {
        const size_t offset = static_cast<size_t>(i) * room;
        TEngineBlockHeader h;
        h.PrevNumber = i == 0 ? 0 : first + static_cast<int32_t>(i) - 1;
        h.NextNumber = i + 1 < blocks ? first + static_cast<int32_t>(i) + 1 : 0;
        h.Length = static_cast<uint16_t>(std::min(room, stored.size() - offset));
        h.Signature = i == 0 ? signature : 0;
        h.TotalLength = i == 0 ? static_cast<int32_t>(stored.size()) : 0;
        h.Encode(out);
        if (h.Length > 0) {
            std::memcpy(out + BlockHeaderSize, stored.data() + offset, h.Length);
        }
        std::memset(out + BlockHeaderSize + h.Length, 0, room - h.Length);
    }
    PendingCount += static_cast<int32_t>(blocks);
    NextBlock = first + static_cast<int32_t>(blocks);
    return first;
}

void TBlobCopy::WaitWritten() {
    if (Written.valid()) {
        Written.get();
    }
}

void TBlobCopy::WritePlaced() {
    WaitWritten();
    if (PendingCount == 0) {
        return;
    }
    std::swap(Pending, Writing);
    const int32_t first = PendingFirst;
    const int32_t count = PendingCount;
    PendingCount = 0;
    Written = Writer.Post([this, first, count] {
        Target.AppendBlocks(first, Writing.data(), count);
        if (Writing.size() > 2 * WriteBytes) {
            std::vector<uint8_t>().swap(Writing); // grown for one large value: not kept for the rest
        }
    });
}

void TBlobCopy::Run(std::vector<TBlobCopyItem>& items, const std::function<int32_t()>& signature,
                    const std::function<void(TBlobCopyItem&, const TBlobReference&)>& done) {
    // Every write has ended when the batch's copy returns, also by an exception; the file's count
    // is then the copy's own again.
    struct TSettle {
        TBlobCopy& Copy;
        ~TSettle() {
            try {
                Copy.WaitWritten();
            } catch (...) {
                // the exception that ends the copy is already on its way
            }
            Copy.NextBlock = 0;
        }
    } settle{*this};
    for (size_t from = 0; from < items.size();) {
        const size_t end = Prepare(items, from, items.size());
        for (size_t i = from; i < end; ++i) {
            TBlobCopyItem& item = items[i];
            if (item.Failure) {
                WritePlaced();
                WaitWritten();
                std::rethrow_exception(item.Failure);
            }
            TBlobReference ref{};
            if (!item.Value.empty()) {
                const int32_t sig = signature();
                const bool recompressed = Compressed(*item.Field);
                ref = TBlobReference{Place(sig, recompressed ? item.Stored : item.Value), sig};
            }
            done(item, ref);
            item.Stored.clear();
            if (static_cast<size_t>(PendingCount) * static_cast<size_t>(Target.BlockSize()) >= WriteBytes) {
                WritePlaced();
            }
        }
        from = end;
    }
    WritePlaced();
    WaitWritten();
}

} // namespace crvnt

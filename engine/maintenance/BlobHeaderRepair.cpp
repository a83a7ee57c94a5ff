// Header check and repair of the BLOB file (see HeaderRepair.h). Only tables with BLOB fields have
// one; the run skips this check for the others.
//
//   check                                        message (RepairMessages.h) -> repair
//   (size - 512) not a whole number of blocks    BlobBlocksNotAligned -> the partial block is cut off
//   NextEndingBlock not blocks + 1               BlobBlockCount -> set
//   NextFreeBlock not 0 or a block of the file   FreeBlobBlockPointer -> 0
#include "engine/maintenance/HeaderRepair.h"

#include "engine/record/BlobFile.h"

#include <climits>

namespace crvnt {

bool RepairHeader(TEngineBlobFile& blob, TRepairMessages& messages) {
    const size_t before = messages.Count();
    const bool verifyOnly = messages.VerifyOnly();
    TEngineBlobHeader& hdr = blob.MutableHeader();
    const uint64_t blockSize = static_cast<uint64_t>(blob.BlockSize());
    uint64_t size = blob.FileSize();
    if (size > BlobHeaderSize && (size - BlobHeaderSize) % blockSize != 0) {
        messages.Log<TRepairMessage::BlobBlocksNotAligned>();
        if (!verifyOnly) {
            size -= (size - BlobHeaderSize) % blockSize;
            blob.TruncateFile(size);
        }
    }
    const int32_t blocks = blob.PhysicalBlockCount();
    if (static_cast<int64_t>(hdr.NextEndingBlock) != static_cast<int64_t>(blocks) + 1) {
        messages.Log<TRepairMessage::BlobBlockCount>();
        if (!verifyOnly) {
            hdr.NextEndingBlock = blocks < INT32_MAX ? blocks + 1 : INT32_MAX;
        }
    }
    if (hdr.NextFreeBlock < 0 || hdr.NextFreeBlock > blocks) {
        messages.Log<TRepairMessage::FreeBlobBlockPointer>();
        if (!verifyOnly) {
            hdr.NextFreeBlock = 0;
        }
    }
    if (!verifyOnly) {
        hdr.VersionNum = EngineFormatVersion;
        blob.MarkHeaderDirty();
    }
    return messages.Count() == before;
}

} // namespace crvnt

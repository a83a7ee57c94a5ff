// Header check and repair of the BLOB file (see HeaderRepair.h). Only tables with BLOB fields have
// one; the run skips this check for the others.
//
//   check                                             verify message / repair
//   (size - 512) not a whole number of blocks         "BLOB blocks not aligned on even block size
//                                                     boundaries" -> the partial block is cut off
//   NextEndingBlock not blocks + 1                    "Physical BLOB block count not correct" -> set
//   NextFreeBlock not 0 or a block of the file        "Invalid free BLOB block pointer in header" -> 0
#include "engine/maintenance/HeaderRepair.h"

#include "engine/record/BlobFile.h"

#include <climits>

namespace crvnt {

bool RepairHeader(TEngineBlobFile& blob, bool verifyOnly, const TRepairLog& log) {
    bool valid = true;
    auto report = [&](const std::string& text) {
        valid = false;
        if (log) {
            log(verifyOnly ? text : text + ", error fixed");
        }
    };
    TEngineBlobHeader& hdr = blob.MutableHeader();
    const uint64_t blockSize = static_cast<uint64_t>(blob.BlockSize());
    uint64_t size = blob.FileSize();
    if (size > BlobHeaderSize && (size - BlobHeaderSize) % blockSize != 0) {
        report("BLOB blocks not aligned on even block size boundaries");
        if (!verifyOnly) {
            size -= (size - BlobHeaderSize) % blockSize;
            blob.TruncateFile(size);
        }
    }
    const int32_t blocks = blob.PhysicalBlockCount();
    if (static_cast<int64_t>(hdr.NextEndingBlock) != static_cast<int64_t>(blocks) + 1) {
        report("Physical BLOB block count not correct");
        if (!verifyOnly) {
            hdr.NextEndingBlock = blocks < INT32_MAX ? blocks + 1 : INT32_MAX;
        }
    }
    if (hdr.NextFreeBlock < 0 || hdr.NextFreeBlock > blocks) {
        report("Invalid free BLOB block pointer in header");
        if (!verifyOnly) {
            hdr.NextFreeBlock = 0;
        }
    }
    if (!verifyOnly) {
        hdr.VersionNum = EngineFormatVersion;
        blob.MarkHeaderDirty();
    }
    return valid;
}

} // namespace crvnt

#include "engine/record/RecordChecksum.h"

#include "engine/record/DataFile.h"

#include <algorithm>
#include <cstring>
#include <nettle/md5.h>

namespace crvnt {

void TRecordChecksum::Setup(const std::vector<TEngineFieldDefinition>& fields) {
    Ranges.clear();
    Blobs = std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.IsBlob(); });
    if (!Blobs) {
        return;
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& f : fields) {
        if (!f.IsBlob() && !f.Hidden) {
            ranges.emplace_back(f.Offset, f.DataSize + 1u);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    // Damaged definitions may overlap; the digest then covers each byte once.
    uint32_t end = 0;
    for (const auto& [offset, size] : ranges) {
        const uint32_t from = std::max(offset, end);
        const uint32_t to = offset + size;
        if (to > from) {
            Ranges.emplace_back(from, to - from);
            end = to;
        }
    }
}

TMD5Digest TRecordChecksum::Of(const uint8_t* record, uint32_t recordLength) const {
    const size_t length = recordLength;
    TMD5Digest digest{};
    md5_ctx ctx;
    md5_init(&ctx);
    if (length > RecordPrefixSize) {
        if (!Blobs) {
            md5_update(&ctx, length - RecordPrefixSize, record + RecordPrefixSize);
        } else {
            // The zero copy is fed as pieces, so that no copy is made.
            static const uint8_t zeros[512] = {};
            auto feedZeros = [&](size_t count) {
                while (count > 0) {
                    const size_t k = std::min(count, sizeof zeros);
                    md5_update(&ctx, k, zeros);
                    count -= k;
                }
            };
            size_t pos = RecordPrefixSize;
            for (const auto& [offset, size] : Ranges) {
                if (offset < pos || offset + size > length) {
                    continue; // outside the record (damaged definitions)
                }
                feedZeros(offset - pos);
                md5_update(&ctx, size, record + offset);
                pos = offset + size;
            }
            feedZeros(length - pos);
        }
    }
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

bool TRecordChecksum::Matches(const uint8_t* record, uint32_t recordLength) const {
    const TMD5Digest d = Of(record, recordLength);
    return std::memcmp(record + RecordChecksumOffset, d.data(), d.size()) == 0;
}

void TRecordChecksum::Store(uint8_t* record, uint32_t recordLength) const {
    const TMD5Digest d = Of(record, recordLength);
    std::memcpy(record + RecordChecksumOffset, d.data(), d.size());
}

} // namespace crvnt

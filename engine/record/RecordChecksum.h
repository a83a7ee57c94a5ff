#pragma once
// The record checksum: the MD5 digest of bytes 25 .. RecordLength - 1 of a record. In a table with
// BLOB fields the digest is taken over a copy that is zero except, for every field that is neither a
// BLOB nor hidden, its null-flag byte and value bytes; BLOB references therefore never affect it.
// The data file and the verify/repair scan (which reads records with the layout a repair makes)
// share this one rule.

#include "engine/io/EngineCrypto.h"
#include "engine/record/FieldDefinition.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace crvnt {

class TRecordChecksum {
public:
    // Prepares the byte ranges that count for the given field layout.
    void Setup(const std::vector<TEngineFieldDefinition>& fields);

    TMD5Digest Of(const uint8_t* record, uint32_t recordLength) const;
    bool Matches(const uint8_t* record, uint32_t recordLength) const;
    void Store(uint8_t* record, uint32_t recordLength) const;

private:
    bool Blobs = false;
    // (offset, size) of the counted bytes in record order, each byte once.
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;
};

} // namespace crvnt

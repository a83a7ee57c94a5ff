#pragma once
// A record that a repair is about to remove (a duplicate on a unique index found by the index
// rebuild), handed to the caller before anything of it changes, so that the caller can keep a copy.
// The engine gives the raw record and its BLOB values; what the caller makes of them (the check run
// writes one JSON line per record) is its own business.

#include "engine/record/FieldDefinition.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crvnt {

struct TRemovedRecord {
    std::string TableName;
    int32_t PhysicalNumber = 0;
    int32_t RecordID = 0;
    // The field layout the record is read with, and the record's bytes in that layout.
    const std::vector<TEngineFieldDefinition>* Fields = nullptr;
    std::vector<uint8_t> Record;
    // The value of every BLOB field that has one, by field index (0-based). A BLOB whose chain cannot
    // be read is left out and its index listed in UnreadableBlobs.
    std::map<int, std::string> Blobs;
    std::vector<int> UnreadableBlobs;
};

} // namespace crvnt

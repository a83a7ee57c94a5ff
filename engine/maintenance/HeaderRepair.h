#pragma once
// Header verification and repair: the first step of every verify or repair run. Each of the three
// table files gets a RepairHeader that runs the checks of the header consistency check a normal open
// performs, but logs every failure with its fixed message instead of refusing the open, and in repair
// mode fixes it in place (the fixed header and definitions are written when the table is closed).
// The result is true when no check failed. Whether a check only verifies or also repairs, and where
// its messages go, is the run's TRepairMessages (RepairMessages.h, which also holds their texts).

#include "engine/maintenance/RepairMessages.h"
#include "engine/record/FieldDefinition.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

class TEngineDataFile;
class TEngineIndexFile;
class TEngineBlobFile;
class TEngineCipher;

// The field layout a data header check leaves behind: in repair mode the repaired definitions and
// record length, in verify mode the ones repair would make (so that a verify run reads the records the
// way the repaired table will).
struct TDataLayout {
    std::vector<TEngineFieldDefinition> Fields;
    uint32_t RecordLength = 0;
};

// The data file: field names, types, lengths, literals, decimals, offsets and numbers, then record
// length, alignment of the records, the physical record count, the free-record pointer and the BLOB
// field count. The locale is not checked. In repair mode the header then gets VersionNum 6 and an
// empty free chain (the record scan rebuilds it), and header and definitions are marked for writing.
// A record length beyond the format's limit cannot be repaired: 8961.
// layout receives the layout the check leaves.
bool RepairHeader(TEngineDataFile& data, TRepairMessages& messages, TDataLayout& layout);

// The index file: the free-page pointer, then for each slot 0..IndexCount the primary-index check
// (slot 0) or the name checks, the key fields, key size, key field count and root pages, then the
// full-text slot 31. In repair mode indexes whose key size cannot work are removed and the header
// gets VersionNum 6; header and definitions are marked for writing. Any finding means the trees
// must be rebuilt. rawDefinitions is the decrypted 24 576-byte definition area as stored (it tells
// names longer than 60 characters, which the decoded definitions no longer show); nullptr when it
// could not be read.
bool RepairHeader(TEngineIndexFile& index, const std::vector<TEngineFieldDefinition>& fields,
                  const uint8_t* rawDefinitions, TRepairMessages& messages);

// The BLOB file (only for tables with BLOB fields): alignment of the blocks, the physical block
// count and the free-block pointer. In repair mode the header gets VersionNum 6 and is marked for
// writing.
bool RepairHeader(TEngineBlobFile& blob, TRepairMessages& messages);

// The decrypted definition area of an index file as stored, read past the file object (empty when
// the file cannot be read).
std::vector<uint8_t> ReadStoredIndexDefinitions(const std::string& path, const std::string& tableName,
                                                const TEngineCipher* cipher);

// A repaired field or index name is cut to the format's 60 characters (the rule for its first
// character is ValidEngineNameStart, FieldDefinition.h).
inline std::string CutToNameLength(const std::string& name) {
    return name.substr(0, MaxFieldNameLength);
}

} // namespace crvnt

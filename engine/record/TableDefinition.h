#pragma once
// What a table is made from: field and index definitions plus the table-wide options. Used to create
// tables (blank databases, the schemas, the command line's "table create", restructuring) and filled
// from an open table when its structure is read back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

struct TFieldDefinition {
    std::string Name;
    uint8_t DataType = 0; // TEngineDataType
    uint8_t SubType = 0;  // TEngineSubType
    uint16_t Length = 0;  // string, bytes, var-bytes
    uint8_t Decimals = 0; // BCD
    bool Required = false;
    std::string Default;
    std::string Minimum;
    std::string Maximum;
    uint8_t Compression = 0; // BLOB fields: zlib level 1..9, 0 = none
    uint8_t CharCase = 0;
    std::string Description;
    bool Hidden = false; // kept out of the record checksum
};

// Pseudo-field names accepted in TIndexDefinition::Fields.
inline constexpr const char* RecordIDFieldName = "RecordID";
inline constexpr const char* RecordHashFieldName = "RecordHash";

struct TIndexDefinition {
    std::string Name;                // empty for the primary index
    std::vector<std::string> Fields; // key fields in key order, by name (or the pseudo-fields)
    std::vector<bool> Descending;    // per key field; missing entries ascending
    bool Unique = false;             // always true for the primary index
    bool CaseInsensitive = false;
    uint8_t Compression = 0; // 0 none, 1 duplicate-byte, 2 trailing-byte, 3 both
    bool NoKeyStatistics = false;
    // Stored with the definition and carried over, not interpreted by the engine: the foreign-key
    // flag, its rule and table, and the index-wide descending flag (when not given: set when every key
    // field is descending).
    bool KeyForeign = false;
    uint8_t KeyForeignRule = 0;
    std::string KeyForeignTable;
    std::optional<bool> KeyDescending;
};

// Full-text parameters a table keeps in its index file instead of the defaults: the stop words and
// two sets of character codes (bit c of byte c div 8), the word-separating and the word characters.
struct TTextIndexParameters {
    std::vector<std::string> StopWords;
    std::array<uint8_t, 32> Separators{};
    std::array<uint8_t, 32> WordChars{};
    bool operator==(const TTextIndexParameters&) const = default;
};

struct TTableDefinition {
    std::string Name;
    std::vector<TFieldDefinition> Fields;
    TIndexDefinition Primary;                 // no fields: a primary index on the record ID alone
    std::vector<TIndexDefinition> Indexes;    // secondary indexes in creation order
    std::vector<std::string> TextIndexFields; // full-text ("Sys Text") fields, may be empty
    std::optional<TTextIndexParameters> TextIndexParameters; // stored ones; nullopt: the defaults apply
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    std::string Description;
    std::string Password; // empty: not encrypted
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    int32_t LastAutoIncID = 0;
};

} // namespace crvnt

#pragma once
// Index definitions and keys.
//
// Every index of a table is described by one TEngineIndexDefinition of 768 bytes, stored in one of
// the 32 definition slots of the index file (slot 0 the primary index, 1..IndexCount the secondary
// indexes, 31 the full-text index "Sys Text"):
//
//   Offset  Width          Field                Meaning
//   0       counted[60]    IndexName            empty for the primary index, "Sys Text" for slot 31
//   61      uint16         KeySize              bytes of one key (rule below)
//   63      Boolean        KeyForeign           carried over, not interpreted here
//   64      byte           KeyForeignRule       carried over
//   65      counted[60]    KeyForeignTable      carried over
//   126     Boolean        KeyDescending        the index as defined; comparisons use the per-field flags
//   127     Boolean        KeyCaseInsensitive   string parts are stored upper-cased
//   128     Boolean        KeyUnique            no duplicate keys (always set for the primary index)
//   129     byte           KeyCompressionType   0 none, 1 prefix, 2 trailing zeros, 3 both
//   130     byte           KeyFieldCount        1..128
//   131     128 x Boolean  KeyDescendingFields  per key field: this part sorts descending
//   259     128 x uint16   KeyFields            field numbers in key order; 65535 record ID, 65534 checksum
//   515     Boolean        NoKeyStatistics      branch entries carry no subtree counts
//   516     Boolean        IndexChanged         work flag
//   517     Boolean        RemoveIndex          work flag (header repair drops the index)
//   518     250            EmptySpace           zero
//
// Key size: the sum over the key fields of (key width + 1), plus 4 when the index is not unique. The
// key width of a field is its DataSize, except 8 for BCD; the record ID counts 4 and the checksum 16.
// Before the unique adjustment the sum must be 1..4106 and at most (IndexPageSize - 13) / 3.
//
// Key format (KeySize bytes, zero-filled first): per key field a flag byte (1 value, 0 null) and the
// value in an order-preserving form, so that keys compare as unsigned bytes part by part:
//   string                  zero-terminated text in DataSize bytes, zero-padded (upper-cased when the
//                           index is case-insensitive)
//   int32, date, time       4 bytes big-endian, sign bit inverted
//   int16                   2 bytes big-endian, sign bit inverted
//   boolean, word           2 bytes big-endian
//   int64                   8 bytes big-endian, sign bit inverted
//   BCD                     the value as a fixed-point integer with four decimals, then as int64
//   float, timestamp        8 bytes big-endian; sign bit set for values >= 0, all bits inverted for
//                           negative values (-0.0 is stored as +0.0)
//   bytes, var-bytes, GUID  the stored bytes unchanged
// A non-unique index appends the record ID (4 bytes big-endian, sign bit inverted), which makes every
// key unique. Parts flagged descending compare in reverse; the suffix always compares ascending.
//
// Full-text key (68 bytes): byte 0 = 1, bytes 1..2 the field number big-endian, bytes 3..63 the word
// upper-cased and zero-padded, bytes 64..67 the record ID in the int32 key form.

#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace crvnt {

constexpr size_t IndexDefinitionSize = 768;
// Offsets within an index definition (the table above); KeyFields holds one uint16 per key field.
inline constexpr size_t IndexKeyFieldCountOffset = 130;
inline constexpr size_t IndexKeyFieldsOffset = 259;
constexpr int IndexSlotCount = 32;
constexpr int TextIndexSlot = 31;
constexpr int MaxSecondaryIndexes = 30;
constexpr int MaxKeyFields = 128;
constexpr uint32_t MaxKeySize = 4106;
constexpr uint16_t TextKeySize = 68;
constexpr size_t MaxTextWordLength = 61;
constexpr size_t PageHeaderSize = 13;
inline constexpr const char* TextIndexName = "Sys Text";
inline constexpr const char* PrimaryIndexDisplayName = "Primary";

enum TKeyCompression : uint8_t { kcNone = 0, kcPrefix = 1, kcTrailing = 2, kcBoth = 3 };

struct TEngineIndexDefinition {
    std::string IndexName;
    uint16_t KeySize = 0;
    bool KeyForeign = false;
    uint8_t KeyForeignRule = 0;
    std::string KeyForeignTable;
    bool KeyDescending = false;
    bool KeyCaseInsensitive = false;
    bool KeyUnique = false;
    uint8_t KeyCompressionType = 0;
    uint8_t KeyFieldCount = 0;
    std::array<bool, MaxKeyFields> KeyDescendingFields{};
    std::array<uint16_t, MaxKeyFields> KeyFields{};
    bool NoKeyStatistics = false;
    bool IndexChanged = false;
    bool RemoveIndex = false;

    static TEngineIndexDefinition Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;

    // The primary index on the record ID alone: unique, KeySize 5, no compression, statistics on.
    static TEngineIndexDefinition RecordIDPrimary();
    // The full-text definition of slot 31 with the given string/memo field numbers.
    static TEngineIndexDefinition TextIndex(const std::vector<uint16_t>& fieldNums = {});
};

// Width of a field's value inside a key (DataSize, 8 for BCD, 4/16 for the pseudo-fields); 0 when the
// field cannot be part of a key (BLOB, unknown type).
uint16_t KeyWidthOf(const TEngineFieldDefinition& field);

// The field a key field number names (pseudo-fields excluded); nullptr when there is none.
const TEngineFieldDefinition* FindKeyField(const std::vector<TEngineFieldDefinition>& fields,
                                           uint16_t fieldNum);

// Width inside a key of the field a key field number names: 4 for the record ID, 16 for the checksum,
// else KeyWidthOf the field; 0 when the number names no field or one that cannot be a key field.
uint16_t KeyFieldWidth(const std::vector<TEngineFieldDefinition>& fields, uint16_t fieldNum);

// The name of a key field as a table definition writes it: the field's name, or the pseudo-field names
// "RecordID" / "RecordHash" (the number itself when it names no field).
std::string KeyFieldName(const std::vector<TEngineFieldDefinition>& fields, uint16_t fieldNum);

// A stored index definition read back as the TIndexDefinition it would be created from.
TIndexDefinition IndexDefinitionOf(const TEngineIndexDefinition& def,
                                   const std::vector<TEngineFieldDefinition>& fields);

// Key size of a definition before the unique adjustment (sum of width + 1 over the key fields).
// Returns false when a key field names no field or a field that cannot be a key field.
bool RawKeySizeOf(const TEngineIndexDefinition& def, const std::vector<TEngineFieldDefinition>& fields,
                  uint32_t& rawSize);

// Whether a raw key size is within the limits for a page size.
bool KeySizeFits(uint32_t rawSize, uint32_t pageSize);

// Unsigned byte comparison of two runs of n bytes (<0, 0, >0), eight bytes at a time: keys are short
// and compared millions of times, so this stays inline.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    while (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
        a += 8;
        b += 8;
        n -= 8;
    }
    if (n >= 4) {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        if (x != y) {
            x = __builtin_bswap32(x);
            y = __builtin_bswap32(y);
            return x < y ? -1 : 1;
        }
        a += 4;
        b += 4;
        n -= 4;
    }
    for (; n > 0; ++a, ++b, --n) {
        if (*a != *b) {
            return *a < *b ? -1 : 1;
        }
    }
    return 0;
}

// The order-preserving int32 form (4 bytes big-endian, sign bit inverted).
void PutKeyInt32(uint8_t* p, int32_t v);
int32_t GetKeyInt32(const uint8_t* p);

// One part of a key: where it lies in the key and where its field lies in the record.
struct TKeyPart {
    uint16_t FieldNum = 0;
    uint16_t KeyOffset = 0; // flag byte
    uint16_t Width = 0;     // value bytes after the flag
    uint16_t RecOffset = 0; // null-flag byte in the record
    uint16_t DataSize = 0;  // value bytes in the record
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t Decimals = 0;
    bool Descending = false;
};

// The shape of the keys of one index, made from its definition and the table's fields. Builds keys
// from raw records and compares keys.
class TKeyLayout {
public:
    // Builds the layout; returns false (with the reason in error) when the definition cannot describe
    // keys of these fields: bad key field count or number, a BLOB key field, a field outside the record,
    // or a key size different from the stored one.
    bool Build(const TEngineIndexDefinition& def, const std::vector<TEngineFieldDefinition>& fields,
               uint32_t recordLength, std::string* error = nullptr);

    uint16_t KeySize = 0;
    bool Unique = true;
    bool CaseInsensitive = false;
    bool IsText = false;
    bool AnyDescending = false;
    uint16_t SuffixOffset = 0; // start of the record-ID suffix (KeySize when unique)
    uint32_t MinRecordLength = 0;
    std::vector<TKeyPart> Parts;

    // <0, 0, >0 as a sorts before, equal to, or after b.
    int Compare(const uint8_t* a, const uint8_t* b) const {
        return AnyDescending ? CompareParts(a, b) : CompareKeyBytes(a, b, KeySize);
    }

    // The key of a record (record buffer of at least MinRecordLength bytes, else 8962).
    void BuildKey(const uint8_t* record, size_t recordLength, uint8_t* key) const;
    // A key from the first givenParts key fields of a record buffer; the rest (and the record-ID suffix
    // of a non-unique index) is filled with the lowest bytes, or the highest when fillHigh, reversed for
    // descending parts. With all parts given a unique index gets the plain key.
    void BuildPartialKey(const uint8_t* record, size_t recordLength, size_t givenParts, bool fillHigh,
                         uint8_t* key) const;

private:
    int CompareParts(const uint8_t* a, const uint8_t* b) const;
    void EncodePart(const TKeyPart& part, const uint8_t* record, uint8_t* out) const;
};

// The 68-byte full-text key of a word of a field of a record.
void BuildTextKey(uint16_t fieldNum, const std::string& word, int32_t recordID, uint8_t* key);

} // namespace crvnt

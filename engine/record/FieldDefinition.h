#pragma once
// Field definitions of the data file: one TEngineFieldDefinition of 768 bytes per field, stored after
// the 512-byte data header, field 1 first.
//
//   Offset  Width          Field              Stored  Meaning
//   0       uint16         FieldNum           yes     1-based field number, equals the position
//   2       counted[60]    FieldName          yes     1..60 characters, unique (trimmed, case-insensitive)
//   63      counted[100]   Description        yes
//   164     byte           DataType           yes     type code (TEngineDataType); 0 is invalid
//   165     byte           SubType            yes     sub-type code
//   166     uint16         Length             yes     declared length (string, bytes, var-bytes), else 0
//   168     byte           Decimals           yes     non-zero only for BCD
//   169     uint16         DataSize           yes     bytes of the value in the record (derived)
//   171     byte           DataDecimals       yes     copy of Decimals
//   172     uint16         Offset             yes     offset of the null-flag byte in the record
//   174     Boolean        Required           yes
//   175     byte           CharCase           yes     0 as entered, 1 lower, 2 upper
//   176     counted[100]   Minimum            yes     text, empty = none
//   277     counted[100]   Maximum            yes
//   378     counted[100]   Default            yes
//   479     byte           Compression        yes     BLOB compression level 0..9
//   480     Boolean        ExpressionField    no      in-memory only
//   481     4              ExpressionTokens   no
//   485     Boolean        Hidden             yes     excluded from the record checksum
//   486     counted[100]   FieldOrigin        no
//   587     uint16         OriginFieldNum     no
//   589     uint16         FieldPos           no
//   591     counted[100]   FieldDatabaseOrigin no
//   692     76             EmptySpace         no      zero
//
// Bytes of fields that are not stored are written as zero and ignored on read.

#include "engine/record/TableDefinition.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

enum TEngineDataType : uint8_t {
    dtUnknown = 0,
    dtString = 1,
    dtDate = 2,
    dtBlob = 3,
    dtBoolean = 4,
    dtSmallInt = 5,
    dtInteger = 6,
    dtFloat = 7,
    dtBCD = 8,
    dtBytes = 9,
    dtTime = 10,
    dtTimeStamp = 11,
    dtWord = 12,
    dtVarBytes = 15,
    dtLargeInt = 18,
};

enum TEngineSubType : uint8_t {
    stNone = 0,
    stMoney = 21,
    stMemo = 22,
    stFmtMemo = 24,
    stGraphic = 26,
    stAutoInc = 29,
    stFixedChar = 31,
    stWideChar = 32,
    stMemo2 = 33,
    stGUID = 50,
    stHash = 100,
};

constexpr size_t FieldDefinitionSize = 768;
// Offsets within a field definition (the table above).
inline constexpr size_t FieldNumOffset = 0;
inline constexpr size_t FieldNameOffset = 2; // the counted name's length byte
inline constexpr size_t FieldDataTypeOffset = 164;
constexpr size_t MaxFieldNameLength = 60;
constexpr int MaxFieldCount = 1024;
constexpr int MaxBlobFieldCount = 256;
constexpr size_t RecordPrefixSize = 25; // status, free link, record ID, checksum
constexpr uint32_t MaxRecordLength = 65534;

// The record length of fields that end at fieldsEnd (the offset past the last field's value):
// records are padded with zeros to a multiple of 8 bytes.
inline constexpr uint64_t PaddedRecordLength(uint64_t fieldsEnd) {
    return (fieldsEnd + 7) & ~uint64_t{7};
}

// Pseudo-field numbers as they appear in index key field lists.
constexpr uint16_t RecordIDFieldNum = 65535;
constexpr uint16_t RecordHashFieldNum = 65534;

struct TEngineFieldDefinition {
    uint16_t FieldNum = 0;
    std::string FieldName;
    std::string Description;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t Length = 0;
    uint8_t Decimals = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    uint16_t Offset = 0;
    bool Required = false;
    uint8_t CharCase = 0;
    std::string Minimum;
    std::string Maximum;
    std::string Default;
    uint8_t Compression = 0;
    bool Hidden = false;

    // Decodes the 768 stored bytes (fields not stored are ignored).
    static TEngineFieldDefinition Decode(const uint8_t* p);
    // Encodes into 768 bytes (fields not stored written as zero).
    void Encode(uint8_t* p) const;

    bool IsBlob() const { return DataType == dtBlob; }
    bool IsMemo() const {
        return DataType == dtBlob && (SubType == stMemo || SubType == stFmtMemo || SubType == stMemo2);
    }
    bool IsAutoInc() const { return DataType == dtInteger && SubType == stAutoInc; }
    bool IsString() const { return DataType == dtString; }
    // The type name used in messages ("VARCHAR(40)", "AUTOINC", "MEMO" ...).
    std::string TypeName() const;
    // Re-derives DataSize and DataDecimals from DataType, SubType, Length and Decimals. A definition
    // that does not determine its size (an unknown type, or a string, bytes or var-bytes field whose
    // Length is 0 or above its limit) keeps the stored DataSize: the records were laid out with it,
    // and a size made up from the damaged definition would misplace every later field.
    void DeriveSizes() {
        if (DeterminesDataSize()) {
            DataSize = DerivedDataSize(DataType, SubType, Length);
        }
        DataDecimals = Decimals;
    }
    bool DeterminesDataSize() const;
    static uint16_t DerivedDataSize(uint8_t dataType, uint8_t subType, uint16_t length);
};

// The rules a field definition's name and length follow (the data header check of a normal open and
// the header repair apply them alike). A field or index name begins with a letter, "_" or a byte
// 128..254 (an empty name does not). String, bytes and var-bytes fields declare a length of 1 up to
// MaxLengthFor (256 for wide strings, else 512); every other type declares 0.
bool ValidEngineNameStart(const std::string& name);
bool IsSizedType(uint8_t dataType);
uint16_t MaxLengthFor(const TEngineFieldDefinition& f);

// A stored definition as the definition a table is made from, and back: name, description, type,
// sub-type, length, decimals, required, letter case, limits, default, compression and the hidden
// flag. Field numbers, offsets and sizes are not part of a TFieldDefinition (LayoutFields assigns
// them).
TFieldDefinition FieldDefinitionOf(const TEngineFieldDefinition& f);
TEngineFieldDefinition EngineFieldDefinitionOf(const TFieldDefinition& d);

// Assigns FieldNum and Offset in order and returns the record length (rounded up to 8).
uint32_t LayoutFields(std::vector<TEngineFieldDefinition>& fields);

// The BLOB fields among fields (the data header's BlobFieldCount).
size_t CountBlobFields(const std::vector<TEngineFieldDefinition>& fields);

// Case-insensitive (ASCII and Windows-1252 letters), trimmed name comparison of the engine.
bool SameEngineName(const std::string& a, const std::string& b);
std::string TrimEngineName(const std::string& s);
std::string UpperEngineText(const std::string& s);

} // namespace crvnt

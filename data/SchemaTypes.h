#pragma once
// What the two database schemas are made of: the table list entry of the physical check
// (TTableInfoRec) and the small builders that keep the table definitions in JobsSchema.cpp,
// LibrarySchema.cpp and OldSchema.cpp short and readable. Every field and index of both databases is
// written with these builders so that one type mapping is used everywhere:
//
//   schema type     engine DataType / SubType      Length
//   string(n)       1 / 0                          n
//   char(n)         1 / 31 (fixed length)          n
//   integer         6 / 0
//   auto-increment  6 / 29
//   small integer   5 / 0
//   word            12 / 0
//   large integer   18 / 0
//   float           7 / 0
//   money           7 / 21
//   BCD             8 / 0                          (Decimals)
//   Boolean         4 / 0
//   date            2 / 0
//   time            10 / 0
//   timestamp       11 / 0
//   memo            3 / 22
//   graphic         3 / 26
//   blob            3 / 0
//   bytes(n)        9 / 0                          n

#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace crvnt {

// One table of a database as the physical integrity check processes it: the table's name and the
// index by whose order optimizing rewrites it (empty: the engine's default order).
struct TTableInfoRec {
    std::string TableName;
    std::string OptimizeIX;
};

// Field and index look-up by name, compared as the engine compares names (trimmed, case-insensitive).
inline const TFieldDefinition* FindFieldDefinition(const TTableDefinition& table, const std::string& name) {
    for (const auto& f : table.Fields)
        if (SameEngineName(f.Name, name))
            return &f;
    return nullptr;
}

inline const TIndexDefinition* FindIndexDefinition(const TTableDefinition& table, const std::string& name) {
    for (const auto& ix : table.Indexes)
        if (SameEngineName(ix.Name, name))
            return &ix;
    return nullptr;
}

inline const TTableDefinition* FindTableDefinition(const std::vector<TTableDefinition>& tables,
                                                   const std::string& name) {
    for (const auto& t : tables)
        if (SameEngineName(t.Name, name))
            return &t;
    return nullptr;
}

namespace schema {

// Boolean defaults as the engine accepts them in a field definition.
inline constexpr const char* BooleanFalse = "FALSE";

inline TFieldDefinition Field(std::string name, uint8_t type, uint8_t subType = stNone, uint16_t length = 0,
                              bool required = false) {
    TFieldDefinition f;
    f.Name = std::move(name);
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    f.Required = required;
    return f;
}

inline TFieldDefinition String(std::string name, uint16_t length, bool required = false) {
    return Field(std::move(name), dtString, stNone, length, required);
}
inline TFieldDefinition FixedChar(std::string name, uint16_t length, bool required = false) {
    return Field(std::move(name), dtString, stFixedChar, length, required);
}
inline TFieldDefinition Integer(std::string name, bool required = false) {
    return Field(std::move(name), dtInteger, stNone, 0, required);
}
inline TFieldDefinition AutoInc(std::string name, bool required = false) {
    return Field(std::move(name), dtInteger, stAutoInc, 0, required);
}
inline TFieldDefinition SmallInt(std::string name, bool required = false) {
    return Field(std::move(name), dtSmallInt, stNone, 0, required);
}
inline TFieldDefinition Float(std::string name, bool required = false) {
    return Field(std::move(name), dtFloat, stNone, 0, required);
}
inline TFieldDefinition Money(std::string name, bool required = false) {
    return Field(std::move(name), dtFloat, stMoney, 0, required);
}
inline TFieldDefinition Boolean(std::string name, bool required = false) {
    return Field(std::move(name), dtBoolean, stNone, 0, required);
}
inline TFieldDefinition Date(std::string name, bool required = false) {
    return Field(std::move(name), dtDate, stNone, 0, required);
}
inline TFieldDefinition TimeStamp(std::string name, bool required = false) {
    return Field(std::move(name), dtTimeStamp, stNone, 0, required);
}
inline TFieldDefinition Memo(std::string name, bool required = false) {
    return Field(std::move(name), dtBlob, stMemo, 0, required);
}

// A field with a default value (text form, as stored in the field definition).
inline TFieldDefinition WithDefault(TFieldDefinition f, std::string value) {
    f.Default = std::move(value);
    return f;
}

// Index options, combined with |.
enum TIndexOption : unsigned {
    ixNone = 0,
    ixUnique = 1,
    ixCaseInsensitive = 2,
};

inline TIndexDefinition Index(std::string name, std::initializer_list<const char*> fields,
                              unsigned options = ixNone, uint8_t compression = 0) {
    TIndexDefinition ix;
    ix.Name = std::move(name);
    for (const char* f : fields)
        ix.Fields.emplace_back(f);
    ix.Unique = (options & ixUnique) != 0;
    ix.CaseInsensitive = (options & ixCaseInsensitive) != 0;
    ix.Compression = compression;
    return ix;
}

// The primary index: always unique, no name.
inline TIndexDefinition Primary(std::initializer_list<const char*> fields, unsigned options = ixNone) {
    return Index(std::string(), fields, options | ixUnique);
}

// Key compression types of an index definition.
inline constexpr uint8_t NoCompression = 0;
inline constexpr uint8_t DuplicateByteCompression = 1;

} // namespace schema
} // namespace crvnt

#include "engine/record/FieldDefinition.h"

#include "engine/io/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace crvnt {

TEngineFieldDefinition TEngineFieldDefinition::Decode(const uint8_t* p) {
    TEngineFieldDefinition f;
    f.FieldNum = GetLE<uint16_t>(p + FieldNumOffset);
    f.FieldName = GetCounted(p + FieldNameOffset, MaxFieldNameLength);
    f.Description = GetCounted(p + 63, 100);
    f.DataType = p[FieldDataTypeOffset];
    f.SubType = p[165];
    f.Length = GetLE<uint16_t>(p + 166);
    f.Decimals = p[168];
    f.DataSize = GetLE<uint16_t>(p + 169);
    f.DataDecimals = p[171];
    f.Offset = GetLE<uint16_t>(p + 172);
    f.Required = p[174] != 0;
    f.CharCase = p[175];
    f.Minimum = GetCounted(p + 176, 100);
    f.Maximum = GetCounted(p + 277, 100);
    f.Default = GetCounted(p + 378, 100);
    f.Compression = p[479];
    f.Hidden = p[485] != 0;
    return f;
}

void TEngineFieldDefinition::Encode(uint8_t* p) const {
    std::memset(p, 0, FieldDefinitionSize);
    PutLE<uint16_t>(p + FieldNumOffset, FieldNum);
    PutCounted(p + FieldNameOffset, MaxFieldNameLength, FieldName);
    PutCounted(p + 63, 100, Description);
    p[FieldDataTypeOffset] = DataType;
    p[165] = SubType;
    PutLE<uint16_t>(p + 166, Length);
    p[168] = Decimals;
    PutLE<uint16_t>(p + 169, DataSize);
    p[171] = DataDecimals;
    PutLE<uint16_t>(p + 172, Offset);
    p[174] = Required ? 1 : 0;
    p[175] = CharCase;
    PutCounted(p + 176, 100, Minimum);
    PutCounted(p + 277, 100, Maximum);
    PutCounted(p + 378, 100, Default);
    p[479] = Compression;
    p[485] = Hidden ? 1 : 0;
}

uint16_t TEngineFieldDefinition::DerivedDataSize(uint8_t dataType, uint8_t subType, uint16_t length) {
    switch (dataType) {
    case dtString:
        return static_cast<uint16_t>(subType == stWideChar ? length * 2 + 1 : length + 1);
    case dtDate:
    case dtInteger:
    case dtTime:
        return 4;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
        return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
        return 2;
    case dtBCD:
        return 34;
    case dtBytes:
    case dtVarBytes:
        return length;
    default:
        return 0;
    }
}

std::string TEngineFieldDefinition::TypeName() const {
    const unsigned n = DataSize > 0 ? DataSize - 1u : 0u;
    switch (DataType) {
    case dtString:
        if (SubType == stFixedChar)
            return "CHAR(" + std::to_string(n) + ")";
        if (SubType == stWideChar)
            return "WIDECHAR(" + std::to_string(n) + ")";
        if (SubType == stGUID)
            return "GUID";
        return "VARCHAR(" + std::to_string(n) + ")";
    case dtDate:
        return "DATE";
    case dtBlob:
        if (SubType == stMemo)
            return "MEMO";
        if (SubType == stGraphic)
            return "GRAPHIC";
        return "BLOB";
    case dtBoolean:
        return "BOOLEAN";
    case dtSmallInt:
        return "SMALLINT";
    case dtInteger:
        return SubType == stAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat:
        return SubType == stMoney ? "MONEY" : "FLOAT";
    case dtBCD:
        return "DECIMAL(0," + std::to_string(DataDecimals) + ")";
    case dtBytes:
        return "BYTES(" + std::to_string(DataSize) + ")";
    case dtTime:
        return "TIME";
    case dtTimeStamp:
        return "TIMESTAMP";
    case dtWord:
        return "WORD";
    case dtVarBytes:
        return "VARBYTES(" + std::to_string(DataSize) + ")";
    case dtLargeInt:
        return "LARGEINT";
    default:
        return "UNKNOWN";
    }
}

bool TEngineFieldDefinition::DeterminesDataSize() const {
    switch (DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
        return Length >= 1 && Length <= MaxLengthFor(*this);
    case dtDate:
    case dtBlob:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtLargeInt:
        return true;
    default:
        return false;
    }
}

bool ValidEngineNameStart(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    const auto c = static_cast<unsigned char>(name[0]);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsSizedType(uint8_t dataType) {
    return dataType == dtString || dataType == dtBytes || dataType == dtVarBytes;
}

uint16_t MaxLengthFor(const TEngineFieldDefinition& f) {
    return f.SubType == stWideChar ? 256 : 512;
}

namespace {

// The attributes a stored and a requested field definition both carry under the same names.
template <typename TFrom, typename TTo> void CopySharedAttributes(const TFrom& from, TTo& to) {
    to.Description = from.Description;
    to.DataType = from.DataType;
    to.SubType = from.SubType;
    to.Length = from.Length;
    to.Decimals = from.Decimals;
    to.Required = from.Required;
    to.CharCase = from.CharCase;
    to.Minimum = from.Minimum;
    to.Maximum = from.Maximum;
    to.Default = from.Default;
    to.Compression = from.Compression;
    to.Hidden = from.Hidden;
}

} // namespace

TFieldDefinition FieldDefinitionOf(const TEngineFieldDefinition& f) {
    TFieldDefinition d;
    d.Name = f.FieldName;
    CopySharedAttributes(f, d);
    return d;
}

TEngineFieldDefinition EngineFieldDefinitionOf(const TFieldDefinition& d) {
    TEngineFieldDefinition f;
    f.FieldName = d.Name;
    CopySharedAttributes(d, f);
    return f;
}

uint32_t LayoutFields(std::vector<TEngineFieldDefinition>& fields) {
    uint32_t offset = RecordPrefixSize;
    uint16_t num = 1;
    for (auto& f : fields) {
        f.FieldNum = num++;
        f.DeriveSizes();
        f.Offset = static_cast<uint16_t>(offset);
        offset += f.DataSize + 1u;
    }
    return static_cast<uint32_t>(PaddedRecordLength(offset));
}

size_t CountBlobFields(const std::vector<TEngineFieldDefinition>& fields) {
    return static_cast<size_t>(std::count_if(fields.begin(), fields.end(),
                                             [](const TEngineFieldDefinition& f) { return f.IsBlob(); }));
}

namespace {
// Upper-casing of Windows-1252 text: ASCII letters, the accented letters 0xE0..0xFE (not 0xF7) and
// the few letters elsewhere in the code page.
unsigned char UpperByte(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 32);
    if (c == 0x9A)
        return 0x8A; // s caron
    if (c == 0x9C)
        return 0x8C; // oe
    if (c == 0x9E)
        return 0x8E; // z caron
    if (c == 0xFF)
        return 0x9F; // y diaeresis
    return c;
}
} // namespace

std::string UpperEngineText(const std::string& s) {
    std::string r = s;
    for (auto& ch : r) {
        ch = static_cast<char>(UpperByte(static_cast<unsigned char>(ch)));
    }
    return r;
}

std::string TrimEngineName(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

bool SameEngineName(const std::string& a, const std::string& b) {
    return UpperEngineText(TrimEngineName(a)) == UpperEngineText(TrimEngineName(b));
}

} // namespace crvnt

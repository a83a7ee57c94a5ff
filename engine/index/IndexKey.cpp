#include "engine/index/IndexKey.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace crvnt {

// ---- definitions ---------------------------------------------------------------------------------

TEngineIndexDefinition TEngineIndexDefinition::Decode(const uint8_t* p) {
    TEngineIndexDefinition d;
    d.IndexName = GetCounted(p + 0, 60);
    d.KeySize = GetLE<uint16_t>(p + 61);
    d.KeyForeign = p[63] != 0;
    d.KeyForeignRule = p[64];
    d.KeyForeignTable = GetCounted(p + 65, 60);
    d.KeyDescending = p[126] != 0;
    d.KeyCaseInsensitive = p[127] != 0;
    d.KeyUnique = p[128] != 0;
    d.KeyCompressionType = p[129];
    d.KeyFieldCount = p[IndexKeyFieldCountOffset];
    for (int i = 0; i < MaxKeyFields; ++i) {
        d.KeyDescendingFields[i] = p[131 + i] != 0;
        d.KeyFields[i] = GetLE<uint16_t>(p + IndexKeyFieldsOffset + 2 * i);
    }
    d.NoKeyStatistics = p[515] != 0;
    d.IndexChanged = p[516] != 0;
    d.RemoveIndex = p[517] != 0;
    return d;
}

void TEngineIndexDefinition::Encode(uint8_t* p) const {
    std::memset(p, 0, IndexDefinitionSize);
    PutCounted(p + 0, 60, IndexName);
    PutLE<uint16_t>(p + 61, KeySize);
    p[63] = KeyForeign ? 1 : 0;
    p[64] = KeyForeignRule;
    PutCounted(p + 65, 60, KeyForeignTable);
    p[126] = KeyDescending ? 1 : 0;
    p[127] = KeyCaseInsensitive ? 1 : 0;
    p[128] = KeyUnique ? 1 : 0;
    p[129] = KeyCompressionType;
    p[IndexKeyFieldCountOffset] = KeyFieldCount;
    for (int i = 0; i < MaxKeyFields; ++i) {
        p[131 + i] = KeyDescendingFields[i] ? 1 : 0;
        PutLE<uint16_t>(p + IndexKeyFieldsOffset + 2 * i, KeyFields[i]);
    }
    p[515] = NoKeyStatistics ? 1 : 0;
    p[516] = IndexChanged ? 1 : 0;
    p[517] = RemoveIndex ? 1 : 0;
}

TEngineIndexDefinition TEngineIndexDefinition::RecordIDPrimary() {
    TEngineIndexDefinition d;
    d.KeyUnique = true;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = RecordIDFieldNum;
    d.KeySize = 5;
    return d;
}

TEngineIndexDefinition TEngineIndexDefinition::TextIndex(const std::vector<uint16_t>& fieldNums) {
    TEngineIndexDefinition d;
    d.IndexName = TextIndexName;
    d.KeySize = TextKeySize;
    d.KeyCompressionType = kcBoth;
    d.NoKeyStatistics = true;
    // Words are stored upper-cased; the record ID closes every key like the suffix of a non-unique
    // index, since one word occurs in many records.
    d.KeyCaseInsensitive = true;
    d.KeyUnique = false;
    const size_t n = std::min<size_t>(fieldNums.size(), MaxKeyFields);
    d.KeyFieldCount = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        d.KeyFields[i] = fieldNums[i];
    }
    return d;
}

// ---- key sizes -----------------------------------------------------------------------------------

uint16_t KeyWidthOf(const TEngineFieldDefinition& field) {
    switch (field.DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
        return field.DataSize;
    case dtDate:
    case dtInteger:
    case dtTime:
        return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
        return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
    case dtBCD:
        return 8;
    default:
        return 0; // BLOB and unknown types cannot be key fields
    }
}

const TEngineFieldDefinition* FindKeyField(const std::vector<TEngineFieldDefinition>& fields,
                                           uint16_t fieldNum) {
    if (fieldNum >= 1 && fieldNum <= fields.size() && fields[fieldNum - 1].FieldNum == fieldNum) {
        return &fields[fieldNum - 1];
    }
    for (const auto& f : fields) {
        if (f.FieldNum == fieldNum) {
            return &f;
        }
    }
    return nullptr;
}

uint16_t KeyFieldWidth(const std::vector<TEngineFieldDefinition>& fields, uint16_t fieldNum) {
    if (fieldNum == RecordIDFieldNum) {
        return 4;
    }
    if (fieldNum == RecordHashFieldNum) {
        return 16;
    }
    const TEngineFieldDefinition* f = FindKeyField(fields, fieldNum);
    return f != nullptr ? KeyWidthOf(*f) : 0;
}

std::string KeyFieldName(const std::vector<TEngineFieldDefinition>& fields, uint16_t fieldNum) {
    if (fieldNum == RecordIDFieldNum) {
        return RecordIDFieldName;
    }
    if (fieldNum == RecordHashFieldNum) {
        return RecordHashFieldName;
    }
    const TEngineFieldDefinition* f = FindKeyField(fields, fieldNum);
    return f != nullptr ? f->FieldName : std::to_string(fieldNum);
}

TIndexDefinition IndexDefinitionOf(const TEngineIndexDefinition& def,
                                   const std::vector<TEngineFieldDefinition>& fields) {
    TIndexDefinition ix;
    ix.Name = def.IndexName;
    for (int k = 0; k < def.KeyFieldCount && k < MaxKeyFields; ++k) {
        ix.Fields.push_back(KeyFieldName(fields, def.KeyFields[static_cast<size_t>(k)]));
        ix.Descending.push_back(def.KeyDescendingFields[static_cast<size_t>(k)]);
    }
    ix.Unique = def.KeyUnique;
    ix.CaseInsensitive = def.KeyCaseInsensitive;
    ix.Compression = def.KeyCompressionType;
    ix.NoKeyStatistics = def.NoKeyStatistics;
    ix.KeyForeign = def.KeyForeign;
    ix.KeyForeignRule = def.KeyForeignRule;
    ix.KeyForeignTable = def.KeyForeignTable;
    ix.KeyDescending = def.KeyDescending;
    return ix;
}

bool RawKeySizeOf(const TEngineIndexDefinition& def, const std::vector<TEngineFieldDefinition>& fields,
                  uint32_t& rawSize) {
    rawSize = 0;
    if (def.KeyFieldCount > MaxKeyFields) {
        return false;
    }
    for (int i = 0; i < def.KeyFieldCount; ++i) {
        const uint32_t width = KeyFieldWidth(fields, def.KeyFields[i]);
        if (width == 0) {
            return false;
        }
        rawSize += width + 1;
    }
    return true;
}

bool KeySizeFits(uint32_t rawSize, uint32_t pageSize) {
    return rawSize >= 1 && rawSize <= MaxKeySize && pageSize > PageHeaderSize &&
           rawSize <= (pageSize - PageHeaderSize) / 3;
}

// ---- key forms -----------------------------------------------------------------------------------

namespace {

void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutBE64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The engine's upper-casing of 8-bit text as a table of the 256 byte values.
const std::array<uint8_t, 256>& UpperTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i) {
            all[i] = static_cast<char>(i);
        }
        const std::string upper = UpperEngineText(all);
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<uint8_t>(upper[i]);
        }
        return t;
    }();
    return table;
}

// The float key form: sign bit set for values >= 0, every bit inverted for negative values, so that
// the big-endian bytes order like the numbers. -0.0 is taken as +0.0.
uint64_t FloatKeyBits(double v) {
    if (v == 0.0) {
        v = 0.0;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits & (uint64_t{1} << 63)) {
        return ~bits;
    }
    return bits | (uint64_t{1} << 63);
}

} // namespace

void PutKeyInt32(uint8_t* p, int32_t v) {
    PutBE32(p, static_cast<uint32_t>(v) ^ 0x80000000u);
}

int32_t GetKeyInt32(const uint8_t* p) {
    const uint32_t u = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return static_cast<int32_t>(u ^ 0x80000000u);
}

bool TKeyLayout::Build(const TEngineIndexDefinition& def, const std::vector<TEngineFieldDefinition>& fields,
                       uint32_t recordLength, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    Parts.clear();
    Unique = def.KeyUnique;
    CaseInsensitive = def.KeyCaseInsensitive;
    IsText = false;
    AnyDescending = false;
    MinRecordLength = RecordPrefixSize;
    if (def.KeyCompressionType > kcBoth) {
        return fail("invalid key compression type");
    }
    if (def.KeyFieldCount > MaxKeyFields) {
        return fail("invalid key field count");
    }
    if (def.IndexName == TextIndexName && def.KeySize == TextKeySize && def.NoKeyStatistics &&
        def.KeyCompressionType == kcBoth) {
        // The full-text index: its keys are made from words (BuildTextKey), not from the record.
        IsText = true;
        KeySize = TextKeySize;
        SuffixOffset = Unique ? TextKeySize : TextKeySize - 4;
        return true;
    }
    if (def.KeyFieldCount == 0) {
        return fail("no key fields");
    }
    uint32_t offset = 0;
    for (int i = 0; i < def.KeyFieldCount; ++i) {
        TKeyPart part;
        part.FieldNum = def.KeyFields[i];
        part.Descending = def.KeyDescendingFields[i];
        part.KeyOffset = static_cast<uint16_t>(offset);
        if (part.FieldNum == RecordIDFieldNum) {
            part.Width = 4;
            part.RecOffset = 4; // no null flag: the ID at offset 5 always has a value
            part.DataSize = 4;
            part.DataType = dtInteger;
        } else if (part.FieldNum == RecordHashFieldNum) {
            part.Width = 16;
            part.RecOffset = 8; // the checksum at offset 9
            part.DataSize = 16;
            part.DataType = dtBytes;
            part.SubType = stHash;
        } else {
            const TEngineFieldDefinition* f = FindKeyField(fields, part.FieldNum);
            if (f == nullptr) {
                return fail("key field " + std::to_string(part.FieldNum) + " names no field");
            }
            part.Width = KeyWidthOf(*f);
            if (part.Width == 0) {
                return fail("field " + f->FieldName + " cannot be a key field");
            }
            part.RecOffset = f->Offset;
            part.DataSize = f->DataSize;
            part.DataType = f->DataType;
            part.SubType = f->SubType;
            part.Decimals = f->DataDecimals;
            MinRecordLength = std::max<uint32_t>(MinRecordLength, f->Offset + 1u + f->DataSize);
        }
        AnyDescending = AnyDescending || part.Descending;
        offset += part.Width + 1u;
        Parts.push_back(part);
    }
    if (offset > MaxKeySize) {
        return fail("key size above the limit");
    }
    SuffixOffset = static_cast<uint16_t>(offset);
    if (!Unique) {
        offset += 4;
    }
    if (offset != def.KeySize) {
        return fail("stored key size differs from the key fields");
    }
    if (MinRecordLength > recordLength) {
        return fail("key field outside the record");
    }
    KeySize = static_cast<uint16_t>(offset);
    return true;
}

int TKeyLayout::CompareParts(const uint8_t* a, const uint8_t* b) const {
    for (const TKeyPart& part : Parts) {
        const int c = CompareKeyBytes(a + part.KeyOffset, b + part.KeyOffset, part.Width + 1u);
        if (c != 0) {
            return part.Descending ? -c : c;
        }
    }
    if (SuffixOffset < KeySize) {
        return CompareKeyBytes(a + SuffixOffset, b + SuffixOffset, KeySize - SuffixOffset);
    }
    return 0;
}

void TKeyLayout::EncodePart(const TKeyPart& part, const uint8_t* record, uint8_t* out) const {
    uint8_t* value = out + 1;
    std::memset(out, 0, part.Width + 1u);
    if (part.FieldNum == RecordIDFieldNum) {
        out[0] = 1;
        PutKeyInt32(value, GetLE<int32_t>(record + 5));
        return;
    }
    if (part.FieldNum == RecordHashFieldNum) {
        out[0] = 1;
        std::memcpy(value, record + 9, 16);
        return;
    }
    if (record[part.RecOffset] == 0) {
        return; // null: flag 0 and zero bytes
    }
    out[0] = 1;
    const uint8_t* src = record + part.RecOffset + 1;
    switch (part.DataType) {
    case dtString:
        if (part.SubType == stGUID) {
            std::memcpy(value, src, part.Width);
        } else if (part.SubType == stWideChar) {
            for (size_t i = 0; i + 1 < part.Width; i += 2) {
                uint16_t unit = GetLE<uint16_t>(src + i);
                if (unit == 0) {
                    break;
                }
                if (CaseInsensitive) {
                    unit = UpperWideUnit(static_cast<char16_t>(unit));
                }
                PutLE<uint16_t>(value + i, unit);
            }
        } else {
            for (size_t i = 0; i < part.Width; ++i) {
                const uint8_t c = src[i];
                if (c == 0) {
                    break;
                }
                value[i] = c;
            }
            if (CaseInsensitive) {
                const auto& upper = UpperTable();
                for (size_t i = 0; i < part.Width && value[i] != 0; ++i) {
                    value[i] = upper[value[i]];
                }
            }
        }
        break;
    case dtDate:
    case dtInteger:
    case dtTime:
        PutKeyInt32(value, GetLE<int32_t>(src));
        break;
    case dtSmallInt:
        PutBE16(value, static_cast<uint16_t>(GetLE<uint16_t>(src) ^ 0x8000u));
        break;
    case dtBoolean:
    case dtWord:
        PutBE16(value, GetLE<uint16_t>(src));
        break;
    case dtLargeInt:
        PutBE64(value, GetLE<uint64_t>(src) ^ (uint64_t{1} << 63));
        break;
    case dtFloat:
    case dtTimeStamp:
        PutBE64(value, FloatKeyBits(GetLE<double>(src)));
        break;
    case dtBCD: {
        // A fixed-point integer with four decimal places; values beyond the int64 range take its
        // ends, and bytes that are not a packed decimal count as zero.
        TDecimal d;
        int64_t scaled = 0;
        if (part.DataSize >= BCDSize && DecodeBCD(src, d) && !d.ToScaledInt(4, scaled)) {
            scaled = d.Negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        PutBE64(value, static_cast<uint64_t>(scaled) ^ (uint64_t{1} << 63));
        break;
    }
    default:
        std::memcpy(value, src, std::min<size_t>(part.Width, part.DataSize));
        break;
    }
}

void TKeyLayout::BuildKey(const uint8_t* record, size_t recordLength, uint8_t* key) const {
    if (IsText || recordLength < MinRecordLength) {
        throw EEngineError(ERR_DATA_BUFFERS_CORRUPT);
    }
    for (const TKeyPart& part : Parts) {
        EncodePart(part, record, key + part.KeyOffset);
    }
    if (!Unique) {
        PutKeyInt32(key + SuffixOffset, GetLE<int32_t>(record + 5));
    }
}

void TKeyLayout::BuildPartialKey(const uint8_t* record, size_t recordLength, size_t givenParts, bool fillHigh,
                                 uint8_t* key) const {
    if (IsText || recordLength < MinRecordLength) {
        throw EEngineError(ERR_DATA_BUFFERS_CORRUPT);
    }
    for (size_t i = 0; i < Parts.size(); ++i) {
        const TKeyPart& part = Parts[i];
        if (i < givenParts) {
            EncodePart(part, record, key + part.KeyOffset);
        } else {
            // Lowest bytes sort first in an ascending part and last in a descending one.
            const bool high = fillHigh != part.Descending;
            std::memset(key + part.KeyOffset, high ? 0xFF : 0x00, part.Width + 1u);
        }
    }
    if (!Unique) {
        std::memset(key + SuffixOffset, fillHigh ? 0xFF : 0x00, KeySize - SuffixOffset);
    }
}

void BuildTextKey(uint16_t fieldNum, const std::string& word, int32_t recordID, uint8_t* key) {
    std::memset(key, 0, TextKeySize);
    key[0] = 1;
    PutBE16(key + 1, fieldNum);
    const std::string upper = UpperEngineText(word.substr(0, std::min(word.size(), MaxTextWordLength)));
    std::memcpy(key + 3, upper.data(), upper.size());
    PutKeyInt32(key + 64, recordID);
}

} // namespace crvnt

// Header check and repair of the data file (see HeaderRepair.h).
//
// The checks follow the header consistency check of a normal open, field by field with the running
// offset starting at 25 (the record prefix), then the header values that depend on the file's size.
// In the order a field is checked:
//
//   check                                      verify message / repair
//   empty name                                 "Invalid field name (blank) for field # <i> in table header"
//                                              -> "Repaired_Fld<i>"
//   first character not a letter, "_" or       "Invalid field name (first character) for field <name> ..."
//   a byte 128..254                            -> "_" in front, cut to 60
//   stored name length above 60                "Invalid field name (too long) for field <name> ..." -> cut
//   same name as another field (trimmed,       "Invalid field name (duplicate) for field <name> ..."
//   without regard to case)                    -> "_", the field number and the name, cut to 60
//   type 0                                     "Invalid field data type (Unknown) ..." cannot be fixed
//   string/bytes/var-bytes longer than allowed "Invalid field length for field <name> in table header
//                                              (<length>)" -> the length the stored DataSize gives, else
//                                              the limit (256 wide, 512)
//   string/bytes/var-bytes of length 0         the same message, cannot be fixed
//   other type with a length                   "Invalid field length for field <name> ..." -> 0
//   default / minimum / maximum not valid      "Invalid default value ..." etc. -> emptied
//   decimals on a non-BCD field                "Invalid field decimals ..." -> 0
//   offset not the running offset              "Invalid field offset ..." -> set
//   field number not the position              "Invalid field number ..." -> set
//
// Names in the messages are the field's name as stored. The duplicate check compares the name a
// field had when its checks began with the current names of all other fields, so verify reports both
// fields of a pair while repair renames the first and the second then passes. (The renamed field
// gets a "_" in front of its number: a name beginning with a digit would fail the next check.)
//
// A field whose definition does not determine its size (unknown type, length 0 or beyond the limit)
// keeps its stored DataSize for the running offset, and a length beyond the limit is repaired to the
// length that size stands for: the records were written with that layout, and a layout made up from
// the damaged value would shift every later field and cut records off the end of the file.
#include "engine/maintenance/HeaderRepair.h"

#include "engine/io/EngineError.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"

#include <algorithm>

namespace crvnt {

namespace {

bool ValidFirstNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsSizedType(uint8_t type) {
    return type == dtString || type == dtBytes || type == dtVarBytes;
}

uint16_t MaxLengthFor(const TEngineFieldDefinition& f) {
    return f.SubType == stWideChar ? 256 : 512;
}

// The declared length a stored DataSize stands for; 0 when it stands for no valid length.
uint16_t LengthOfStoredSize(const TEngineFieldDefinition& f) {
    const unsigned size = f.DataSize;
    unsigned length = 0;
    if (f.DataType == dtString) {
        if (f.SubType == stWideChar) {
            length = size >= 3 && size % 2 == 1 ? (size - 1) / 2 : 0;
        } else {
            length = size >= 2 ? size - 1 : 0;
        }
    } else {
        length = size;
    }
    return length >= 1 && length <= MaxLengthFor(f) ? static_cast<uint16_t>(length) : 0;
}

std::string Cut60(const std::string& s) {
    return s.substr(0, MaxFieldNameLength);
}

} // namespace

bool RepairHeader(TEngineDataFile& data, bool verifyOnly, const TRepairLog& log, TDataLayout* layout) {
    bool valid = true;
    auto report = [&](const std::string& text, const char* repairSuffix) {
        valid = false;
        if (log) {
            log(verifyOnly ? text : text + repairSuffix);
        }
    };
    constexpr const char* Fixed = ", error fixed";
    constexpr const char* NotFixed = ", error cannot be fixed";

    // Every check works on a copy with the fixes applied, so that verify and repair judge the later
    // checks alike; repair stores the copies at the end.
    std::vector<TEngineFieldDefinition> fields = data.FieldDefinitions();
    uint64_t offset = RecordPrefixSize;
    for (size_t i = 0; i < fields.size(); ++i) {
        TEngineFieldDefinition& f = fields[i];
        const std::string number = std::to_string(i + 1);
        const std::string name = f.FieldName; // as stored; every message of this field names it so
        const size_t storedNameLength = data.RawFieldDefinition(static_cast<int>(i))[2];

        if (name.empty()) {
            report("Invalid field name (blank) for field # " + number + " in table header", Fixed);
            f.FieldName = "Repaired_Fld" + number;
        } else {
            if (!ValidFirstNameChar(static_cast<unsigned char>(name[0]))) {
                report("Invalid field name (first character) for field " + name + " in table header", Fixed);
                f.FieldName = Cut60("_" + f.FieldName);
            }
            if (storedNameLength > MaxFieldNameLength) {
                report("Invalid field name (too long) for field " + name + " in table header", Fixed);
                f.FieldName = Cut60(f.FieldName);
            }
        }
        if (!TrimEngineName(name).empty()) {
            bool duplicate = false;
            for (size_t j = 0; j < fields.size() && !duplicate; ++j) {
                duplicate = j != i && SameEngineName(fields[j].FieldName, name);
            }
            if (duplicate) {
                report("Invalid field name (duplicate) for field " + name + " in table header", Fixed);
                if (!verifyOnly) {
                    f.FieldName = Cut60("_" + number + f.FieldName);
                }
            }
        }
        if (f.DataType == dtUnknown) {
            report("Invalid field data type (Unknown) for field " + name + " in table header", NotFixed);
        }
        if (IsSizedType(f.DataType)) {
            const std::string text = "Invalid field length for field " + name + " in table header (" +
                                     std::to_string(f.Length) + ")";
            if (f.Length > MaxLengthFor(f)) {
                report(text, Fixed);
                const uint16_t length = LengthOfStoredSize(f);
                f.Length = length != 0 ? length : MaxLengthFor(f);
                f.DeriveSizes();
            } else if (f.Length == 0) {
                report(text, NotFixed);
            }
        } else if (f.Length != 0) {
            report("Invalid field length for field " + name + " in table header", Fixed);
            f.Length = 0;
            f.DeriveSizes();
        }
        if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Default)) {
            report("Invalid default value for field " + name + " in table header", Fixed);
            f.Default.clear();
        }
        if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Minimum)) {
            report("Invalid minimum value for field " + name + " in table header", Fixed);
            f.Minimum.clear();
        }
        if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Maximum)) {
            report("Invalid maximum value for field " + name + " in table header", Fixed);
            f.Maximum.clear();
        }
        if (f.Decimals != 0 && f.DataType != dtBCD) {
            report("Invalid field decimals for field " + name + " in table header", Fixed);
            f.Decimals = 0;
            f.DeriveSizes();
        }
        if (f.Offset != offset) {
            report("Invalid field offset for field " + name + " in table header", Fixed);
            f.Offset = static_cast<uint16_t>(std::min<uint64_t>(offset, UINT16_MAX));
        }
        if (f.FieldNum != i + 1) {
            report("Invalid field number for field " + name + " in table header", Fixed);
            f.FieldNum = static_cast<uint16_t>(i + 1);
        }
        offset += f.DataSize + 1u;
    }

    TEngineDataHeader& hdr = data.MutableHeader();
    const uint64_t recordLength = (offset + 7) & ~uint64_t{7};
    uint32_t length = hdr.RecordLength;
    if (hdr.RecordLength != recordLength) {
        report("Invalid physical record length in table header", Fixed);
        if (recordLength <= MaxRecordLength) {
            length = static_cast<uint32_t>(recordLength);
        } else if (!verifyOnly) {
            // The header cannot hold the length the fields add up to: nothing sensible to repair to.
            throw EEngineError::Table(ERR_HEADER_CORRUPT, data.TableName());
        }
    }

    // Records are counted with the length just settled.
    uint64_t size = data.FileSize();
    const uint64_t headerSize = DataHeaderSize + FieldDefinitionSize * static_cast<uint64_t>(fields.size());
    if (length > 0 && size > headerSize && (size - headerSize) % length != 0) {
        report("Physical records not aligned on even record size boundaries", Fixed);
        if (!verifyOnly) {
            size -= (size - headerSize) % length;
        }
    }
    const uint64_t records =
        length > 0 && size > headerSize ? std::min<uint64_t>((size - headerSize) / length, INT32_MAX - 1) : 0;
    int32_t nextEnding = hdr.NextEndingRecord;
    if (static_cast<int64_t>(hdr.NextEndingRecord) != static_cast<int64_t>(records) + 1) {
        report("Physical record count not correct", Fixed);
        nextEnding = static_cast<int32_t>(records + 1);
    }
    if (hdr.NextFreeRecord < 0 || static_cast<uint64_t>(hdr.NextFreeRecord) > records) {
        report("Invalid next free record pointer", Fixed);
    }
    const auto blobFields = static_cast<uint16_t>(
        std::count_if(fields.begin(), fields.end(), [](const auto& f) { return f.IsBlob(); }));
    if (hdr.BlobFieldCount != blobFields) {
        report("Invalid BLOB field count in table header", Fixed);
    }

    if (layout != nullptr) {
        layout->Fields = fields;
        layout->RecordLength = length;
    }
    if (!verifyOnly) {
        if (size != data.FileSize()) {
            data.TruncateFile(size);
        }
        data.MutableFieldDefinitions() = std::move(fields);
        hdr.RecordLength = static_cast<uint16_t>(length);
        hdr.NextEndingRecord = nextEnding;
        hdr.BlobFieldCount = blobFields;
        hdr.VersionNum = EngineFormatVersion;
        hdr.NextFreeRecord = 0; // the record scan links every deleted record again
        data.MarkHeaderDirty();
        data.MarkFieldsDirty();
    }
    return valid;
}

} // namespace crvnt

// Header check and repair of the data file (see HeaderRepair.h).
//
// The checks follow the header consistency check of a normal open, field by field with the running
// offset starting at 25 (the record prefix), then the header values that depend on the file's size.
// In the order a field is checked:
//
//   check                                      message (RepairMessages.h) -> repair
//   empty name, or NULs and blanks only        FieldNameBlank -> "Repaired_Fld<i>"
//   first character not a letter, "_" or       FieldNameFirstCharacter -> "_" in front, cut to 60
//   a byte 128..254                            (NULs of the name dropped)
//   stored name length above 60                FieldNameTooLong -> cut
//   same name as another field (trimmed,       FieldNameDuplicate -> "_", the field number and the
//   without regard to case)                    name, cut to 60
//   type 0                                     FieldTypeUnknown, cannot be fixed
//   string/bytes/var-bytes longer than allowed FieldLengthTooLong -> the length the stored DataSize
//                                              gives, else the limit (256 wide, 512)
//   string/bytes/var-bytes of length 0         FieldLengthZero, cannot be fixed
//   other type with a length                   FieldLengthNotAllowed -> 0
//   default / minimum / maximum not valid      FieldDefaultValue etc. -> emptied
//   decimals on a non-BCD field                FieldDecimals -> 0
//   offset not the running offset              FieldOffset -> set
//   field number not the position              FieldNumber -> set
//
// then, for the whole header:
//
//   record length not the fields' length       RecordLength -> set (repair fails with 8961
//                                              when it is beyond the format's limit)
//   file size not header + whole records       RecordsNotAligned -> the partial record is cut off
//   NextEndingRecord not records + 1           RecordCount -> set
//   NextFreeRecord not 0 or a record           FreeRecordPointer -> 0 (the scan links the chain again)
//   BlobFieldCount not the BLOB fields         BlobFieldCount -> set
//   LocaleID not 0 (the only locale there is)  Locale -> 0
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

// Every check works on a copy of the definitions with the fixes applied, so that verify and repair
// judge the later checks alike; repair stores the copies at the end. name is the field's name as
// stored: every message of the field names it so.

// The name of field i: blank, first character, stored length, then the same name as another field.
void CheckFieldName(std::vector<TEngineFieldDefinition>& fields, size_t i, const std::string& name,
                    size_t storedNameLength, TRepairMessages& messages) {
    TEngineFieldDefinition& f = fields[i];
    // A name of NUL bytes (and blanks) is no name: a reader of the text sees it end at the first NUL.
    if (name.empty() || (name.find('\0') != std::string::npos && TrimEngineName(name).empty())) {
        messages.Log<TRepairMessage::FieldNameBlank>(i + 1);
        f.FieldName = "Repaired_Fld" + std::to_string(i + 1);
    } else {
        if (!ValidEngineNameStart(name)) {
            messages.Log<TRepairMessage::FieldNameFirstCharacter>(name);
            // NULs go too, so that the repaired name passes the next check as it is stored.
            std::string kept = f.FieldName;
            std::erase(kept, '\0');
            f.FieldName = CutToNameLength("_" + kept);
        }
        if (storedNameLength > MaxFieldNameLength) {
            messages.Log<TRepairMessage::FieldNameTooLong>(name);
            f.FieldName = CutToNameLength(f.FieldName);
        }
    }
    if (TrimEngineName(name).empty()) {
        return;
    }
    bool duplicate = false;
    for (size_t j = 0; j < fields.size() && !duplicate; ++j) {
        duplicate = j != i && SameEngineName(fields[j].FieldName, name);
    }
    if (duplicate) {
        messages.Log<TRepairMessage::FieldNameDuplicate>(name);
        if (!messages.VerifyOnly()) {
            f.FieldName = CutToNameLength("_" + std::to_string(i + 1) + f.FieldName);
        }
    }
}

// The type and the length it allows.
void CheckFieldSize(TEngineFieldDefinition& f, const std::string& name, TRepairMessages& messages) {
    if (f.DataType == dtUnknown) {
        messages.Log<TRepairMessage::FieldTypeUnknown>(name);
    }
    if (!IsSizedType(f.DataType)) {
        if (f.Length != 0) {
            messages.Log<TRepairMessage::FieldLengthNotAllowed>(name);
            f.Length = 0;
            f.DeriveSizes();
        }
    } else if (f.Length > MaxLengthFor(f)) {
        messages.Log<TRepairMessage::FieldLengthTooLong>(name, f.Length);
        const uint16_t length = LengthOfStoredSize(f);
        f.Length = length != 0 ? length : MaxLengthFor(f);
        f.DeriveSizes();
    } else if (f.Length == 0) {
        messages.Log<TRepairMessage::FieldLengthZero>(name, f.Length);
    }
}

// The default, minimum and maximum literals and the decimals.
void CheckFieldValues(TEngineFieldDefinition& f, const std::string& name, TRepairMessages& messages) {
    if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Default)) {
        messages.Log<TRepairMessage::FieldDefaultValue>(name);
        f.Default.clear();
    }
    if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Minimum)) {
        messages.Log<TRepairMessage::FieldMinimumValue>(name);
        f.Minimum.clear();
    }
    if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Maximum)) {
        messages.Log<TRepairMessage::FieldMaximumValue>(name);
        f.Maximum.clear();
    }
    if (f.Decimals != 0 && f.DataType != dtBCD) {
        messages.Log<TRepairMessage::FieldDecimals>(name);
        f.Decimals = 0;
        f.DeriveSizes();
    }
}

// The place of field i in the record (offset: the running offset) and its number.
void CheckFieldPlace(TEngineFieldDefinition& f, size_t i, uint64_t offset, const std::string& name,
                     TRepairMessages& messages) {
    if (f.Offset != offset) {
        messages.Log<TRepairMessage::FieldOffset>(name);
        f.Offset = static_cast<uint16_t>(std::min<uint64_t>(offset, UINT16_MAX));
    }
    if (f.FieldNum != i + 1) {
        messages.Log<TRepairMessage::FieldNumber>(name);
        f.FieldNum = static_cast<uint16_t>(i + 1);
    }
}

// Every field in order; returns the running offset past the last one.
uint64_t CheckFields(const TEngineDataFile& data, std::vector<TEngineFieldDefinition>& fields,
                     TRepairMessages& messages) {
    uint64_t offset = RecordPrefixSize;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = fields[i].FieldName;
        const size_t storedNameLength = data.RawFieldDefinition(static_cast<int>(i))[FieldNameOffset];
        CheckFieldName(fields, i, name, storedNameLength, messages);
        CheckFieldSize(fields[i], name, messages);
        CheckFieldValues(fields[i], name, messages);
        CheckFieldPlace(fields[i], i, offset, name, messages);
        offset += fields[i].DataSize + 1u;
    }
    return offset;
}

// The record length the fields add up to (fieldsEnd: the running offset past the last field, records
// are padded to 8 bytes) against the header's; returns the length the records are read with.
uint32_t CheckRecordLength(const TEngineDataFile& data, uint64_t fieldsEnd, TRepairMessages& messages) {
    const uint64_t recordLength = PaddedRecordLength(fieldsEnd);
    uint32_t length = data.Header().RecordLength;
    if (length != recordLength) {
        messages.Log<TRepairMessage::RecordLength>();
        if (recordLength <= MaxRecordLength) {
            length = static_cast<uint32_t>(recordLength);
        } else if (!messages.VerifyOnly()) {
            // The header cannot hold the length the fields add up to: nothing sensible to repair to.
            throw EEngineError::Table(ERR_HEADER_CORRUPT, data.TableName());
        }
    }
    return length;
}

// The header values that depend on the file's size, as repair leaves them.
struct TDataFileCounts {
    uint64_t FileSize = 0;
    int32_t NextEndingRecord = 0;
    uint16_t BlobFieldCount = 0;
};

// The alignment of the records, the physical record count, the free-record pointer and the BLOB
// field count; records are counted with the length just settled.
TDataFileCounts CheckFileCounts(TEngineDataFile& data, const std::vector<TEngineFieldDefinition>& fields,
                                uint32_t length, TRepairMessages& messages) {
    const TEngineDataHeader& hdr = data.Header();
    TDataFileCounts counts;
    uint64_t size = data.FileSize();
    const uint64_t headerSize = DataFileHeaderSize(fields.size());
    if (length > 0 && size > headerSize && (size - headerSize) % length != 0) {
        messages.Log<TRepairMessage::RecordsNotAligned>();
        if (!messages.VerifyOnly()) {
            size -= (size - headerSize) % length;
        }
    }
    counts.FileSize = size;
    const uint64_t records =
        length > 0 && size > headerSize ? std::min<uint64_t>((size - headerSize) / length, INT32_MAX - 1) : 0;
    counts.NextEndingRecord = hdr.NextEndingRecord;
    if (static_cast<int64_t>(hdr.NextEndingRecord) != static_cast<int64_t>(records) + 1) {
        messages.Log<TRepairMessage::RecordCount>();
        counts.NextEndingRecord = static_cast<int32_t>(records + 1);
    }
    if (hdr.NextFreeRecord < 0 || static_cast<uint64_t>(hdr.NextFreeRecord) > records) {
        messages.Log<TRepairMessage::FreeRecordPointer>();
    }
    counts.BlobFieldCount = static_cast<uint16_t>(CountBlobFields(fields));
    if (hdr.BlobFieldCount != counts.BlobFieldCount) {
        messages.Log<TRepairMessage::BlobFieldCount>();
    }
    // A locale the engine does not have makes every normal open refuse the table.
    if (hdr.LocaleID != 0) {
        messages.Log<TRepairMessage::Locale>(hdr.LocaleID);
    }
    return counts;
}

// Repair: the file cut to whole records, the repaired definitions and header values stored, the
// header at the current format version with an empty free chain (the record scan links every deleted
// record again), and header and definitions marked for writing.
void StoreRepairedHeader(TEngineDataFile& data, std::vector<TEngineFieldDefinition> fields, uint32_t length,
                         const TDataFileCounts& counts) {
    if (counts.FileSize != data.FileSize()) {
        data.TruncateFile(counts.FileSize);
    }
    data.MutableFieldDefinitions() = std::move(fields);
    TEngineDataHeader& hdr = data.MutableHeader();
    hdr.RecordLength = static_cast<uint16_t>(length);
    hdr.NextEndingRecord = counts.NextEndingRecord;
    hdr.BlobFieldCount = counts.BlobFieldCount;
    hdr.VersionNum = EngineFormatVersion;
    hdr.NextFreeRecord = 0;
    hdr.LocaleID = 0;
    data.MarkHeaderDirty();
    data.MarkFieldsDirty();
}

} // namespace

bool RepairHeader(TEngineDataFile& data, TRepairMessages& messages, TDataLayout& layout) {
    const size_t before = messages.Count();
    std::vector<TEngineFieldDefinition> fields = data.FieldDefinitions();
    const uint64_t fieldsEnd = CheckFields(data, fields, messages);
    const uint32_t length = CheckRecordLength(data, fieldsEnd, messages);
    const TDataFileCounts counts = CheckFileCounts(data, fields, length, messages);
    layout.Fields = fields;
    layout.RecordLength = length;
    if (!messages.VerifyOnly()) {
        StoreRepairedHeader(data, std::move(fields), length, counts);
    }
    return messages.Count() == before;
}

} // namespace crvnt

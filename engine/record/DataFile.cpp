// The data file object: header and field definitions in memory, records through the buffered file
// layer. The on-disk layout is described in DataFile.h.

#include "engine/record/DataFile.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineError.h"
#include "engine/io/FileHeaderPrefix.h"
#include "engine/record/FieldValue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <nettle/md5.h>
#include <stdexcept>
#include <sys/stat.h>

namespace crvnt {

// ---- header encoding ---------------------------------------------------------------------------

TEngineDataHeader TEngineDataHeader::Decode(const uint8_t* p) {
    TEngineDataHeader h;
    DecodeHeaderPrefix(p, h.UpdateStamp, h.VersionNum, h.FileSignature, h.NextFreeRecord, h.NextEndingRecord);
    h.LastRecordID = GetLE<int32_t>(p + DataLastRecordIDOffset);
    h.LastAutoIncID = GetLE<int32_t>(p + DataLastAutoIncIDOffset);
    h.RecordCount = GetLE<int32_t>(p + DataRecordCountOffset);
    h.RecordLength = GetLE<uint16_t>(p + 45);
    h.FieldCount = GetLE<uint16_t>(p + 47);
    h.BlobFieldCount = GetLE<uint16_t>(p + 49);
    h.BlobBlockSize = GetLE<int32_t>(p + 51);
    h.LastBlobSignature = GetLE<int32_t>(p + 55);
    h.IndexPageSize = GetLE<int32_t>(p + 59);
    h.LastUpdated = GetLE<double>(p + 63) + DateTimeDayDelta;
    h.Description = GetCounted(p + 71, 100);
    h.Encrypted = p[172] != 0;
    std::memcpy(h.Digest.data(), p + 173, 16);
    h.LocaleID = GetLE<int32_t>(p + 189);
    h.UserMajorVersion = GetLE<uint16_t>(p + 193);
    h.UserMinorVersion = GetLE<uint16_t>(p + 195);
    h.IsDirty = false; // the stored flag means nothing
    return h;
}

void TEngineDataHeader::Encode(uint8_t* p) const {
    std::memset(p, 0, DataHeaderSize);
    EncodeHeaderPrefix(p, UpdateStamp, VersionNum, FileSignature, NextFreeRecord, NextEndingRecord);
    PutLE<int32_t>(p + DataLastRecordIDOffset, LastRecordID);
    PutLE<int32_t>(p + DataLastAutoIncIDOffset, LastAutoIncID);
    PutLE<int32_t>(p + DataRecordCountOffset, RecordCount);
    PutLE<uint16_t>(p + 45, RecordLength);
    PutLE<uint16_t>(p + 47, FieldCount);
    PutLE<uint16_t>(p + 49, BlobFieldCount);
    PutLE<int32_t>(p + 51, BlobBlockSize);
    PutLE<int32_t>(p + 55, LastBlobSignature);
    PutLE<int32_t>(p + 59, IndexPageSize);
    PutLE<double>(p + 63, LastUpdated - DateTimeDayDelta);
    PutCounted(p + 71, 100, Description);
    p[172] = Encrypted ? 1 : 0;
    std::memcpy(p + 173, Digest.data(), 16);
    PutLE<int32_t>(p + 189, LocaleID);
    PutLE<uint16_t>(p + 193, UserMajorVersion);
    PutLE<uint16_t>(p + 195, UserMinorVersion);
    p[197] = 0;
}

// ---- field checks ------------------------------------------------------------------------------

namespace {

// The faults a field definition can have, in the order the header check tests them.
enum class TFieldFault { None, Name, Duplicate, Type, Length, Literal, Decimals, Offset, Number };

// Checks field i of fields (names, type, length, literals, decimals; the layout is checked by the
// callers). storedNameLength is the length byte as stored (above 60 means too long).
TFieldFault CheckFieldContent(const std::vector<TEngineFieldDefinition>& fields, size_t i,
                              size_t storedNameLength) {
    const TEngineFieldDefinition& f = fields[i];
    if (!ValidEngineNameStart(f.FieldName) || storedNameLength > MaxFieldNameLength) {
        return TFieldFault::Name;
    }
    for (size_t j = 0; j < fields.size(); ++j) {
        if (j != i &&
            (fields[j].FieldNum == f.FieldNum || SameEngineName(fields[j].FieldName, f.FieldName))) {
            return TFieldFault::Duplicate;
        }
    }
    if (f.DataType == dtUnknown) {
        return TFieldFault::Type;
    }
    if (IsSizedType(f.DataType) ? (f.Length == 0 || f.Length > MaxLengthFor(f)) : f.Length != 0) {
        return TFieldFault::Length;
    }
    if (!ValidateFieldLiteral(f.DataType, f.SubType, f.Default) ||
        !ValidateFieldLiteral(f.DataType, f.SubType, f.Minimum) ||
        !ValidateFieldLiteral(f.DataType, f.SubType, f.Maximum)) {
        return TFieldFault::Literal;
    }
    if (f.Decimals != 0 && f.DataType != dtBCD) {
        return TFieldFault::Decimals;
    }
    return TFieldFault::None;
}

// The stored form of field definitions, field 1 first.
std::vector<uint8_t> EncodeFieldDefinitions(const std::vector<TEngineFieldDefinition>& fields) {
    std::vector<uint8_t> raw(fields.size() * FieldDefinitionSize, 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i].Encode(raw.data() + i * FieldDefinitionSize);
    }
    return raw;
}

} // namespace

// ---- life cycle --------------------------------------------------------------------------------

TEngineDataFile::TEngineDataFile(const TEngineSettings& settings) : EngineSettings(settings) {}

TEngineDataFile::~TEngineDataFile() {
    // A destructor cannot report; callers that care close explicitly.
    TCloseSteps().Run([&] { CloseFile(); });
}

void TEngineDataFile::Raise(uint16_t code) const {
    throw EEngineError::Table(code, Name);
}

std::vector<TEngineFieldDefinition>
TEngineDataFile::FieldsFromDefinition(const std::vector<TFieldDefinition>& specs) {
    std::vector<TEngineFieldDefinition> fields;
    fields.reserve(specs.size());
    for (const auto& s : specs) {
        fields.push_back(EngineFieldDefinitionOf(s));
    }
    LayoutFields(fields);
    return fields;
}

void TEngineDataFile::ReplaceFields(const std::vector<TEngineFieldDefinition>& fields) {
    if (IsOpen() && PhysicalRecordCount() > 0) {
        throw std::logic_error("The field definitions of table '" + Name +
                               "' cannot be replaced while it holds records");
    }
    if (fields.empty() || fields.size() > static_cast<size_t>(MaxFieldCount)) {
        Raise(ERR_FIELD_LIMITS);
    }
    std::vector<TEngineFieldDefinition> laid = fields;
    const uint32_t recordLength = LayoutFields(laid);
    const size_t blobs = CountBlobFields(laid);
    if (blobs > static_cast<size_t>(MaxBlobFieldCount)) {
        Raise(ERR_BLOB_LIMITS);
    }
    if (recordLength > MaxRecordLength) {
        Raise(ERR_MAX_RECORD_SIZE);
    }
    Fields = std::move(laid);
    RawFields = EncodeFieldDefinitions(Fields);
    Hdr.FieldCount = static_cast<uint16_t>(Fields.size());
    Hdr.BlobFieldCount = static_cast<uint16_t>(blobs);
    Hdr.RecordLength = static_cast<uint16_t>(recordLength);
    Hdr.IsDirty = true;
    FieldsDirty = true;
    ComputeLayoutInfo();
}

void TEngineDataFile::CreateFile(const std::string& path, const std::string& tableName,
                                 const std::vector<TEngineFieldDefinition>& fields,
                                 const TDataFileOptions& options) {
    CloseFile();
    Name = tableName;
    Hdr = TEngineDataHeader{};
    Cipher.reset();
    ReplaceFields(fields);
    for (size_t i = 0; i < Fields.size(); ++i) {
        const TFieldFault fault = CheckFieldContent(Fields, i, Fields[i].FieldName.size());
        if (fault == TFieldFault::Name || fault == TFieldFault::Duplicate || fault == TFieldFault::Type) {
            throw EEngineError::Field(ERR_INVALID_FIELD, Fields[i].FieldName, Name);
        }
        if (fault != TFieldFault::None) {
            Raise(ERR_HEADER_CORRUPT);
        }
    }
    if (HasBlobFields() && !IsValidNewBlobBlockSize(options.BlobBlockSize)) {
        Raise(ERR_BLOB_LIMITS);
    }
    if (options.LocaleID != 0) {
        Raise(ERR_LOCALE);
    }
    struct stat st {};
    if (!options.Overwrite && ::stat(path.c_str(), &st) == 0) {
        Raise(ERR_TABLE_EXISTS);
    }

    Hdr.VersionNum = EngineFormatVersion;
    Hdr.FileSignature = EngineSettings.SignatureDigest();
    Hdr.NextEndingRecord = 1;
    CopyTableWideValues(options, Hdr);
    if (!options.Password.empty()) {
        Cipher = std::make_unique<TEngineCipher>(options.Password);
        Hdr.Encrypted = true;
        Hdr.Digest = Cipher->MakeDigest();
    }
    File.Create(path, tableName, options.Lock);
    EngineSettings.ApplyProcessWide();
    File.SetCacheLimits(EngineSettings.MaxTableDataBufferSize, EngineSettings.MaxTableDataBufferCount);
    Scratch.assign(Hdr.RecordLength, 0);
    WriteHeader(true);
    WriteFieldDefinitions(true);
    File.Flush();
}

void TEngineDataFile::CreateFile(const std::string& path, const TTableDefinition& spec, TFileLockMode lock,
                                 bool overwrite) {
    TDataFileOptions options;
    CopyTableWideValues(spec, options);
    options.Password = spec.Password;
    options.Overwrite = overwrite;
    options.Lock = lock;
    CreateFile(path, spec.Name, FieldsFromDefinition(spec.Fields), options);
}

void TEngineDataFile::OpenFile(const std::string& path, const std::string& tableName,
                               const TDataOpenOptions& options) {
    CloseFile();
    Name = tableName;
    Cipher.reset();
    Fields.clear();
    RawFields.clear();
    FieldsDirty = false;
    File.Open(path, tableName, options.ReadOnly, options.Lock);
    try {
        if (File.Size() < DataHeaderSize) {
            Raise(ERR_NOT_VALID);
        }
        ReadHeader();
        if (const uint16_t fault = EngineSettings.VersionFault(Hdr.VersionNum, Hdr.FileSignature.data())) {
            Raise(fault);
        }
        if (Hdr.FieldCount > MaxFieldCount) {
            Raise(ERR_HEADER_CORRUPT);
        }
        if (Hdr.Encrypted) {
            for (const auto& password : options.Passwords) {
                auto candidate = std::make_unique<TEngineCipher>(password);
                if (candidate->MatchesDigest(Hdr.Digest.data())) {
                    Cipher = std::move(candidate);
                    break;
                }
            }
            if (!Cipher) {
                Raise(ERR_PASSWORD_REQUIRED);
            }
        }
        LoadFieldDefinitions();
        if (!options.Repairing) {
            CheckHeader();
        }
        EngineSettings.ApplyProcessWide();
        File.SetCacheLimits(EngineSettings.MaxTableDataBufferSize, EngineSettings.MaxTableDataBufferCount);
        Scratch.assign(Hdr.RecordLength, 0);
    } catch (...) {
        Hdr.IsDirty = false;
        FieldsDirty = false;
        File.Close();
        throw;
    }
}

void TEngineDataFile::LoadFieldDefinitions() {
    const size_t count = Hdr.FieldCount;
    if (File.Size() < DataFileHeaderSize(count)) {
        Raise(ERR_HEADER_CORRUPT);
    }
    RawFields.assign(count * FieldDefinitionSize, 0);
    if (count > 0) {
        File.ReadAt(DataHeaderSize, RawFields.data(), RawFields.size());
    }
    if (Cipher) {
        Cipher->Decrypt(RawFields.data(), RawFields.size());
    }
    Fields.clear();
    Fields.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        TEngineFieldDefinition f = TEngineFieldDefinition::Decode(RawFields.data() + i * FieldDefinitionSize);
        f.DeriveSizes(); // DataSize and DataDecimals are always derived, never trusted
        Fields.push_back(std::move(f));
    }
    ComputeLayoutInfo();
}

void TEngineDataFile::ComputeLayoutInfo() {
    BlobFields = static_cast<int>(CountBlobFields(Fields));
    Checksum.Setup(Fields);
}

void TEngineDataFile::MarkFieldsDirty() {
    FieldsDirty = true;
    ComputeLayoutInfo();
}

void TEngineDataFile::CloseFile() {
    if (!File.IsOpen()) {
        return;
    }
    TCloseSteps steps;
    steps.Run([&] { Flush(); }); // a read-only file has nothing to write
    steps.Run([&] { File.Close(); });
    FieldsDirty = false;
    Hdr.IsDirty = false;
    steps.RethrowFirst();
}

void TEngineDataFile::Flush() {
    if (!File.IsOpen() || File.IsReadOnly()) {
        return;
    }
    WriteFieldDefinitions(false);
    WriteHeader(false);
    File.Flush();
}

// ---- header ------------------------------------------------------------------------------------

void TEngineDataFile::ReadHeader() {
    uint8_t raw[DataHeaderSize];
    File.ReadDirect(0, raw, sizeof raw);
    Hdr = TEngineDataHeader::Decode(raw);
}

std::array<uint8_t, DataHeaderSize> TEngineDataFile::ReadRawHeader() {
    std::array<uint8_t, DataHeaderSize> raw{};
    File.ReadDirect(0, raw.data(), raw.size());
    return raw;
}

void TEngineDataFile::WriteHeader(bool force) {
    if (!Hdr.IsDirty && !force) {
        return;
    }
    Hdr.UpdateStamp = Hdr.UpdateStamp == INT32_MAX ? 0 : Hdr.UpdateStamp + 1;
    // Kept in memory exactly as a reader gets it back from the stored difference.
    Hdr.LastUpdated = (NowDateTime() - DateTimeDayDelta) + DateTimeDayDelta;
    uint8_t raw[DataHeaderSize];
    Hdr.Encode(raw);
    File.WriteDirect(0, raw, sizeof raw);
    Hdr.IsDirty = false;
}

bool TEngineDataFile::CheckForChanges() {
    uint8_t stamp[4];
    File.ReadDirect(0, stamp, sizeof stamp);
    if (GetLE<int32_t>(stamp) == Hdr.UpdateStamp) {
        return false;
    }
    File.Invalidate();
    ReadHeader();
    return true;
}

void TEngineDataFile::ClearHeader() {
    Hdr.UpdateStamp = 0;
    Hdr.NextFreeRecord = 0;
    Hdr.NextEndingRecord = 1;
    Hdr.LastRecordID = 0;
    Hdr.LastAutoIncID = 0;
    Hdr.RecordCount = 0;
    Hdr.IsDirty = true;
}

void TEngineDataFile::UpdateHeader(const TEngineDataHeader& from) {
    CopyTableWideValues(from, Hdr);
    Hdr.Encrypted = from.Encrypted;
    Hdr.Digest = from.Digest;
    Hdr.IsDirty = true;
}

void TEngineDataFile::CheckHeader() {
    // Only the default locale is available on this platform.
    if (Hdr.LocaleID != 0) {
        Raise(ERR_LOCALE);
    }
    uint64_t offset = RecordPrefixSize;
    for (size_t i = 0; i < Fields.size(); ++i) {
        TEngineFieldDefinition& f = Fields[i];
        f.DeriveSizes();
        const size_t storedNameLength = RawFields.size() >= (i + 1) * FieldDefinitionSize
                                            ? RawFields[i * FieldDefinitionSize + FieldNameOffset]
                                            : f.FieldName.size();
        if (CheckFieldContent(Fields, i, storedNameLength) != TFieldFault::None || f.Offset != offset ||
            f.FieldNum != i + 1) {
            Raise(ERR_HEADER_CORRUPT);
        }
        offset += f.DataSize + 1u;
    }
    if (Hdr.RecordLength != PaddedRecordLength(offset)) {
        Raise(ERR_HEADER_CORRUPT);
    }
    const uint64_t size = File.Size();
    const uint64_t headerSize = HeaderSize();
    const uint64_t records = size > headerSize ? (size - headerSize) / Hdr.RecordLength : 0;
    if (size > headerSize && (size - headerSize) % Hdr.RecordLength != 0) {
        Raise(ERR_HEADER_CORRUPT);
    }
    if (Hdr.NextEndingRecord < 1 || static_cast<uint64_t>(Hdr.NextEndingRecord) != records + 1) {
        Raise(ERR_HEADER_CORRUPT);
    }
    if (Hdr.NextFreeRecord < 0 || static_cast<uint64_t>(Hdr.NextFreeRecord) > records) {
        Raise(ERR_HEADER_CORRUPT);
    }
}

int32_t TEngineDataFile::PhysicalRecordCount() {
    const uint64_t size = File.Size();
    const uint64_t headerSize = HeaderSize();
    if (Hdr.RecordLength == 0 || size <= headerSize) {
        return 0;
    }
    return static_cast<int32_t>(std::min<uint64_t>((size - headerSize) / Hdr.RecordLength, INT32_MAX));
}

void TEngineDataFile::TruncateFile(uint64_t size) {
    File.Truncate(size);
}

// ---- field definitions -------------------------------------------------------------------------

const uint8_t* TEngineDataFile::RawFieldDefinition(int index) const {
    if (index < 0 || static_cast<size_t>(index + 1) * FieldDefinitionSize > RawFields.size()) {
        throw EEngineError::Field(ERR_INVALID_FIELD, std::to_string(index + 1), Name);
    }
    return RawFields.data() + static_cast<size_t>(index) * FieldDefinitionSize;
}

const TEngineFieldDefinition& TEngineDataFile::FieldByPosition(int index) const {
    if (index < 0 || index >= FieldCount()) {
        throw EEngineError::Field(ERR_INVALID_FIELD, std::to_string(index + 1), Name);
    }
    return Fields[static_cast<size_t>(index)];
}

const TEngineFieldDefinition& TEngineDataFile::FieldByNumber(int fieldNum) const {
    for (const auto& f : Fields) {
        if (f.FieldNum == fieldNum) {
            return f;
        }
    }
    throw EEngineError::Field(ERR_INVALID_FIELD, std::to_string(fieldNum), Name);
}

const TEngineFieldDefinition* TEngineDataFile::FindField(const std::string& name) const {
    for (const auto& f : Fields) {
        if (SameEngineName(f.FieldName, name)) {
            return &f;
        }
    }
    return nullptr;
}

const TEngineFieldDefinition& TEngineDataFile::FieldByName(const std::string& name) const {
    const TEngineFieldDefinition* f = FindField(name);
    if (!f) {
        throw EEngineError::Field(ERR_INVALID_FIELD, name, Name);
    }
    return *f;
}

void TEngineDataFile::WriteFieldDefinitions(bool force) {
    if (!FieldsDirty && !force) {
        return;
    }
    std::vector<uint8_t> raw = EncodeFieldDefinitions(Fields);
    RawFields = raw;
    if (Cipher) {
        Cipher->Encrypt(raw.data(), raw.size());
    }
    if (!raw.empty()) {
        File.WriteAt(DataHeaderSize, raw.data(), raw.size());
    }
    ComputeLayoutInfo();
    FieldsDirty = false;
}

// ---- records -----------------------------------------------------------------------------------

void TEngineDataFile::CheckRecordNumber(int32_t n, int32_t count) {
    if (n < 1 || count < 0 || Hdr.RecordLength == 0 ||
        static_cast<int64_t>(n) - 1 + count > static_cast<int64_t>(PhysicalRecordCount())) {
        Raise(ERR_DATA_BUFFERS_CORRUPT);
    }
}

void TEngineDataFile::GetRecord(int32_t n, uint8_t* buffer) {
    GetRecords(n, 1, buffer);
}

void TEngineDataFile::GetRecords(int32_t n, int32_t count, uint8_t* buffer) {
    CheckRecordNumber(n, count);
    const size_t length = Hdr.RecordLength;
    File.ReadAt(DataRecordOffset(HeaderSize(), length, n), buffer, length * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* rec = buffer + static_cast<size_t>(i) * length;
        if (Cipher) {
            Cipher->Decrypt(rec, length);
        }
        if (length >= RecordPrefixSize && rec[RecordStatusOffset] == RecordActive) {
            PutLE<int32_t>(rec + RecordNextFreeOffset, n + i);
        }
    }
}

void TEngineDataFile::PutRecord(int32_t n, const uint8_t* buffer) {
    const size_t length = Hdr.RecordLength;
    if (n < 1 || length == 0 || n > PhysicalRecordCount() + 1) {
        Raise(ERR_DATA_BUFFERS_CORRUPT);
    }
    const uint64_t offset = DataRecordOffset(HeaderSize(), length, n);
    if (offset + length > EngineSettings.MaxTableFileSize) {
        Raise(ERR_TABLE_FULL);
    }
    const uint8_t* out = buffer;
    if (Cipher) {
        Scratch.resize(length);
        std::memcpy(Scratch.data(), buffer, length);
        Cipher->Encrypt(Scratch.data(), length);
        out = Scratch.data();
    }
    File.WriteAt(offset, out, length);
}

int32_t TEngineDataFile::AllocateRecord() {
    const size_t length = Hdr.RecordLength;
    if (length < RecordPrefixSize) {
        Raise(ERR_DATA_BUFFERS_CORRUPT);
    }
    const int32_t physical = PhysicalRecordCount();
    std::vector<uint8_t> rec(length, 0);
    if (Hdr.NextFreeRecord != 0) {
        const int32_t n = Hdr.NextFreeRecord;
        if (n < 1 || n > physical) {
            Raise(ERR_DATA_BUFFERS_CORRUPT);
        }
        GetRecord(n, rec.data());
        const int32_t next = GetLE<int32_t>(rec.data() + RecordNextFreeOffset);
        if (rec[RecordStatusOffset] != RecordDeleted || next < 0 || next > physical || next == n) {
            Raise(ERR_DATA_BUFFERS_CORRUPT);
        }
        Hdr.NextFreeRecord = next;
        Hdr.IsDirty = true;
        return n;
    }
    // The end of the file is the truth: a stale NextEndingRecord must never make a new record
    // overwrite an existing one.
    const int64_t n = static_cast<int64_t>(physical) + 1;
    if (n > EngineSettings.MaxTableRecords || n >= INT32_MAX ||
        HeaderSize() + static_cast<uint64_t>(n) * length > EngineSettings.MaxTableFileSize) {
        Raise(ERR_TABLE_FULL);
    }
    // The slot exists at once, as a deleted record outside the chain, so that the header always
    // matches the file; the caller writes the real record into it.
    rec[RecordStatusOffset] = RecordDeleted;
    PutRecord(static_cast<int32_t>(n), rec.data());
    Hdr.NextEndingRecord = static_cast<int32_t>(n + 1);
    Hdr.IsDirty = true;
    return static_cast<int32_t>(n);
}

void TEngineDataFile::FreeRecord(int32_t n) {
    const size_t length = Hdr.RecordLength;
    if (length < RecordPrefixSize) {
        Raise(ERR_DATA_BUFFERS_CORRUPT);
    }
    std::vector<uint8_t> rec(length, 0);
    GetRecord(n, rec.data());
    rec[RecordStatusOffset] = RecordDeleted;
    PutLE<int32_t>(rec.data() + RecordNextFreeOffset, Hdr.NextFreeRecord);
    PutRecord(n, rec.data());
    Hdr.NextFreeRecord = n;
    Hdr.IsDirty = true;
}

TMD5Digest TEngineDataFile::ComputeChecksum(const uint8_t* record) const {
    return Checksum.Of(record, Hdr.RecordLength);
}

void TEngineDataFile::StoreChecksum(uint8_t* record) const {
    Checksum.Store(record, Hdr.RecordLength);
}

bool TEngineDataFile::ChecksumMatches(const uint8_t* record) const {
    return Checksum.Matches(record, Hdr.RecordLength);
}

// ---- counters ----------------------------------------------------------------------------------

int32_t TEngineDataFile::NextRecordID() {
    Hdr.LastRecordID = Hdr.LastRecordID == INT32_MAX || Hdr.LastRecordID < 0 ? 1 : Hdr.LastRecordID + 1;
    Hdr.IsDirty = true;
    return Hdr.LastRecordID;
}

int32_t TEngineDataFile::NextBlobSignature() {
    Hdr.LastBlobSignature =
        Hdr.LastBlobSignature == INT32_MAX || Hdr.LastBlobSignature < 0 ? 1 : Hdr.LastBlobSignature + 1;
    Hdr.IsDirty = true;
    return Hdr.LastBlobSignature;
}

void TEngineDataFile::IncRecordCount() {
    if (Hdr.RecordCount < INT32_MAX) {
        ++Hdr.RecordCount;
    }
    Hdr.IsDirty = true;
}

void TEngineDataFile::DecRecordCount() {
    if (Hdr.RecordCount > 0) {
        --Hdr.RecordCount;
    }
    Hdr.IsDirty = true;
}

TTableDefinition TEngineDataFile::Definition(const std::string& tableName) const {
    TTableDefinition definition;
    definition.Name = tableName;
    for (const auto& f : Fields) {
        definition.Fields.push_back(FieldDefinitionOf(f));
    }
    CopyTableWideValues(Hdr, definition);
    return definition;
}

} // namespace crvnt

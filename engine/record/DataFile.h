#pragma once
// The data file of a table (".dat"): a 512-byte header, the field definitions, then fixed-length
// records numbered from 1.
//
//   File offset                      Size                 Content
//   0                                512                  data header (TEngineDataHeader), never encrypted
//   512                              768 * FieldCount     field definitions, field 1 first; encrypted as
//                                                         one buffer when the table is encrypted
//   HeaderSize = 512 + 768 * FieldCount
//   HeaderSize + (n - 1) * RecordLength   RecordLength    record n; each record encrypted as one buffer
//
// Data header (all integers little-endian):
//
//   Offset  Width          Field              Meaning
//   0       int32          UpdateStamp        incremented on every header write; other sessions compare it
//   4       4              EmptySpace1        reserved, zero
//   8       byte           VersionNum         format version, 6; 0..5 are older generations
//   9       16             FileSignature      MD5 of the engine signature text
//   25      int32          NextFreeRecord     head of the free-record chain, 0 = empty
//   29      int32          NextEndingRecord   physical records + 1
//   33      int32          LastRecordID       highest record ID handed out
//   37      int32          LastAutoIncID      highest auto-increment value handed out
//   41      int32          RecordCount        active (not deleted) records
//   45      uint16         RecordLength       bytes per record, multiple of 8, at most 65534
//   47      uint16         FieldCount         field definitions, at most 1024
//   49      uint16         BlobFieldCount     BLOB fields, at most 256
//   51      int32          BlobBlockSize      block size of the BLOB file, multiple of 8
//   55      int32          LastBlobSignature  highest BLOB signature handed out
//   59      int32          IndexPageSize      page size of the index file, multiple of 8
//   63      float64        LastUpdated        time of the last header write as a date-time value minus
//                                             693594.0 (readers add 693594.0 back)
//   71      counted[100]   Description        table description
//   172     Boolean        Encrypted          records, definitions, index and BLOB files encrypted
//   173     16             Digest             MD5(password) encrypted under the password's key
//   189     int32          LocaleID           0 = default (the only locale this platform supports)
//   193     uint16         UserMajorVersion   application-defined
//   195     uint16         UserMinorVersion   application-defined
//   197     Boolean        IsDirty            in-memory flag; ignored and cleared on read
//   198     314            EmptySpace2        reserved, zero
//
// Record (RecordLength bytes):
//
//   Offset  Width  Content
//   0       byte   status: 0 active, 1 deleted (free)
//   1       int32  deleted: next free record (0 ends the chain); active: 0 or the record's own number,
//                  ignored on read
//   5       int32  record ID, unique and > 0
//   9       16     checksum: MD5 of bytes 25 .. RecordLength - 1; for a table with BLOB fields, of a
//                  copy that is zero except the null flag and value of every field that is neither a
//                  BLOB nor hidden (so BLOB references never change it)
//   25      ...    fields in field-number order: null flag at Offset, then DataSize value bytes
//   ...            zero padding up to RecordLength
//
// Deleted records form a last-in-first-out chain from NextFreeRecord. A new record takes the chain's
// head, else NextEndingRecord.

#include "engine/io/EngineCrypto.h"
#include "engine/io/EngineFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/FileHeaderPrefix.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/RecordChecksum.h"
#include "engine/record/TableDefinition.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

constexpr size_t DataHeaderSize = 512;

// Data header offsets of the record counters (the table above).
inline constexpr size_t DataNextEndingRecordOffset = HeaderNextEndingOffset;
inline constexpr size_t DataLastRecordIDOffset = 33;
inline constexpr size_t DataLastAutoIncIDOffset = 37;
inline constexpr size_t DataRecordCountOffset = 41;

// HeaderSize of a data file with fieldCount field definitions, and where its record n starts.
inline constexpr uint64_t DataFileHeaderSize(uint64_t fieldCount) {
    return DataHeaderSize + FieldDefinitionSize * fieldCount;
}
inline constexpr uint64_t DataRecordOffset(uint64_t headerSize, uint32_t recordLength, int32_t n) {
    return headerSize + static_cast<uint64_t>(n - 1) * recordLength;
}

// Record layout offsets.
constexpr size_t RecordStatusOffset = 0;
constexpr size_t RecordNextFreeOffset = 1;
constexpr size_t RecordIDOffset = 5;
constexpr size_t RecordChecksumOffset = 9;
constexpr uint8_t RecordActive = 0;
constexpr uint8_t RecordDeleted = 1;

struct TEngineDataHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    std::array<uint8_t, 16> FileSignature{};
    int32_t NextFreeRecord = 0;
    int32_t NextEndingRecord = 0;
    int32_t LastRecordID = 0;
    int32_t LastAutoIncID = 0;
    int32_t RecordCount = 0;
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    int32_t BlobBlockSize = 0;
    int32_t LastBlobSignature = 0;
    int32_t IndexPageSize = 0;
    double LastUpdated = 0; // a date-time value (the stored double + 693594.0)
    std::string Description;
    bool Encrypted = false;
    std::array<uint8_t, 16> Digest{};
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool IsDirty = false;

    static TEngineDataHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// Table-wide options of a new data file.
struct TDataFileOptions {
    std::string Description;
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    std::string Password; // empty: not encrypted
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    int32_t LastAutoIncID = 0;
    bool Overwrite = false; // false: an existing file is error 13060
    TFileLockMode Lock = TFileLockMode::Exclusive;
};

// The block sizes a new data file takes for its BLOB file: a multiple of 8 from 64 to 65536.
inline bool IsValidNewBlobBlockSize(uint32_t size) {
    return size % 8 == 0 && size >= 64 && size <= 65536;
}

// The table-wide values a data header, the options of a new data file and a table definition all
// carry under the same names: description, locale, user version, index page size, BLOB block size and
// the last auto-increment value.
template <typename TFrom, typename TTo> void CopyTableWideValues(const TFrom& from, TTo& to) {
    to.Description = from.Description;
    to.LocaleID = from.LocaleID;
    to.UserMajorVersion = from.UserMajorVersion;
    to.UserMinorVersion = from.UserMinorVersion;
    to.IndexPageSize = static_cast<decltype(to.IndexPageSize)>(from.IndexPageSize);
    to.BlobBlockSize = static_cast<decltype(to.BlobBlockSize)>(from.BlobBlockSize);
    to.LastAutoIncID = from.LastAutoIncID;
}

struct TDataOpenOptions {
    bool ReadOnly = false;
    TFileLockMode Lock = TFileLockMode::Exclusive;
    // Repairing open: the header consistency check is skipped (verify and repair check and fix the
    // header themselves); version, signature and password are still required.
    bool Repairing = false;
    // Passwords known to the session; an encrypted table opens with the one whose digest matches.
    std::vector<std::string> Passwords;
};

class TEngineDataFile {
public:
    explicit TEngineDataFile(const TEngineSettings& settings);
    ~TEngineDataFile();
    TEngineDataFile(const TEngineDataFile&) = delete;
    TEngineDataFile& operator=(const TEngineDataFile&) = delete;

    // Field definitions from creation specs, numbered and laid out.
    static std::vector<TEngineFieldDefinition>
    FieldsFromDefinition(const std::vector<TFieldDefinition>& specs);

    // Creates a new data file: header all zero except VersionNum 6, the signature digest,
    // NextEndingRecord 1 and the table-wide values; then the field definitions. Invalid fields raise
    // 9985 (name), 9492 (count), 9498 (BLOB fields or block size), 9477 (record length) or 8961.
    void CreateFile(const std::string& path, const std::string& tableName,
                    const std::vector<TEngineFieldDefinition>& fields, const TDataFileOptions& options);
    void CreateFile(const std::string& path, const TTableDefinition& spec,
                    TFileLockMode lock = TFileLockMode::Exclusive, bool overwrite = false);
    // Opens and validates: 12035 older version, 12036 not a table of this engine, 8961 more than 1024
    // fields or a truncated definition area, 10498 no known password, then (unless repairing) the
    // header consistency check.
    void OpenFile(const std::string& path, const std::string& tableName, const TDataOpenOptions& options);
    // Writes dirty definitions, header and records, and closes. Safe when closed.
    void CloseFile();
    bool IsOpen() const { return File.IsOpen(); }
    bool IsReadOnly() const { return File.IsReadOnly(); }
    const std::string& TableName() const { return Name; }
    const std::string& FilePath() const { return File.Path(); }
    const TEngineSettings& Settings() const { return EngineSettings; }

    // ---- header ----
    const TEngineDataHeader& Header() const { return Hdr; }
    // Mutable header for the repair code, which fixes fields in place; call MarkHeaderDirty after.
    TEngineDataHeader& MutableHeader() { return Hdr; }
    void MarkHeaderDirty() { Hdr.IsDirty = true; }
    // Reads the 512 header bytes (IsDirty cleared).
    void ReadHeader();
    // Writes the header when dirty or forced: UpdateStamp + 1, LastUpdated = now.
    void WriteHeader(bool force = false);
    // Re-reads the stamp; when it changed the header is re-read, the record cache dropped, and true
    // returned.
    bool CheckForChanges();
    // Empties the counters (table emptied): UpdateStamp, NextFreeRecord, LastRecordID, LastAutoIncID,
    // RecordCount 0, NextEndingRecord 1; dirty.
    void ClearHeader();
    // Takes LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Digest, Description, IndexPageSize,
    // BlobBlockSize and LastAutoIncID from another header (restructure, optimize).
    void UpdateHeader(const TEngineDataHeader& from);
    // The header consistency check of a normal open; raises 15878 or 8961.
    void CheckHeader();
    // The 512 header bytes as they are on disk now.
    std::array<uint8_t, DataHeaderSize> ReadRawHeader();

    uint64_t HeaderSize() const { return DataFileHeaderSize(Fields.size()); }
    uint32_t RecordLength() const { return Hdr.RecordLength; }
    // Records physically in the file: (file size - HeaderSize) / RecordLength, whole records only.
    int32_t PhysicalRecordCount();
    uint64_t FileSize() { return File.Size(); }
    // Cuts the file to size bytes (repair removes a trailing partial record).
    void TruncateFile(uint64_t size);
    // Writes dirty definitions, header and cached records to disk.
    void Flush();

    // ---- field definitions ----
    int FieldCount() const { return static_cast<int>(Fields.size()); }
    // The part of a table definition this file holds: the table name given, the fields and the
    // table-wide values. The indexes, the full-text fields and the password are left empty.
    TTableDefinition Definition(const std::string& tableName) const;
    const std::vector<TEngineFieldDefinition>& FieldDefinitions() const { return Fields; }
    // Definitions for the repair code, which fixes them in place; call MarkFieldsDirty after (it also
    // recomputes the checksum layout).
    std::vector<TEngineFieldDefinition>& MutableFieldDefinitions() { return Fields; }
    void MarkFieldsDirty();
    bool FieldsAreDirty() const { return FieldsDirty; }
    // The 768 stored bytes of field i (0-based) as read from the file (decrypted); repair reads the
    // raw name length from them.
    const uint8_t* RawFieldDefinition(int index) const;
    // By 0-based position; 9985 when out of range.
    const TEngineFieldDefinition& FieldByPosition(int index) const;
    // By field number (1-based); 9985 when there is none.
    const TEngineFieldDefinition& FieldByNumber(int fieldNum) const;
    // By name, case-insensitive and trimmed; nullptr when there is none.
    const TEngineFieldDefinition* FindField(const std::string& name) const;
    // By name; 9985 when there is none.
    const TEngineFieldDefinition& FieldByName(const std::string& name) const;
    bool HasBlobFields() const { return BlobFields > 0; }
    // Replaces the whole set (only while the file holds no records): numbers, offsets, DataSize,
    // BlobFieldCount and RecordLength recomputed; 9492, 9498, 9477 on the limits.
    void ReplaceFields(const std::vector<TEngineFieldDefinition>& fields);
    // Writes the definitions (encrypted when needed) when dirty or forced.
    void WriteFieldDefinitions(bool force = false);

    // ---- records ----
    // Reads record n (1-based) into buffer (RecordLength bytes), decrypted. The free link of an active
    // record is replaced by n in the buffer. Outside the file: 8962.
    void GetRecord(int32_t n, uint8_t* buffer);
    // Reads count consecutive records from n into buffer (count * RecordLength bytes), decrypted; the
    // fast path of scans.
    void GetRecords(int32_t n, int32_t count, uint8_t* buffer);
    // Writes record n (1..PhysicalRecordCount() + 1), encrypted when needed.
    void PutRecord(int32_t n, const uint8_t* buffer);
    // The number for a new record: the free chain's head (unlinked from the chain), else the end of
    // the file (the file grows by a blank deleted record). 9479 when the table is full, 8962 when the
    // chain's head is not a deleted record.
    int32_t AllocateRecord();
    // Marks record n deleted and pushes it on the free chain (next = 0 when the chain was empty). The
    // rest of the record, including its BLOB references, stays.
    void FreeRecord(int32_t n);
    // The record checksum of a record buffer.
    TMD5Digest ComputeChecksum(const uint8_t* record) const;
    // Stores the computed checksum into the buffer.
    void StoreChecksum(uint8_t* record) const;
    bool ChecksumMatches(const uint8_t* record) const;

    // ---- counters ----
    // LastRecordID + 1 stored back (INT32_MAX is followed by 1).
    int32_t NextRecordID();
    // LastBlobSignature + 1 stored back, likewise.
    int32_t NextBlobSignature();
    void IncRecordCount();
    void DecRecordCount();

    // ---- encryption ----
    bool Encrypted() const { return Cipher != nullptr; }
    // The table's cipher (nullptr when not encrypted); the index and BLOB files use the same one.
    const TEngineCipher* TableCipher() const { return Cipher.get(); }

private:
    void LoadFieldDefinitions();
    void ComputeLayoutInfo();
    void CheckRecordNumber(int32_t n, int32_t count);
    [[noreturn]] void Raise(uint16_t code) const;

    const TEngineSettings& EngineSettings;
    TEngineFile File;
    std::string Name;
    TEngineDataHeader Hdr;
    std::vector<TEngineFieldDefinition> Fields;
    std::vector<uint8_t> RawFields;
    bool FieldsDirty = false;
    int BlobFields = 0;
    std::unique_ptr<TEngineCipher> Cipher;
    std::vector<uint8_t> Scratch; // one record, for encryption on write
    // Checksum mask of BLOB tables: the byte ranges (relative to offset 25) copied from the record.
    TRecordChecksum Checksum;
};

} // namespace crvnt

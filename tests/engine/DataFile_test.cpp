#include "engine/record/DataFile.h"

#include "SmallTable.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace crvnt;
using namespace crvnt::test;

namespace {

class DataFileTest : public ::testing::Test {
protected:
    TTestFolder Folder;
    TEngineSettings Settings;
    std::string Path = Folder / "Items.dat";

    // Name (string 20), Qty (integer), Notes (memo), Price (money): a table with a BLOB field.
    TTableDefinition ItemsDefinition() {
        return {.Name = "Items",
                .Fields = {Field("Name", dtString, 20), Field("Qty", dtInteger),
                           Field("Notes", dtBlob, 0, stMemo), Field("Price", dtFloat, 0, stMoney)},
                .UserMajorVersion = 3,
                .UserMinorVersion = 14,
                .Description = "Estimate items",
                .IndexPageSize = 8192,
                .BlobBlockSize = 1024};
    }

    void Create(const TTableDefinition& spec) {
        TEngineDataFile f(Settings);
        f.CreateFile(Path, spec);
        f.CloseFile();
    }

    // Appends a record with the given name and quantity; returns its number.
    static int32_t Append(TEngineDataFile& f, const std::string& name, int32_t qty) {
        std::vector<uint8_t> rec(f.RecordLength(), 0);
        const int32_t n = f.AllocateRecord();
        PutLE<int32_t>(rec.data() + RecordIDOffset, f.NextRecordID());
        SetFieldString(f.FieldByName("Name"), rec.data(), name);
        SetFieldInteger(f.FieldByName("Qty"), rec.data(), qty);
        f.StoreChecksum(rec.data());
        f.PutRecord(n, rec.data());
        f.IncRecordCount();
        return n;
    }

    uint16_t OpenCode(const TDataOpenOptions& options = {}) {
        return CodeOf([&] {
            TEngineDataFile f(Settings);
            f.OpenFile(Path, "Items", options);
        });
    }
};

} // namespace

TEST_F(DataFileTest, CreatedHeaderAndDefinitionsReadBack) {
    Create(ItemsDefinition());
    EXPECT_EQ(FileSizeOf(Path), 512u + 4 * 768u);

    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", {});
    const auto& h = f.Header();
    EXPECT_EQ(h.VersionNum, 6);
    EXPECT_EQ(h.FileSignature, MD5Of(std::string("Corvanta Engine Signature")));
    EXPECT_EQ(h.NextEndingRecord, 1);
    EXPECT_EQ(h.NextFreeRecord, 0);
    EXPECT_EQ(h.UpdateStamp, 1);
    EXPECT_EQ(h.FieldCount, 4);
    EXPECT_EQ(h.BlobFieldCount, 1);
    // 25 + (21 + 1) + (4 + 1) + (8 + 1) + (8 + 1) = 70, rounded up to 72.
    EXPECT_EQ(h.RecordLength, 72);
    EXPECT_EQ(h.BlobBlockSize, 1024);
    EXPECT_EQ(h.IndexPageSize, 8192);
    EXPECT_EQ(h.Description, "Estimate items");
    EXPECT_EQ(h.UserMajorVersion, 3);
    EXPECT_EQ(h.UserMinorVersion, 14);
    EXPECT_FALSE(h.Encrypted);
    EXPECT_NEAR(h.LastUpdated, NowDateTime(), 1.0 / 24);
    EXPECT_EQ(f.HeaderSize(), 512u + 4 * 768u);
    EXPECT_EQ(f.PhysicalRecordCount(), 0);

    const auto& notes = f.FieldByName(" notes ");
    EXPECT_EQ(notes.FieldNum, 3);
    EXPECT_EQ(notes.Offset, 25 + 22 + 5);
    EXPECT_EQ(notes.DataSize, 8);
    EXPECT_EQ(f.FieldByNumber(4).FieldName, "Price");
    EXPECT_EQ(f.FieldByPosition(0).Length, 20);
    EXPECT_EQ(f.FindField("Missing"), nullptr);
    EXPECT_EQ(CodeOf([&] { f.FieldByName("Missing"); }), ERR_INVALID_FIELD);
    EXPECT_EQ(CodeOf([&] { f.FieldByPosition(4); }), ERR_INVALID_FIELD);
}

TEST_F(DataFileTest, RecordLengthIsPaddedOnlyWhenNeeded) {
    // 25 + (6 + 1) = 32: the last field ends on a multiple of 8, so there is no padding.
    TTableDefinition spec{.Name = "Exact", .Fields = {Field("Code", dtString, 5)}};
    TEngineDataFile f(Settings);
    f.CreateFile(Folder / "Exact.dat", spec);
    EXPECT_EQ(f.RecordLength(), 32);
    spec.Fields = {Field("Code", dtString, 6)};
    TEngineDataFile g(Settings);
    g.CreateFile(Folder / "Padded.dat", spec);
    EXPECT_EQ(g.RecordLength(), 40);
}

TEST_F(DataFileTest, RecordsAndTheFreeChain) {
    Create(ItemsDefinition());
    {
        TEngineDataFile f(Settings);
        f.OpenFile(Path, "Items", {});
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(Append(f, "Item " + std::to_string(i), i * 10), i);
        }
        EXPECT_EQ(f.Header().NextEndingRecord, 5);
        // Freeing into an empty chain stores 0 as the link, not NextEndingRecord.
        f.FreeRecord(2);
        f.DecRecordCount();
        std::vector<uint8_t> rec(f.RecordLength());
        f.GetRecord(2, rec.data());
        EXPECT_EQ(rec[0], RecordDeleted);
        EXPECT_EQ(GetLE<int32_t>(rec.data() + 1), 0);
        EXPECT_EQ(GetFieldString(f.FieldByName("Name"), rec.data()), "Item 2")
            << "the rest of the record stays";
        f.FreeRecord(4);
        f.DecRecordCount();
        f.GetRecord(4, rec.data());
        EXPECT_EQ(GetLE<int32_t>(rec.data() + 1), 2);
        EXPECT_EQ(f.Header().NextFreeRecord, 4);
        f.CloseFile();
    }
    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", {}); // the header check passes on the result
    EXPECT_EQ(f.Header().RecordCount, 2);
    EXPECT_EQ(f.Header().LastRecordID, 4);
    EXPECT_EQ(f.Header().UpdateStamp, 2);
    // Last in, first out; then the end of the file.
    EXPECT_EQ(Append(f, "Reuse A", 1), 4);
    EXPECT_EQ(Append(f, "Reuse B", 1), 2);
    EXPECT_EQ(f.Header().NextFreeRecord, 0);
    EXPECT_EQ(Append(f, "New", 1), 5);
    std::vector<uint8_t> rec(f.RecordLength());
    f.GetRecord(3, rec.data());
    EXPECT_EQ(rec[0], RecordActive);
    EXPECT_EQ(GetLE<int32_t>(rec.data() + 1), 3) << "an active record's link reads as its own number";
    EXPECT_EQ(GetLE<int32_t>(rec.data() + RecordIDOffset), 3);
    EXPECT_EQ(GetFieldInteger(f.FieldByName("Qty"), rec.data()), 30);
    EXPECT_TRUE(f.ChecksumMatches(rec.data()));
    EXPECT_EQ(CodeOf([&] { f.GetRecord(6, rec.data()); }), ERR_DATA_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { f.GetRecord(0, rec.data()); }), ERR_DATA_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { f.PutRecord(7, rec.data()); }), ERR_DATA_BUFFERS_CORRUPT);

    // Bulk reads give the same bytes as single reads.
    std::vector<uint8_t> all(5 * f.RecordLength());
    f.GetRecords(1, 5, all.data());
    for (int32_t n = 1; n <= 5; ++n) {
        f.GetRecord(n, rec.data());
        EXPECT_EQ(std::memcmp(all.data() + (n - 1) * f.RecordLength(), rec.data(), rec.size()), 0) << n;
    }
}

TEST_F(DataFileTest, AllocationRefusesABrokenChainAndAFullTable) {
    Create(ItemsDefinition());
    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", {});
    Append(f, "A", 1);
    f.MutableHeader().NextFreeRecord = 1; // names an active record
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(); }), ERR_DATA_BUFFERS_CORRUPT);
    f.MutableHeader().NextFreeRecord = 0;

    Settings.MaxTableFileSize = f.HeaderSize() + 2 * f.RecordLength();
    Append(f, "B", 2);
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(); }), ERR_TABLE_FULL);
    EXPECT_EQ(f.PhysicalRecordCount(), 2);
    Settings.MaxTableFileSize = uint64_t{1} << 40;
    Settings.MaxTableRecords = 2;
    EXPECT_EQ(CodeOf([&] { f.AllocateRecord(); }), ERR_TABLE_FULL);
}

TEST_F(DataFileTest, CountersWrapToOne) {
    Create(ItemsDefinition());
    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", {});
    f.MutableHeader().LastRecordID = INT32_MAX - 1;
    EXPECT_EQ(f.NextRecordID(), INT32_MAX);
    EXPECT_EQ(f.NextRecordID(), 1);
    f.MutableHeader().LastBlobSignature = INT32_MAX;
    EXPECT_EQ(f.NextBlobSignature(), 1);
    EXPECT_EQ(f.NextBlobSignature(), 2);
    f.DecRecordCount();
    EXPECT_EQ(f.Header().RecordCount, 0);
    f.IncRecordCount();
    f.CloseFile();
    f.OpenFile(Path, "Items", {});
    EXPECT_EQ(f.Header().LastRecordID, 1);
    EXPECT_EQ(f.Header().LastBlobSignature, 2);
    EXPECT_EQ(f.Header().RecordCount, 1);

    f.ClearHeader();
    EXPECT_EQ(f.Header().NextEndingRecord, 1);
    EXPECT_EQ(f.Header().LastRecordID, 0);
    EXPECT_EQ(f.Header().RecordCount, 0);
    TEngineDataHeader other;
    other.Description = "Restructured";
    other.UserMajorVersion = 9;
    other.LastAutoIncID = 77;
    other.BlobBlockSize = 2048;
    f.UpdateHeader(other);
    EXPECT_EQ(f.Header().Description, "Restructured");
    EXPECT_EQ(f.Header().LastAutoIncID, 77);
    EXPECT_EQ(f.Header().BlobBlockSize, 2048);
    EXPECT_EQ(f.Header().FieldCount, 4) << "layout fields are not taken over";
}

TEST_F(DataFileTest, ChecksumOfBlobTablesIgnoresBlobReferencesAndHiddenFields) {
    Create(ItemsDefinition());
    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", {});
    std::vector<uint8_t> rec(f.RecordLength(), 0);
    SetFieldString(f.FieldByName("Name"), rec.data(), "Brick");
    const TMD5Digest before = f.ComputeChecksum(rec.data());
    SetFieldBlobRef(f.FieldByName("Notes"), rec.data(), {12, 345});
    SetFieldNullFlag(f.FieldByName("Notes"), rec.data(), true);
    rec[70] = 0xEE; // padding
    EXPECT_EQ(f.ComputeChecksum(rec.data()), before);
    // What the digest covers: a copy that is zero but for the non-BLOB fields.
    std::vector<uint8_t> copy(f.RecordLength(), 0);
    for (const auto& fd : f.FieldDefinitions()) {
        if (!fd.IsBlob()) {
            std::memcpy(copy.data() + fd.Offset, rec.data() + fd.Offset, fd.DataSize + 1u);
        }
    }
    EXPECT_EQ(before, MD5Of(copy.data() + 25, copy.size() - 25));
    SetFieldInteger(f.FieldByName("Qty"), rec.data(), 1);
    EXPECT_NE(f.ComputeChecksum(rec.data()), before);

    f.MutableFieldDefinitions()[1].Hidden = true;
    f.MarkFieldsDirty();
    EXPECT_EQ(f.ComputeChecksum(rec.data()), before);

    // Without BLOB fields the digest is over bytes 25 .. RecordLength - 1 as they are.
    const TTableDefinition plain{.Name = "Plain",
                                 .Fields = {Field("Code", dtString, 10), Field("Qty", dtInteger)}};
    TEngineDataFile p(Settings);
    p.CreateFile(Folder / "Plain.dat", plain);
    std::vector<uint8_t> r(p.RecordLength(), 0);
    SetFieldString(p.FieldByName("Code"), r.data(), "X1");
    r[r.size() - 1] = 3;
    EXPECT_EQ(p.ComputeChecksum(r.data()), MD5Of(r.data() + 25, r.size() - 25));
    p.StoreChecksum(r.data());
    EXPECT_TRUE(p.ChecksumMatches(r.data()));
    r[30] ^= 1;
    EXPECT_FALSE(p.ChecksumMatches(r.data()));
}

TEST_F(DataFileTest, HeaderWritesAndOtherWriters) {
    Create(ItemsDefinition());
    TDataOpenOptions shared;
    shared.Lock = TFileLockMode::Shared;
    TEngineDataFile a(Settings);
    TEngineDataFile b(Settings);
    a.OpenFile(Path, "Items", shared);
    b.OpenFile(Path, "Items", shared);
    EXPECT_FALSE(b.CheckForChanges());
    a.MutableHeader().LastAutoIncID = 41;
    a.WriteHeader(false); // not dirty: nothing written
    EXPECT_FALSE(b.CheckForChanges());
    a.MarkHeaderDirty();
    a.WriteHeader(false);
    EXPECT_EQ(a.Header().UpdateStamp, 2);
    EXPECT_TRUE(b.CheckForChanges());
    EXPECT_EQ(b.Header().LastAutoIncID, 41);
    a.WriteHeader(true);
    EXPECT_EQ(a.Header().UpdateStamp, 3);

    // LastUpdated is stored minus 693594.0 and read back with it added.
    const auto raw = a.ReadRawHeader();
    EXPECT_DOUBLE_EQ(GetLE<double>(raw.data() + 63) + 693594.0, a.Header().LastUpdated);
    a.CloseFile();
    b.CloseFile();
    PatchValue<double>(Path, 63, -651000.25);
    TEngineDataFile c(Settings);
    c.OpenFile(Path, "Items", {});
    EXPECT_DOUBLE_EQ(c.Header().LastUpdated, -651000.25 + 693594.0);
    // The stored dirty flag means nothing.
    c.CloseFile();
    PatchValue<uint8_t>(Path, 197, 1);
    c.OpenFile(Path, "Items", {});
    EXPECT_FALSE(c.Header().IsDirty);
}

TEST_F(DataFileTest, WrongFilesFailWithTheirCodes) {
    TTableDefinition spec = ItemsDefinition();
    Create(spec);
    const std::string good = ReadFile(Path);
    auto restore = [&] { Folder.Write("Items.dat", good); };
    struct Case {
        const char* What;
        std::function<void()> Damage;
        uint16_t Code;
    } cases[] = {
        {"version 0", [&] { PatchValue<uint8_t>(Path, 8, 0); }, ERR_WRONG_VERSION},
        {"version 5", [&] { PatchValue<uint8_t>(Path, 8, 5); }, ERR_WRONG_VERSION},
        {"version 7", [&] { PatchValue<uint8_t>(Path, 8, 7); }, ERR_NOT_VALID},
        {"version 255", [&] { PatchValue<uint8_t>(Path, 8, 255); }, ERR_NOT_VALID},
        {"signature", [&] { PatchValue<uint8_t>(Path, 9, 0x5A); }, ERR_NOT_VALID},
        {"shorter than a header", [&] { ResizeFile(Path, 100); }, ERR_NOT_VALID},
        {"empty file", [&] { ResizeFile(Path, 0); }, ERR_NOT_VALID},
        {"1025 fields", [&] { PatchValue<uint16_t>(Path, 47, 1025); }, ERR_HEADER_CORRUPT},
        {"definitions cut off", [&] { ResizeFile(Path, 512 + 3 * 768); }, ERR_HEADER_CORRUPT},
        {"locale", [&] { PatchValue<int32_t>(Path, 189, 1033); }, ERR_LOCALE},
    };
    for (const auto& c : cases) {
        restore();
        c.Damage();
        EXPECT_EQ(OpenCode(), c.Code) << c.What;
    }
    std::remove(Path.c_str());
    EXPECT_EQ(OpenCode(), ERR_FILE_NOT_FOUND);
}

TEST_F(DataFileTest, TheConfiguredOrTheDefaultSignatureIsAccepted) {
    Settings.EngineSignature = "Site Signature";
    Create(ItemsDefinition());
    EXPECT_EQ(OpenCode(), 0);
    Settings.EngineSignature = "Another Site";
    EXPECT_EQ(OpenCode(), ERR_NOT_VALID);
    Settings.EngineSignature = DefaultEngineSignature;
    EXPECT_EQ(OpenCode(), ERR_NOT_VALID);
    std::remove(Path.c_str());
    Create(ItemsDefinition()); // default signature
    Settings.EngineSignature = "Site Signature";
    EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DataFileTest, HeaderCheckFindsEveryInconsistency) {
    Create(ItemsDefinition());
    {
        TEngineDataFile f(Settings);
        f.OpenFile(Path, "Items", {});
        Append(f, "A", 1);
        Append(f, "B", 2);
    }
    const std::string good = ReadFile(Path);
    const uint64_t field2 = 512 + 768; // Qty
    const uint64_t headerSize = 512 + 4 * 768;
    auto name = [&](uint64_t field, const std::string& n) {
        uint8_t buf[61] = {};
        PutCounted(buf, 60, n);
        PatchFile(Path, field + 2, buf, sizeof buf);
    };
    struct Case {
        const char* What;
        std::function<void()> Change;
        uint16_t Code;
    } cases[] = {
        {"healthy", [] {}, 0},
        {"name starting with a digit", [&] { name(field2, "1Qty"); }, ERR_HEADER_CORRUPT},
        {"name starting with a space", [&] { name(field2, " Qty"); }, ERR_HEADER_CORRUPT},
        {"empty name", [&] { name(field2, ""); }, ERR_HEADER_CORRUPT},
        {"name starting with an underscore", [&] { name(field2, "_Qty"); }, 0},
        {"name starting with an accented letter", [&] { name(field2, "\xC9tage"); }, 0},
        {"name length byte above 60", [&] { PatchValue<uint8_t>(Path, field2 + 2, 61); }, ERR_HEADER_CORRUPT},
        {"duplicate name", [&] { name(field2, "NAME "); }, ERR_HEADER_CORRUPT},
        {"duplicate field number", [&] { PatchValue<uint16_t>(Path, field2, 1); }, ERR_HEADER_CORRUPT},
        {"type 0", [&] { PatchValue<uint8_t>(Path, field2 + 164, 0); }, ERR_HEADER_CORRUPT},
        {"string longer than 512", [&] { PatchValue<uint16_t>(Path, 512 + 166, 513); }, ERR_HEADER_CORRUPT},
        {"integer with a length", [&] { PatchValue<uint16_t>(Path, field2 + 166, 4); }, ERR_HEADER_CORRUPT},
        {"decimals on an integer", [&] { PatchValue<uint8_t>(Path, field2 + 168, 2); }, ERR_HEADER_CORRUPT},
        {"invalid default",
         [&] {
             uint8_t d[4] = {3, 'a', 'b', 'c'};
             PatchFile(Path, field2 + 378, d, 4);
         },
         ERR_HEADER_CORRUPT},
        {"invalid maximum",
         [&] {
             uint8_t d[3] = {2, '1', 'x'};
             PatchFile(Path, field2 + 277, d, 3);
         },
         ERR_HEADER_CORRUPT},
        {"valid minimum",
         [&] {
             uint8_t d[3] = {2, '-', '5'};
             PatchFile(Path, field2 + 176, d, 3);
         },
         0},
        {"stored DataSize is ignored", [&] { PatchValue<uint16_t>(Path, field2 + 169, 99); }, 0},
        {"wrong offset", [&] { PatchValue<uint16_t>(Path, field2 + 172, 48); }, ERR_HEADER_CORRUPT},
        {"wrong field number", [&] { PatchValue<uint16_t>(Path, field2, 5); }, ERR_HEADER_CORRUPT},
        {"record length", [&] { PatchValue<uint16_t>(Path, 45, 80); }, ERR_HEADER_CORRUPT},
        {"partial record", [&] { ResizeFile(Path, headerSize + 2 * 72 + 10); }, ERR_HEADER_CORRUPT},
        {"next ending record", [&] { PatchValue<int32_t>(Path, 29, 4); }, ERR_HEADER_CORRUPT},
        {"next free record beyond the file", [&] { PatchValue<int32_t>(Path, 25, 3); }, ERR_HEADER_CORRUPT},
        {"negative next free record", [&] { PatchValue<int32_t>(Path, 25, -1); }, ERR_HEADER_CORRUPT},
        {"file of exactly the header size",
         [&] {
             ResizeFile(Path, headerSize);
             PatchValue<int32_t>(Path, 29, 1);
         },
         0},
        {"records but NextEndingRecord 1", [&] { PatchValue<int32_t>(Path, 29, 1); }, ERR_HEADER_CORRUPT},
    };
    for (const auto& c : cases) {
        Folder.Write("Items.dat", good);
        c.Change();
        EXPECT_EQ(OpenCode(), c.Code) << c.What;
        if (c.Code == ERR_HEADER_CORRUPT) {
            TDataOpenOptions repairing;
            repairing.Repairing = true;
            EXPECT_EQ(OpenCode(repairing), 0) << c.What << ": a repairing open leaves the check to repair";
        }
    }
}

TEST_F(DataFileTest, ReplacingFieldsEnforcesTheLimits) {
    TEngineDataFile f(Settings);
    auto fieldsOf = [](int count, uint8_t type, uint16_t length) {
        std::vector<TEngineFieldDefinition> v(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            v[static_cast<size_t>(i)].FieldName = "F" + std::to_string(i);
            v[static_cast<size_t>(i)].DataType = type;
            v[static_cast<size_t>(i)].Length = length;
        }
        return v;
    };
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields({}); }), ERR_FIELD_LIMITS);
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields(fieldsOf(1025, dtSmallInt, 0)); }), ERR_FIELD_LIMITS);
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields(fieldsOf(257, dtBlob, 0)); }), ERR_BLOB_LIMITS);
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields(fieldsOf(128, dtString, 512)); }), ERR_MAX_RECORD_SIZE);
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields(fieldsOf(256, dtBlob, 0)); }), 0);
    EXPECT_EQ(f.Header().BlobFieldCount, 256);
    EXPECT_EQ(f.Header().RecordLength, 25 + 256 * 9 + 7);
    // 1024 small fields are allowed.
    EXPECT_EQ(CodeOf([&] { f.ReplaceFields(fieldsOf(1024, dtBoolean, 0)); }), 0);
}

TEST_F(DataFileTest, CreationRefusesBadDefinitionsAndExistingFiles) {
    TTableDefinition spec = ItemsDefinition();
    spec.Fields[1].Name = "name";
    TEngineDataFile f(Settings);
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, spec); }), ERR_INVALID_FIELD);
    spec = ItemsDefinition();
    spec.Fields[1].Default = "lots";
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, spec); }), ERR_HEADER_CORRUPT);
    spec = ItemsDefinition();
    spec.BlobBlockSize = 1004;
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, spec); }), ERR_BLOB_LIMITS);
    spec = ItemsDefinition();
    spec.LocaleID = 1031;
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, spec); }), ERR_LOCALE);
    EXPECT_FALSE(std::filesystem::exists(Path)) << "nothing is written for a refused definition";
    Create(ItemsDefinition());
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, ItemsDefinition()); }), ERR_TABLE_EXISTS);
    EXPECT_EQ(CodeOf([&] { f.CreateFile(Path, ItemsDefinition(), TFileLockMode::Exclusive, true); }), 0);
}

TEST_F(DataFileTest, ExclusiveOpenLocksOutOthers) {
    Create(ItemsDefinition());
    TEngineDataFile a(Settings);
    a.OpenFile(Path, "Items", {});
    EXPECT_EQ(OpenCode(), ERR_ACCESS_DENIED);
    a.CloseFile();
    EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DataFileTest, EncryptedTablesNeedTheirPassword) {
    TTableDefinition spec = ItemsDefinition();
    spec.Password = "s3cret";
    {
        TEngineDataFile f(Settings);
        f.CreateFile(Path, spec);
        EXPECT_TRUE(f.Encrypted());
        Append(f, "Plaintext marker", 7);
    }
    const std::string bytes = ReadFile(Path);
    EXPECT_NE(bytes.find("Estimate items"), std::string::npos) << "the data header is never encrypted";
    EXPECT_EQ(bytes.find("Plaintext marker"), std::string::npos);
    EXPECT_EQ(bytes.find("Price"), std::string::npos) << "field definitions are encrypted";
    // The digest is MD5(password) encrypted under its own key.
    TEngineCipher cipher(std::string("s3cret"));
    EXPECT_EQ(std::memcmp(bytes.data() + 173, cipher.MakeDigest().data(), 16), 0);

    EXPECT_EQ(OpenCode(), ERR_PASSWORD_REQUIRED);
    TDataOpenOptions wrong;
    wrong.Passwords = {"secret", "S3CRET"};
    EXPECT_EQ(OpenCode(wrong), ERR_PASSWORD_REQUIRED);

    TDataOpenOptions right;
    right.Passwords = {"other", "s3cret"};
    TEngineDataFile f(Settings);
    f.OpenFile(Path, "Items", right);
    ASSERT_NE(f.TableCipher(), nullptr);
    EXPECT_EQ(f.FieldByPosition(3).FieldName, "Price");
    std::vector<uint8_t> rec(f.RecordLength());
    f.GetRecord(1, rec.data());
    EXPECT_EQ(GetFieldString(f.FieldByName("Name"), rec.data()), "Plaintext marker");
    EXPECT_TRUE(f.ChecksumMatches(rec.data()));
    // Each record is enciphered as one buffer with the IV reset: the on-disk record decrypts alone.
    std::vector<uint8_t> onDisk(bytes.begin() + static_cast<ptrdiff_t>(f.HeaderSize()),
                                bytes.begin() + static_cast<ptrdiff_t>(f.HeaderSize() + f.RecordLength()));
    cipher.Decrypt(onDisk.data(), onDisk.size());
    EXPECT_EQ(std::memcmp(onDisk.data() + 5, rec.data() + 5, rec.size() - 5), 0);
}

TEST_F(DataFileTest, ArbitraryHeaderBytesNeverCrash) {
    Create(ItemsDefinition());
    {
        TEngineDataFile f(Settings);
        f.OpenFile(Path, "Items", {});
        for (int i = 0; i < 5; ++i) {
            Append(f, "R", i);
        }
    }
    const std::string good = ReadFile(Path);
    std::mt19937 rng(1234);
    for (int round = 0; round < 120; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and the definitions, where damage changes the layout.
            const size_t at = rng() % 2 ? 25 + rng() % 40 : rng() % bytes.size();
            bytes[at] = static_cast<char>(rng());
        }
        if (rng() % 10 == 0) {
            bytes.resize(rng() % bytes.size());
        }
        Folder.Write("Items.dat", bytes);
        for (bool repairing : {false, true}) {
            try {
                TDataOpenOptions options;
                options.Repairing = repairing;
                options.ReadOnly = true;
                TEngineDataFile f(Settings);
                f.OpenFile(Path, "Items", options);
                std::vector<uint8_t> rec(f.RecordLength() + 1);
                for (int32_t n = 1; n <= f.PhysicalRecordCount(); ++n) {
                    f.GetRecord(n, rec.data());
                    f.ComputeChecksum(rec.data());
                    for (const auto& fd : f.FieldDefinitions()) {
                        if (fd.Offset + fd.DataSize + 1u <= f.RecordLength() && !fd.IsBlob() &&
                            fd.DataType != 0 && fd.DataType <= dtLargeInt) {
                            FieldValueText(fd, rec.data());
                        }
                    }
                }
            } catch (const EEngineError&) {
                // refusing damaged input is fine
            }
        }
    }
}

TEST_F(DataFileTest, EveryFieldTypeSurvivesTheFileInClearAndEncrypted) {
    TTableDefinition spec;
    spec.Name = "AllTypes";
    spec.BlobBlockSize = 512;
    spec.Fields = {Field("S", dtString, 30),
                   Field("C", dtString, 4, stFixedChar),
                   Field("W", dtString, 6, stWideChar),
                   Field("G", dtString, 38, stGUID),
                   Field("D", dtDate),
                   Field("Memo", dtBlob, 0, stMemo),
                   Field("B", dtBoolean),
                   Field("SI", dtSmallInt),
                   Field("I", dtInteger),
                   Field("AI", dtInteger, 0, stAutoInc),
                   Field("F", dtFloat),
                   Field("M", dtFloat, 0, stMoney),
                   Field("N", dtBCD),
                   Field("BY", dtBytes, 4),
                   Field("T", dtTime),
                   Field("TS", dtTimeStamp),
                   Field("WO", dtWord),
                   Field("VB", dtVarBytes, 3),
                   Field("L", dtLargeInt)};
    spec.Fields[12].Decimals = 4;
    const char* texts[] = {"Excavate to reduce levels",
                           "AB  ",
                           "\xE2\x82\xACuro", // wide text is UTF-8 at the field API
                           "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}",
                           "2024-02-29",
                           "",
                           "TRUE",
                           "-123",
                           "-2147483648",
                           "2147483647",
                           "3.141592653589793",
                           "-0.01",
                           "-98765432109876543210987654.3210",
                           "",
                           "12:34:56.789",
                           "1899-12-30 00:00:00.000",
                           "65535",
                           "",
                           "9223372036854775807"};
    for (const char* password : {"", "pw"}) {
        spec.Password = password;
        const std::string path = Folder / (std::string("AllTypes") + password + ".dat");
        {
            TEngineDataFile f(Settings);
            f.CreateFile(path, spec);
            std::vector<uint8_t> rec(f.RecordLength(), 0);
            for (int i = 0; i < f.FieldCount(); ++i) {
                if (*texts[i]) {
                    ASSERT_TRUE(SetFieldFromText(f.FieldByPosition(i), rec.data(), texts[i])) << texts[i];
                }
            }
            SetFieldBytes(f.FieldByName("BY"), rec.data(), "\x00\xFF\x10\x01", 4);
            SetFieldBytes(f.FieldByName("VB"), rec.data(), "\x7F", 1);
            SetFieldBlobRef(f.FieldByName("Memo"), rec.data(), {3, 4});
            PutLE<int32_t>(rec.data() + RecordIDOffset, f.NextRecordID());
            f.StoreChecksum(rec.data());
            f.PutRecord(f.AllocateRecord(), rec.data());
            f.IncRecordCount();
        }
        TDataOpenOptions options;
        options.Passwords = {"pw"};
        TEngineDataFile f(Settings);
        f.OpenFile(path, "AllTypes", options);
        EXPECT_EQ(f.Encrypted(), *password != 0);
        std::vector<uint8_t> rec(f.RecordLength(), 0);
        f.GetRecord(1, rec.data());
        EXPECT_TRUE(f.ChecksumMatches(rec.data()));
        for (int i = 0; i < f.FieldCount(); ++i) {
            const auto& fd = f.FieldByPosition(i);
            if (*texts[i]) {
                EXPECT_EQ(FieldValueText(fd, rec.data()), texts[i]) << fd.FieldName << " " << password;
            }
        }
        EXPECT_EQ(FieldValueText(f.FieldByName("BY"), rec.data()), "00ff1001");
        EXPECT_EQ(FieldValueText(f.FieldByName("VB"), rec.data()), "7f0000");
        EXPECT_EQ(GetFieldBlobRef(f.FieldByName("Memo"), rec.data()), (TBlobReference{3, 4}));
        EXPECT_EQ(f.FieldByName("W").DataSize, 13);
        EXPECT_EQ(f.FieldByName("N").TypeName(), "DECIMAL(0,4)");
    }
}

// Verify and repair on real tables: every check of the header, record, BLOB and index walk, each
// provoked by damaging one thing in a table's files, with the exact messages of a verify run and of a
// repair run, the results, what survives the repair, and a second verify after it.
#include "CorruptionHelpers.h"

#include "engine/index/IndexFile.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/table/EngineCursor.h"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt::test {

namespace {

const std::string IndexesInvalid = "Indexes do not match record data and are invalid";
const std::string IndexesFixing = "Indexes do not match record data and are invalid, starting to fix indexes";
const std::string IndexesFixed = "Invalid indexes fixed";

std::string Fixed(const std::string& s) {
    return s + ", error fixed";
}

// Indexes of the Parts fields in a record image.
enum { fPartNo, fCode, fQty, fPrice, fNotes, fLabel };

} // namespace

// One case: a damage, the messages a verify and a repair report between their start and completion
// lines, and what the repair keeps (the changes to the image of the undamaged table; "damaged" is
// the image taken right after the damage).
struct TDamageCase {
    std::string Name;
    std::function<void()> Damage;
    std::vector<std::string> VerifyMessages;
    std::vector<std::string> RepairMessages;
    std::function<void(TTableImage& expected, const TTableImage& damaged)> Survival;
    // Findings repair cannot fix are reported again by the verify after it.
    std::vector<std::string> RemainAfterRepair;
};

class RepairTest : public TRepairFixture {
protected:
    void SetUp() override {
        TRepairFixture::SetUp();
        MakeParts();
        G = GeometryOf(*Db, Table);
    }
    // The BLOB block offset of block k (0-based) of record n's notes.
    uint64_t NotesBlock(int32_t n, size_t k) {
        const auto chain = BlobChainOf(*Db, Table, n, "Notes");
        EXPECT_GT(chain.size(), k);
        return G.BlockOffset(chain.at(k));
    }

    void RunCase(const TDamageCase& c);

    TTableGeometry G;
};

TEST_F(RepairTest, EveryCheckWithItsVerifyAndRepairMessages) {
    const std::string dat = Dat();
    const std::string idx = Idx();
    const std::string blb = Blb();
    auto field = [](int n) { return FieldDefinitionOffset(n); };
    auto slot = [](int s) { return IndexDefinitionOffset(s); };
    auto rec = [&](int32_t n, const std::string& f) { return G.FieldOffset(n, f); };
    auto same = [](const std::string& m) { return std::vector<std::string>{m, IndexesInvalid}; };
    auto rebuilt = [](const std::string& m) {
        return std::vector<std::string>{m, IndexesFixing, IndexesFixed};
    };
    auto notesLost = [](int32_t n) {
        return [n](TTableImage& e, const TTableImage&) { e[n].Values[fNotes].clear(); };
    };
    auto notesCut = [&](int32_t n, size_t length) {
        return [n, length](TTableImage& e, const TTableImage&) { e[n].Values[fNotes].resize(length); };
    };
    const std::string blobTail2 = " for physical record # 2 (logical record ID of 2)";
    const std::string longName(60, 'Q');
    const std::string longIndexName(60, 'X');

    const std::vector<TDamageCase> cases = {
        // ---- data header ----
        {"blank field name",
         [&] { PatchValue<uint8_t>(dat, field(3) + 2, 0); },
         {"Invalid field name (blank) for field # 3 in table header"},
         {"Invalid field name (blank) for field # 3 in table header, error fixed"}},
        {"bad first character",
         [&] { PatchValue<char>(dat, field(3) + 3, '1'); },
         {"Invalid field name (first character) for field 1ty in table header"},
         {Fixed("Invalid field name (first character) for field 1ty in table header")}},
        {"name too long",
         [&] { DamageCounted(dat, field(3) + 2, 61, longName); },
         {"Invalid field name (too long) for field " + longName + " in table header"},
         {Fixed("Invalid field name (too long) for field " + longName + " in table header")}},
        {"duplicate field name",
         [&] { DamageCounted(dat, field(6) + 2, 5, "code "); },
         {"Invalid field name (duplicate) for field Code in table header",
          "Invalid field name (duplicate) for field code  in table header"},
         {Fixed("Invalid field name (duplicate) for field Code in table header")}},
        {"field type 0",
         [&] { PatchValue<uint8_t>(dat, field(3) + 164, 0); },
         // Verify judges the key size as stored (9, against the fields as stored); repair judges it
         // after removing the field.
         {"Invalid field data type (Unknown) for field Qty in table header",
          "Invalid field number 3 in index ByQty", "Invalid key size of 9 for index ByQty", IndexesInvalid},
         {"Invalid field data type (Unknown) for field Qty in table header, error cannot be fixed",
          "Invalid field number 3 in index ByQty, error fixed and field removed from index",
          "Invalid key size of 0 for index ByQty, error fixed and index removed", IndexesFixing,
          IndexesFixed},
         nullptr,
         {"Invalid field data type (Unknown) for field Qty in table header"}},
        {"string longer than allowed",
         [&] { PatchValue<uint16_t>(dat, field(2) + 166, 600); },
         {"Invalid field length for field Code in table header (600)"},
         {"Invalid field length for field Code in table header (600), error fixed"}},
        {"string of length 0",
         [&] { PatchValue<uint16_t>(dat, field(2) + 166, 0); },
         {"Invalid field length for field Code in table header (0)"},
         {"Invalid field length for field Code in table header (0), error cannot be fixed"},
         nullptr,
         {"Invalid field length for field Code in table header (0)"}},
        {"length on an integer",
         [&] { PatchValue<uint16_t>(dat, field(3) + 166, 4); },
         {"Invalid field length for field Qty in table header"},
         {Fixed("Invalid field length for field Qty in table header")}},
        {"default",
         [&] { DamageCounted(dat, field(3) + 378, 3, "abc"); },
         {"Invalid default value for field Qty in table header"},
         {Fixed("Invalid default value for field Qty in table header")}},
        {"minimum",
         [&] { DamageCounted(dat, field(3) + 176, 2, "1x"); },
         {"Invalid minimum value for field Qty in table header"},
         {Fixed("Invalid minimum value for field Qty in table header")}},
        {"maximum",
         [&] { DamageCounted(dat, field(3) + 277, 2, "zz"); },
         {"Invalid maximum value for field Qty in table header"},
         {Fixed("Invalid maximum value for field Qty in table header")}},
        {"decimals",
         [&] { PatchValue<uint8_t>(dat, field(3) + 168, 2); },
         {"Invalid field decimals for field Qty in table header"},
         {Fixed("Invalid field decimals for field Qty in table header")}},
        {"field offset",
         [&] { PatchValue<uint16_t>(dat, field(3) + 172, 48); },
         {"Invalid field offset for field Qty in table header"},
         {Fixed("Invalid field offset for field Qty in table header")}},
        {"field number",
         [&] { PatchValue<uint16_t>(dat, field(3), 5); },
         {"Invalid field number for field Qty in table header"},
         {Fixed("Invalid field number for field Qty in table header")}},
        {"record length",
         [&] { PatchValue<uint16_t>(dat, 45, 96); },
         {"Invalid physical record length in table header"},
         {Fixed("Invalid physical record length in table header")}},
        {"partial record",
         [&] { ResizeFile(dat, FileSizeOf(dat) + 10); },
         {"Physical records not aligned on even record size boundaries"},
         {Fixed("Physical records not aligned on even record size boundaries")}},
        {"physical record count",
         [&] { PatchValue<int32_t>(dat, 29, 4); },
         {"Physical record count not correct"},
         {Fixed("Physical record count not correct")}},
        {"free record pointer",
         [&] { PatchValue<int32_t>(dat, 25, 99); },
         {"Invalid next free record pointer"},
         {Fixed("Invalid next free record pointer")}},
        {"BLOB field count",
         [&] { PatchValue<uint16_t>(dat, 49, 3); },
         {"Invalid BLOB field count in table header"},
         {Fixed("Invalid BLOB field count in table header")}},

        // ---- index header ----
        {"free page pointer", [&] { PatchValue<int32_t>(idx, 25, 99999); },
         same("Invalid free index page pointer"), rebuilt(Fixed("Invalid free index page pointer"))},
        {"blank index name", [&] { PatchValue<uint8_t>(idx, slot(1), 0); },
         same("Invalid index name (blank) for index "),
         rebuilt(Fixed("Invalid index name (blank) for index "))},
        {"bad first character of an index name", [&] { PatchValue<char>(idx, slot(2) + 1, '9'); },
         same("Invalid index name for index 9yQty"), rebuilt(Fixed("Invalid index name for index 9yQty"))},
        {"index name too long", [&] { DamageCounted(idx, slot(1), 61, longIndexName); },
         same("Invalid index name (too long) for index " + longIndexName),
         rebuilt(Fixed("Invalid index name (too long) for index " + longIndexName))},
        {"duplicate index name",
         [&] { DamageCounted(idx, slot(2), 6, "bycode"); },
         {"Duplicate index name for index ByCode", "Duplicate index name for index bycode", IndexesInvalid},
         rebuilt(Fixed("Duplicate index name for index ByCode"))},
        {"primary index definition", [&] { DamageCounted(idx, slot(0), 1, "X"); },
         same("Invalid primary index definition"), rebuilt(Fixed("Invalid primary index definition"))},
        // Verify judges the key size with the stored "not unique" flag; repair after setting it.
        {"primary index not unique",
         [&] { PatchValue<uint8_t>(idx, slot(0) + 128, 0); },
         {"Invalid primary index definition", "Invalid key size of 5 for index ", IndexesInvalid},
         rebuilt(Fixed("Invalid primary index definition"))},
        {"key field after an unused entry", [&] { PatchValue<uint16_t>(idx, slot(2) + 259 + 4, 6); },
         same("Invalid field number 6 in index ByQty"),
         rebuilt("Invalid field number 6 in index ByQty, error fixed and field removed from index")},
        {"key size out of range",
         [&] {
             PatchValue<uint8_t>(idx, slot(1) + 130, 30);
             for (int k = 0; k < 30; ++k) {
                 PatchValue<uint16_t>(idx, slot(1) + 259 + 2 * k, 2);
             }
         },
         same("Invalid key size of 360 for index ByCode"),
         rebuilt("Invalid key size of 360 for index ByCode, error fixed and index removed")},
        {"stored key size", [&] { PatchValue<uint16_t>(idx, slot(2) + 61, 20); },
         same("Invalid key size of 20 for index ByQty"),
         rebuilt(Fixed("Invalid key size of 20 for index ByQty"))},
        {"key field count", [&] { PatchValue<uint8_t>(idx, slot(2) + 130, 2); },
         same("Invalid key field count of 2 for index ByQty"),
         rebuilt(Fixed("Invalid key field count of 2 for index ByQty"))},
        {"root page pointer", [&] { PatchValue<int32_t>(idx, 34 + 4 * 2, 99999); },
         same("Invalid root page pointer for index ByQty"),
         rebuilt(Fixed("Invalid root page pointer for index ByQty"))},
        {"data root page pointer", [&] { PatchValue<int32_t>(idx, 162 + 4 * 1, 99999); },
         same("Invalid data root page pointer for index ByCode"),
         rebuilt(Fixed("Invalid data root page pointer for index ByCode"))},
        {"full-text definition", [&] { PatchValue<uint16_t>(idx, slot(31) + 61, 60); },
         same("Invalid index definition for index Sys Text"),
         rebuilt(Fixed("Invalid index definition for index Sys Text"))},
        {"full-text field of another type",
         [&] { PatchValue<uint16_t>(idx, slot(31) + 259 + 2, 3); },
         // The stored count matches the stored entries; only repair, which removes one, corrects it.
         {"Invalid field type INTEGER in index Sys Text", IndexesInvalid},
         {"Invalid field type INTEGER in index Sys Text, error fixed and field removed from index",
          Fixed("Invalid key field count of 2 for index Sys Text"), IndexesFixing, IndexesFixed}},
        {"full-text parameters", [&] { PatchValue<int32_t>(idx, 162 + 4 * 31, 1); },
         same("Invalid or corrupt text indexing parameters in index"),
         rebuilt(Fixed("Invalid or corrupt text indexing parameters in index"))},

        // ---- BLOB header ----
        {"partial BLOB block",
         [&] { ResizeFile(blb, FileSizeOf(blb) + 10); },
         {"BLOB blocks not aligned on even block size boundaries"},
         {Fixed("BLOB blocks not aligned on even block size boundaries")}},
        {"BLOB block count",
         [&] { PatchValue<int32_t>(blb, 29, 999); },
         {"Physical BLOB block count not correct"},
         {Fixed("Physical BLOB block count not correct")}},
        {"free BLOB block pointer",
         [&] { PatchValue<int32_t>(blb, 25, -5); },
         {"Invalid free BLOB block pointer in header"},
         {Fixed("Invalid free BLOB block pointer in header")}},

        // ---- records ----
        {"duplicate record ID", [&] { PatchValue<int32_t>(dat, G.RecordOffset(9) + 5, 2); },
         same("Record ID 2 for physical record # 9 is invalid"),
         rebuilt(Fixed("Record ID 2 for physical record # 9 is invalid")),
         [](TTableImage& e, const TTableImage&) { e[9].ID = 11; }},
        {"record ID 0", [&] { PatchValue<int32_t>(dat, G.RecordOffset(5) + 5, 0); },
         same("Record ID 0 for physical record # 5 is invalid"),
         rebuilt(Fixed("Record ID 0 for physical record # 5 is invalid")),
         [](TTableImage& e, const TTableImage&) { e[5].ID = 11; }},
        {"checksum",
         [&] { PatchValue<uint8_t>(dat, rec(3, "Price") + 3, 0x77); },
         {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely "
          "corrupted"},
         {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely "
          "corrupted, error fixed"},
         [](TTableImage& e, const TTableImage& damaged) { e[3] = damaged.at(3); }},
        {"BLOB offset beyond the file", [&] { PatchValue<int32_t>(dat, rec(2, "Notes") + 1, 9999); },
         same("Invalid BLOB offset into BLOB file" + blobTail2),
         rebuilt("Invalid BLOB offset into BLOB file for physical record # 2(logical record ID of 2), error "
                 "fixed"),
         notesLost(2)},
        {"BLOB value without a block", [&] { PatchValue<int32_t>(dat, rec(2, "Notes") + 1, 0); },
         same("Invalid BLOB offset into BLOB file" + blobTail2),
         rebuilt("Invalid BLOB offset into BLOB file for physical record # 2(logical record ID of 2), error "
                 "fixed"),
         notesLost(2)},
        {"first block of another BLOB", [&] { PatchValue<int32_t>(blb, NotesBlock(2, 0) + 10, 12345); },
         same("Invalid BLOB offset in BLOB file" + blobTail2),
         rebuilt(Fixed("Invalid BLOB offset in BLOB file" + blobTail2)), notesLost(2)},
        {"first block claimed by two records",
         [&] {
             uint8_t ref[8];
             const int fd = ::open(dat.c_str(), O_RDONLY);
             ASSERT_EQ(::pread(fd, ref, 8, static_cast<off_t>(rec(1, "Notes") + 1)), 8);
             ::close(fd);
             PatchFile(dat, rec(3, "Notes") + 1, ref, 8);
         },
         same("Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3)"),
         rebuilt(Fixed("Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3)")),
         notesLost(3)},
        {"block size",
         [&] { PatchValue<uint16_t>(blb, NotesBlock(2, 0) + 8, 10); },
         {"Invalid block size in BLOB file" + blobTail2, "Invalid block size in BLOB file" + blobTail2,
          "BLOB size mismatch in BLOB file" + blobTail2, IndexesInvalid},
         {Fixed("Invalid block size in BLOB file" + blobTail2)}},
        {"intra-block pointer",
         [&] { PatchValue<int32_t>(blb, NotesBlock(2, 0) + 4, 9999); },
         {"Invalid intra-block pointer in BLOB file" + blobTail2,
          "BLOB size mismatch in BLOB file" + blobTail2, IndexesInvalid},
         {Fixed("Invalid intra-block pointer in BLOB file" + blobTail2),
          Fixed("BLOB size mismatch in BLOB file" + blobTail2), IndexesFixing, IndexesFixed},
         notesCut(2, 46)},
        {"recursive intra-block pointer",
         [&] {
             const auto chain = BlobChainOf(*Db, Table, 2, "Notes");
             PatchValue<int32_t>(blb, G.BlockOffset(chain.at(1)) + 4, chain.at(0));
         },
         {"Recursive intra-block pointer in BLOB file" + blobTail2,
          "BLOB size mismatch in BLOB file" + blobTail2, IndexesInvalid},
         {Fixed("Recursive intra-block pointer in BLOB file" + blobTail2),
          Fixed("BLOB size mismatch in BLOB file" + blobTail2), IndexesFixing, IndexesFixed},
         notesCut(2, 92)},
        {"BLOB size", [&] { PatchValue<int32_t>(blb, NotesBlock(2, 1) + 4, 0); },
         same("BLOB size mismatch in BLOB file" + blobTail2),
         rebuilt(Fixed("BLOB size mismatch in BLOB file" + blobTail2)), notesCut(2, 92)},
        {"empty index file",
         [&] {
             // What emptying leaves: no pages, the counters and roots cleared, the indexes defined.
             const auto indexCount = static_cast<uint8_t>(ReadFile(idx).at(33));
             ResizeFile(idx, 25088);
             const std::vector<uint8_t> zeros(290 - 25, 0);
             PatchFile(idx, 25, zeros.data(), zeros.size());
             PatchValue<int32_t>(idx, 29, 1);
             PatchValue<uint8_t>(idx, 33, indexCount);
         },
         {IndexesInvalid},
         {IndexesFixing, IndexesFixed}},
        {"missing index file",
         [&] { ::unlink(idx.c_str()); },
         {IndexesInvalid},
         {IndexesFixing, IndexesFixed}},
        {"next record ID at the largest integer",
         [&] { PatchValue<int32_t>(dat, 33, INT32_MAX); },
         {"Invalid next available record ID of 2147483647"},
         {Fixed("Invalid next available record ID of 2147483647")}},
        {"next record ID below the highest",
         [&] { PatchValue<int32_t>(dat, 33, 5); },
         {"Invalid next available record ID of 5"},
         {Fixed("Invalid next available record ID of 5")}},
        {"next auto-increment value",
         [&] { PatchValue<int32_t>(dat, 37, 3); },
         {"Invalid next available auto-increment value of 3"},
         {Fixed("Invalid next available auto-increment value of 3")}},
        {"record count",
         [&] { PatchValue<int32_t>(dat, 41, 99); },
         {"Invalid total record count of 99"},
         {Fixed("Invalid total record count of 99")}},
        {"records colliding on a unique key",
         [&] {
             RewriteRecord(*Db, Table, 6,
                           [](const auto& fields, uint8_t* r) { SetFieldString(fields[1], r, "a05"); });
         },
         {IndexesInvalid},
         {IndexesFixing,
          "Error rebuilding index keys for physical record # 6 (logical record ID of 6), error fixed but "
          "physical "
          "record deleted",
          IndexesFixed, Fixed("Invalid total record count of 8")},
         [](TTableImage& e, const TTableImage&) { e.erase(6); }},
        // The counter keeps the removed record's value: it was handed out once.
        {"records colliding on a unique key, the removed one holding the highest auto-increment value",
         [&] {
             RewriteRecord(*Db, Table, 6, [](const auto& fields, uint8_t* r) {
                 SetFieldInteger(fields[0], r, 50);
                 SetFieldString(fields[1], r, "a05");
             });
         },
         {IndexesInvalid, "Invalid next available auto-increment value of 10"},
         {IndexesFixing,
          "Error rebuilding index keys for physical record # 6 (logical record ID of 6), error fixed but "
          "physical record deleted",
          IndexesFixed, Fixed("Invalid next available auto-increment value of 10"),
          Fixed("Invalid total record count of 8")},
         [](TTableImage& e, const TTableImage&) { e.erase(6); }},
    };

    for (const TDamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            RunCase(c);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

void RepairTest::RunCase(const TDamageCase& c) {
    {
        MakeParts();
        TTableImage expected = ImageOf(*Db, Table);
        c.Damage();

        const TRun verify = Verify();
        EXPECT_FALSE(verify.Result);
        EXPECT_EQ(verify.Body(), c.VerifyMessages);
        const TTableImage damaged = ImageOf(*Db, Table); // (a verify changes nothing)

        const TRun repair = Repair();
        EXPECT_FALSE(repair.Result);
        EXPECT_EQ(repair.Body(), c.RepairMessages);

        if (c.Survival) {
            c.Survival(expected, damaged);
        }
        EXPECT_EQ(ImageOf(*Db, Table), expected);

        const TRun again = Verify();
        EXPECT_EQ(again.Result, c.RemainAfterRepair.empty());
        EXPECT_EQ(again.Body(), c.RemainAfterRepair);
        if (c.RemainAfterRepair.empty()) {
            ExpectTableConsistent(*Db, Table);
        }
    }
}

// The rebuild fills a new index file beside the old one, which stays whole until the new one takes its
// place with a rename: the index file is another file afterwards, and nothing of the rewrite is left.
// A verify, which rebuilds nothing, leaves the same file.
TEST_F(RepairTest, IndexRebuildSwitchesANewFileInAndLeavesNothingBeside) {
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(Path(std::string(Table) + ".idx").c_str(), &st), 0);
        return st.st_ino;
    };
    auto folder = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            names.insert(e.path().filename().string());
        }
        return names;
    };
    const auto before = folder();
    const auto first = inode();
    EXPECT_TRUE(Verify().Result);
    EXPECT_EQ(inode(), first);
    EXPECT_TRUE(Repair(true).Result);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(folder(), before);
    EXPECT_TRUE(Verify().Result);
    ExpectTableConsistent(*Db, Table);
}

} // namespace crvnt::test

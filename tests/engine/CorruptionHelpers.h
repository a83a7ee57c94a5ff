#pragma once
// Corruption tests work on real tables: a helper damages one byte range of one of a table's files,
// another takes an image of what the table holds, so that a test can compare the records before the
// damage with what survives a repair.

#include "TableTestSupport.h"

#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineTable.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crvnt::test {

// Writes a counted string at offset of a file: lengthByte (which may differ from the text's length),
// then the text.
void DamageCounted(const std::string& path, uint64_t offset, uint8_t lengthByte, const std::string& text);

// Where things are in a table's files.
inline uint64_t FieldDefinitionOffset(int fieldNum) {
    return 512 + 768 * static_cast<uint64_t>(fieldNum - 1);
}
inline uint64_t IndexDefinitionOffset(int slot) {
    return 512 + 768 * static_cast<uint64_t>(slot);
}

// The layout of a table as its files describe it.
struct TTableGeometry {
    uint64_t HeaderSize = 0;
    uint32_t RecordLength = 0;
    int32_t BlockSize = 0;
    std::vector<TEngineFieldDefinition> Fields;

    uint64_t RecordOffset(int32_t n) const {
        return HeaderSize + static_cast<uint64_t>(n - 1) * RecordLength;
    }
    const TEngineFieldDefinition& Field(const std::string& name) const;
    // The null flag of a field of record n.
    uint64_t FieldOffset(int32_t n, const std::string& field) const {
        return RecordOffset(n) + Field(field).Offset;
    }
    uint64_t BlockOffset(int32_t block) const { return 512 + static_cast<uint64_t>(block - 1) * BlockSize; }
};
TTableGeometry GeometryOf(TEngineDatabase& db, const std::string& table);

// Changes record n through a repairing open and stores its checksum again, so that the record is
// consistent except for what the change does to its keys or references.
void RewriteRecord(
    TEngineDatabase& db, const std::string& table, int32_t n,
    const std::function<void(const std::vector<TEngineFieldDefinition>& fields, uint8_t* rec)>& change);

// The first BLOB block and signature of a field of record n, and the blocks of its chain in order.
std::vector<int32_t> BlobChainOf(TEngineDatabase& db, const std::string& table, int32_t n,
                                 const std::string& field);

// What a table holds: each active record by physical number, with its record ID and every field's
// stored bytes in hex (BLOBs as their data, "<unreadable>" when the chain cannot be read). Read
// through a verifying open, so it works on damaged tables too and writes nothing.
struct TRecordImage {
    int32_t ID = 0;
    std::vector<std::string> Values;
    bool operator==(const TRecordImage&) const = default;
};
using TTableImage = std::map<int32_t, TRecordImage>;
TTableImage ImageOf(TEngineDatabase& db, const std::string& table);

// The table the verify, repair and optimize tests damage, and runs of the table component's
// maintenance calls that collect what they report.
//
// Parts: PartNo AUTOINC (primary index), Code VARCHAR(10) (unique, case-insensitive ByCode), Qty
// INTEGER (non-unique ByQty), Price MONEY, Notes MEMO, Label VARCHAR(20); full-text index on Notes and
// Label; BLOB blocks of 64 bytes (46 data bytes), index pages of 1024 bytes. Ten records: physical
// numbers, record IDs and PartNo 1..10, Code "A01".."A10"; records 1, 2, 3, 5, 6, 8 have notes of
// three blocks; records 4 and 7 are deleted (free chain 7 -> 4).
class TRepairFixture : public TTableTest {
protected:
    static constexpr const char* Table = "Parts";

    static TTableDefinition PartsDefinition() {
        return {.Name = Table,
                .Fields = {Field("PartNo", dtInteger, 0, stAutoInc), Field("Code", dtString, 10),
                           Field("Qty", dtInteger), Field("Price", dtFloat, 0, stMoney),
                           Field("Notes", dtBlob, 0, stMemo), Field("Label", dtString, 20)},
                .Primary = {.Fields = {"PartNo"}, .Unique = true},
                .Indexes = {{.Name = "ByCode", .Fields = {"Code"}, .Unique = true, .CaseInsensitive = true},
                            Index("ByQty", {"Qty"})},
                .TextIndexFields = {"Notes", "Label"},
                .IndexPageSize = 1024,
                .BlobBlockSize = 64};
    }

    static std::string NotesOf(int i) {
        return "Note for part " + std::to_string(i) +
               " with words to index, long enough for three blocks of the BLOB file in this test.";
    }
    static bool HasNotes(int i) { return i == 1 || i == 2 || i == 3 || i == 5 || i == 6 || i == 8; }

    // (Re)creates Parts with its ten records, two of them deleted.
    void MakeParts() {
        auto t = CreateTable(PartsDefinition());
        for (int i = 1; i <= 10; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "A%02d", i);
            TFieldValues values{{"Code", std::string(code)},
                                {"Qty", int64_t{(i * 3) % 7}},
                                {"Price", i * 1.5},
                                {"Label", "label part" + std::to_string(i)}};
            if (HasNotes(i)) {
                values.emplace_back("Notes", NotesOf(i));
            }
            AppendRecord(*t, values);
        }
        for (int64_t no : {4, 7}) {
            ASSERT_TRUE(t->FindKey({no}));
            t->Delete();
        }
        t->Close();
    }

    std::string Dat() const { return Path("Parts.dat"); }
    std::string Idx() const { return Path("Parts.idx"); }
    std::string Blb() const { return Path("Parts.blb"); }

    struct TRun {
        bool Result = false;
        std::vector<std::string> Lines;
        std::vector<std::pair<std::string, int>> Steps;
        // The messages between the start and completion lines.
        std::vector<std::string> Body() const {
            if (Lines.size() < 2) {
                return {};
            }
            return {Lines.begin() + 1, Lines.end() - 1};
        }
    };

    TRun Verify() {
        TRun run;
        auto t = TableComponent(Table);
        t->OnVerifyLog = [&](TEngineTable&, const std::string& m) { run.Lines.push_back(m); };
        t->OnVerifyProgress = [&](TEngineTable&, const std::string& s, int p) {
            run.Steps.emplace_back(s, p);
        };
        run.Result = t->VerifyTable();
        return run;
    }

    TRun Repair(bool force = false) {
        TRun run;
        auto t = TableComponent(Table);
        t->OnRepairLog = [&](TEngineTable&, const std::string& m) { run.Lines.push_back(m); };
        t->OnRepairProgress = [&](TEngineTable&, const std::string& s, int p) {
            run.Steps.emplace_back(s, p);
        };
        run.Result = t->RepairTable(force);
        return run;
    }
};

} // namespace crvnt::test

// The verify and repair run as a whole: start and completion lines, steps and progress throttling,
// the preconditions, forced rebuilds, recovery of deleted records, adopted BLOB signatures, encrypted
// tables, a verify that writes nothing, and a table damaged in many ways at once that loses no record.
#include "CorruptionHelpers.h"

#include "engine/index/IndexFile.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/table/EngineCursor.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"
#include "platform/LocalTime.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

namespace crvnt::test {

namespace {

using TSteps = std::vector<std::pair<std::string, int>>;

TSteps StepsOf(const std::string& step, std::initializer_list<int> percents) {
    TSteps s;
    for (int p : percents) {
        s.emplace_back(step, p);
    }
    return s;
}

TSteps Join(std::initializer_list<TSteps> parts) {
    TSteps all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace

class RepairRunTest : public TRepairFixture {
protected:
    void SetUp() override {
        TRepairFixture::SetUp();
        MakeParts();
    }

    // A run through the cursor, with every parameter.
    TRun CursorRun(bool verifyOnly, bool fixSignatures, bool force, bool recover, bool readOnly = false) {
        TRun run;
        TEngineCursor c(*Db, Table, true, readOnly);
        c.Events.Log = [&](const std::string& m) { run.Lines.push_back(m); };
        c.Events.Progress = [&](const std::string& s, int p) { run.Steps.emplace_back(s, p); };
        run.Result = c.RepairTable({.VerifyOnly = verifyOnly,
                                    .FixBlobSignatures = fixSignatures,
                                    .ForceIndexRebuild = force,
                                    .RecoverDeletedRecords = recover});
        return run;
    }
};

TEST_F(RepairRunTest, HealthyTableStartAndCompletionLinesAndSteps) {
    TFixedClock clock(LocalTimePoint(2024, 3, 5, 14, 7, 9));
    TScopedClock scoped(clock);
    const std::string at = DateTimeToStr(clock.Now());

    const TRun verify = Verify();
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.Lines, (std::vector<std::string>{"Verification of table Parts started at " + at,
                                                      "Verification of table Parts completed at " + at}));
    EXPECT_EQ(verify.Steps, Join({StepsOf("Verifying headers", {0, 100}),
                                  StepsOf("Verifying record, index, and BLOB data",
                                          {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}),
                                  StepsOf("Verifying index data", {0, 50, 100})}));

    const TRun repair = Repair();
    EXPECT_TRUE(repair.Result);
    EXPECT_EQ(repair.Lines, (std::vector<std::string>{"Repair of table Parts started at " + at,
                                                      "Repair of table Parts completed at " + at}));
    EXPECT_EQ(repair.Steps, Join({StepsOf("Repairing headers", {0, 100}),
                                  StepsOf("Repairing record, index, and BLOB data",
                                          {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}),
                                  StepsOf("Repairing index data", {0, 50, 100})}));
    ExpectTableConsistent(*Db, Table);
}

TEST_F(RepairRunTest, ProgressIsThrottledToTheSessionsProgressStep) {
    Session.ProgressSteps = 4; // a report when the percent has grown by 25
    TRun verify = Verify();
    EXPECT_EQ(verify.Steps, Join({StepsOf("Verifying headers", {0, 100}),
                                  StepsOf("Verifying record, index, and BLOB data", {30, 60, 90, 100}),
                                  StepsOf("Verifying index data", {0, 50, 100})}));
    Session.ProgressSteps = 0; // only the whole step
    verify = Verify();
    EXPECT_EQ(verify.Steps, Join({StepsOf("Verifying headers", {0, 100}),
                                  StepsOf("Verifying record, index, and BLOB data", {100}),
                                  StepsOf("Verifying index data", {0, 100})}));
    // Without a progress handler nothing is sent, and the result is the same.
    EXPECT_TRUE(TableComponent(Table)->VerifyTable());
}

TEST_F(RepairRunTest, ForcedRebuildOfAHealthyTable) {
    const TRun repair = Repair(true);
    EXPECT_TRUE(repair.Result);
    EXPECT_TRUE(repair.Body().empty());
    EXPECT_EQ(repair.Steps.back(), std::make_pair(std::string("Rebuilding indexes"), 100));
    EXPECT_NE(std::find(repair.Steps.begin(), repair.Steps.end(),
                        std::make_pair(std::string("Rebuilding indexes"), 10)),
              repair.Steps.end());
    ExpectTableConsistent(*Db, Table);
    EXPECT_TRUE(Verify().Result);
}

TEST_F(RepairRunTest, TableWhoseRecordsAreAllDeleted) {
    {
        auto t = OpenTable(Table);
        while (!t->IsEmpty()) {
            t->First();
            t->Delete();
        }
        t->Close();
    }
    const TRun verify = Verify();
    EXPECT_TRUE(verify.Result);
    EXPECT_TRUE(verify.Body().empty());
    const TRun repair = Repair();
    EXPECT_TRUE(repair.Result);
    EXPECT_TRUE(repair.Body().empty());
    ExpectTableConsistent(*Db, Table);
}

TEST_F(RepairRunTest, Preconditions) {
    {
        TEngineCursor open(*Db, Table, true, false);
        open.Open();
        EXPECT_EQ(
            CodeOf([&] { open.RepairTable({.VerifyOnly = true, .SendProgress = false, .SendLog = false}); }),
            ERR_TABLE_IN_USE);
        open.Close();
    }
    TEngineCursor shared(*Db, Table, false, false);
    EXPECT_EQ(
        CodeOf([&] { shared.RepairTable({.VerifyOnly = true, .SendProgress = false, .SendLog = false}); }),
        ERR_MUST_BE_EXCLUSIVE);
    TEngineCursor readOnly(*Db, Table, true, true);
    EXPECT_EQ(CodeOf([&] { readOnly.RepairTable({.SendProgress = false, .SendLog = false}); }),
              ERR_ACCESS_DENIED);
    EXPECT_TRUE(readOnly.RepairTable(
        {.VerifyOnly = true, .SendProgress = false, .SendLog = false})); // verify needs no write access
    EXPECT_FALSE(readOnly.IsOpen());

    // Another component of the same session holding the table open.
    auto holder = OpenTable(Table, false);
    EXPECT_EQ(CodeOf([&] { Repair(); }), ERR_ACCESS_DENIED);
    holder->Close();

    // Errors before the record scan end the run with the engine error, the table closed again.
    PatchValue<uint8_t>(Dat(), 8, 5);
    EXPECT_EQ(CodeOf([&] { Verify(); }), ERR_WRONG_VERSION);
    EXPECT_EQ(Db->OpenTableCount(), 0);
}

TEST_F(RepairRunTest, RecoveringDeletedRecords) {
    const TRun run = CursorRun(false, false, false, true);
    EXPECT_FALSE(run.Result);
    EXPECT_EQ(run.Body(), std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
    EXPECT_EQ(run.Steps.back(), std::make_pair(std::string("Rebuilding indexes"), 100));
    const TTableImage image = ImageOf(*Db, Table);
    EXPECT_EQ(image.size(), 10u);
    EXPECT_EQ(image.at(4).ID, 4);
    EXPECT_EQ(image.at(7).ID, 7);
    ExpectTableConsistent(*Db, Table);
    auto t = OpenTable(Table);
    EXPECT_EQ(t->RecordCount(), 10);
    EXPECT_TRUE(t->FindKey({int64_t{7}}));
    EXPECT_EQ(t->FieldByName("Code").AsString(), "A07");
}

TEST_F(RepairRunTest, AdoptingForeignBlobSignatures) {
    const TTableGeometry g = GeometryOf(*Db, Table);
    const auto chain = BlobChainOf(*Db, Table, 2, "Notes");
    PatchValue<int32_t>(Blb(), g.BlockOffset(chain.at(0)) + 10, 12345);
    const TRun run = CursorRun(false, true, false, false);
    EXPECT_TRUE(run.Result);
    EXPECT_TRUE(run.Body().empty());
    EXPECT_TRUE(Verify().Result);
    EXPECT_EQ(ImageOf(*Db, Table).at(2).Values[4], NotesOf(2));
}

TEST_F(RepairRunTest, EncryptedTable) {
    Session.AddPassword("s3cret");
    TTableDefinition spec = PartsDefinition();
    spec.Name = "Secret";
    spec.Password = "s3cret";
    Db->CreateTable(spec);
    {
        auto t = OpenTable("Secret");
        for (int i = 1; i <= 5; ++i) {
            t->Append();
            t->FieldByName("Code").SetString("S" + std::to_string(i));
            t->FieldByName("Notes").SetString(NotesOf(i));
            t->Post();
        }
        t->Close();
    }
    PatchValue<int32_t>(Path("Secret.dat"), 41, 9); // the data header is never encrypted
    auto t = TableComponent("Secret");
    std::vector<std::string> lines;
    t->OnRepairLog = [&](TEngineTable&, const std::string& m) { lines.push_back(m); };
    EXPECT_FALSE(t->RepairTable(true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Invalid total record count of 9, error fixed");
    EXPECT_TRUE(t->VerifyTable());
    ExpectTableConsistent(*Db, "Secret");
    EXPECT_EQ(ImageOf(*Db, "Secret").at(3).Values[4], NotesOf(3));
}

TEST_F(RepairRunTest, VerifyWritesNothing) {
    const TTableGeometry g = GeometryOf(*Db, Table);
    PatchValue<uint16_t>(Dat(), 45, 96);
    PatchValue<uint8_t>(Dat(), g.FieldOffset(3, "Price") + 2, 0x55);
    PatchValue<int32_t>(Dat(), g.RecordOffset(8) + 5, 1);
    PatchValue<int32_t>(Idx(), 25, 99999);
    PatchValue<int32_t>(Blb(), 29, 999);
    const std::string dat = ReadFile(Dat()), idx = ReadFile(Idx()), blb = ReadFile(Blb());
    EXPECT_FALSE(Verify().Result);
    EXPECT_EQ(ReadFile(Dat()), dat);
    EXPECT_EQ(ReadFile(Idx()), idx);
    EXPECT_EQ(ReadFile(Blb()), blb);
}

// Many faults at once: every record that can be kept is kept, with its data.
TEST_F(RepairRunTest, NoRecordIsLost) {
    const TTableImage before = ImageOf(*Db, Table);
    const TTableGeometry g = GeometryOf(*Db, Table);
    PatchValue<uint8_t>(Dat(), g.FieldOffset(1, "Price") + 4, 0x99); // checksum of record 1
    PatchValue<int32_t>(Dat(), g.RecordOffset(9) + 5, 3);            // record 9 shares ID 3
    PatchValue<int32_t>(Dat(), g.RecordOffset(10) + 5, -4);          // a negative ID
    PatchValue<uint8_t>(Dat(), g.RecordOffset(4), 9);                // a deleted status not 1
    PatchValue<int32_t>(Dat(), g.RecordOffset(7) + 1, 5);            // free link to an active record
    PatchValue<int32_t>(Dat(), 25, 5);                               // free chain head: active
    PatchValue<int32_t>(Dat(), 41, 2);                               // record count
    PatchValue<int32_t>(Dat(), 33, 0);                               // next record ID
    PatchValue<uint16_t>(Dat(), FieldDefinitionOffset(4) + 172, 7);  // Price offset
    ResizeFile(Dat(), FileSizeOf(Dat()) + 33);                       // a partial record
    const auto chain = BlobChainOf(*Db, Table, 6, "Notes");
    PatchValue<uint16_t>(Blb(), g.BlockOffset(chain.at(1)) + 8, 3); // a short block
    ::unlink(Idx().c_str());                                        // the index file
    EXPECT_FALSE(Verify().Result);
    EXPECT_FALSE(Repair().Result);

    TTableImage after = ImageOf(*Db, Table);
    ASSERT_EQ(after.size(), before.size());
    std::set<int32_t> ids;
    for (const auto& [n, r] : after) {
        EXPECT_TRUE(ids.insert(r.ID).second);
        TRecordImage expected = before.at(n);
        if (n == 1) {
            expected.Values[3] = r.Values[3]; // the damaged price is kept as found
            EXPECT_NE(r.Values[3], before.at(n).Values[3]);
        }
        if (n == 9 || n == 10) {
            EXPECT_GT(r.ID, 0); // a fresh ID, unique as checked above
            expected.ID = r.ID;
        }
        EXPECT_EQ(r, expected) << "record " << n;
    }
    EXPECT_TRUE(Verify().Result);
    ExpectTableConsistent(*Db, Table);
}

} // namespace crvnt::test

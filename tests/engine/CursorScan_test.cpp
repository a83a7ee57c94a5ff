// Forward scans read ahead in batches (engine/table/CursorScan.cpp): what they find is what steps of
// one record at a time find, at every batch edge, with deleted records between, in an order that is
// not the records' physical one, within ranges, and when the table changes under the scan. And the
// shared-table change check: skipped while the database is locked exclusively, unless a cursor of
// this process wrote the table since.
#include "SmallTable.h"

#include <algorithm>
#include <numeric>

namespace crvnt::test {

namespace {

TTableDefinition NumbersDefinition() {
    return {.Name = "Numbers",
            .Fields = {Field("N", dtInteger), Field("Rev", dtInteger), Field("Label", dtString, 12)},
            .Primary = {.Fields = {"N"}},
            .Indexes = {Index("ByRev", {"Rev"})}};
}

// Values of field N in the order First/Next find them.
std::vector<int64_t> Scan(TEngineTable& t) {
    std::vector<int64_t> seen;
    for (t.First(); !t.Eof(); t.Next()) {
        seen.push_back(t.FieldByName("N").AsInteger());
    }
    return seen;
}

std::vector<int64_t> Iota(int64_t from, int64_t count) {
    std::vector<int64_t> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

} // namespace

class CursorScanTest : public TTableTest {
protected:
    // Records 1..count (N, Rev = -N, Label "n<N>"), appended in N order; returns the table open.
    std::unique_ptr<TEngineTable> Numbers(int64_t count, bool exclusive = true) {
        Db->CreateTable(NumbersDefinition(), true);
        {
            auto t = OpenTable("Numbers");
            t->SetBulkUpdate(true);
            for (int64_t n = 1; n <= count; ++n) {
                AppendRecord(*t, {{"N", n}, {"Rev", -n}, {"Label", "n" + std::to_string(n)}});
            }
            t->SetBulkUpdate(false);
        }
        return OpenTable("Numbers", exclusive);
    }
};

TEST_F(CursorScanTest, EveryRecordOnceAtEveryBatchEdge) {
    // Batches hold 8, 16, 32 ... 512 entries: counts on both sides of their sums.
    for (const int64_t count : {0, 1, 7, 8, 9, 24, 25, 56, 1016, 1017, 2100}) {
        auto t = Numbers(count);
        EXPECT_EQ(Scan(*t), Iota(1, count)) << count;
        EXPECT_TRUE(t->Eof());
        t->Next(); // past the end stays there
        EXPECT_TRUE(t->Eof());
        // A secondary index in the opposite order of the records: no two entries read together.
        t->SetIndexName("ByRev");
        std::vector<int64_t> reversed = Iota(1, count);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(Scan(*t), reversed) << count;
        t->Close();
    }
}

TEST_F(CursorScanTest, DeletedRecordsBetweenAndRanges) {
    auto t = Numbers(300);
    std::vector<int64_t> kept;
    for (int64_t n = 1; n <= 300; ++n) {
        if (n % 3 == 0 || (n > 100 && n <= 140)) {
            ASSERT_TRUE(t->FindKey({n}));
            t->Delete();
        } else {
            kept.push_back(n);
        }
    }
    EXPECT_EQ(Scan(*t), kept);
    // A range that ends inside a batch, and one that holds nothing.
    t->SetRange({int64_t{10}}, {int64_t{20}});
    EXPECT_EQ(Scan(*t), (std::vector<int64_t>{10, 11, 13, 14, 16, 17, 19, 20}));
    t->SetRange({int64_t{101}}, {int64_t{140}});
    EXPECT_EQ(Scan(*t), std::vector<int64_t>{});
    t->CancelRange();
    // Back and forth: a step back leaves the batch behind, the next step forward reads on correctly.
    t->First();
    t->Next();
    t->Next();
    t->Prior();
    EXPECT_EQ(t->FieldByName("N").AsInteger(), 2);
    t->Next();
    EXPECT_EQ(t->FieldByName("N").AsInteger(), 4);
    // A search in the middle of a scan: the scan goes on from the record found.
    ASSERT_TRUE(t->FindKey({int64_t{200}}));
    t->Next();
    EXPECT_EQ(t->FieldByName("N").AsInteger(), 202);
}

TEST_F(CursorScanTest, ChangesDuringTheScanAreSeen) {
    auto t = Numbers(100);
    t->First();
    for (int i = 0; i < 20; ++i) {
        t->Next(); // the batch now reaches well beyond the current record
    }
    ASSERT_EQ(t->FieldByName("N").AsInteger(), 21);
    // Through the scanning table itself: an append, the current record changed.
    AppendRecord(*t, {{"N", int64_t{225}}, {"Rev", int64_t{0}}, {"Label", std::string("new")}});
    ASSERT_TRUE(t->FindKey({int64_t{21}}));
    t->Edit();
    t->FieldByName("Label").SetString("edited");
    t->Post();
    EXPECT_EQ(t->FieldByName("Label").AsString(), "edited");
    // A record ahead deleted, then back to where the scan was: the records read ahead before are not.
    ASSERT_TRUE(t->FindKey({int64_t{23}}));
    t->Delete();
    ASSERT_TRUE(t->FindKey({int64_t{21}}));
    t->Next();
    EXPECT_EQ(t->FieldByName("N").AsInteger(), 22);
    t->Next();
    EXPECT_EQ(t->FieldByName("N").AsInteger(), 24);
    std::vector<int64_t> rest;
    for (; !t->Eof(); t->Next()) {
        rest.push_back(t->FieldByName("N").AsInteger());
    }
    std::vector<int64_t> expected = Iota(24, 77);
    expected.push_back(225);
    EXPECT_EQ(rest, expected);
}

TEST_F(CursorScanTest, ChangesOfAnotherCursorAreSeenLockedOrNot) {
    Numbers(100)->Close();
    for (const bool locked : {false, true}) {
        Db->SetLockedExclusively(locked);
        auto reader = OpenTable("Numbers", false);
        auto writer = OpenTable("Numbers", false);
        reader->First();
        reader->Next();
        ASSERT_EQ(reader->FieldByName("N").AsInteger(), 2);
        ASSERT_TRUE(writer->FindKey({int64_t{3}}));
        writer->Delete();
        ASSERT_TRUE(writer->FindKey({int64_t{5}}));
        writer->Edit();
        writer->FieldByName("Label").SetString("changed");
        writer->Post();
        reader->Next();
        EXPECT_EQ(reader->FieldByName("N").AsInteger(), 4) << locked;
        reader->Next();
        EXPECT_EQ(reader->FieldByName("Label").AsString(), "changed") << locked;
        writer->Edit();
        writer->FieldByName("Label").SetString("n5");
        writer->Post();
        AppendRecord(*writer, {{"N", int64_t{3}}, {"Rev", int64_t{-3}}, {"Label", std::string("n3")}});
    }
    Db->SetLockedExclusively(false);
}

// Another program: an engine of its own, whose register of open tables knows nothing of ours.
class ChangeCheckTest : public TTableTest {
protected:
    void SetUp() override {
        Db->CreateTable(NumbersDefinition(), true);
        OtherSession.AddDatabase("Other", Dir);
        Other->DatabaseName = "Other";
        Other->TableName = "Numbers";
        Other->Open();
        Ours = OpenTable("Numbers", false);
    }
    void TearDown() override { Db->SetLockedExclusively(false); }
    void OtherAppends(int64_t n) { AppendRecord(*Other, {{"N", n}, {"Rev", -n}}); }

    TTableEngine OtherEngine;
    TEngineSession OtherSession{OtherEngine};
    std::unique_ptr<TEngineTable> Other = std::make_unique<TEngineTable>(OtherSession);
    std::unique_ptr<TEngineTable> Ours;
};

TEST_F(ChangeCheckTest, SkippedOnlyWhileLockedExclusively) {
    OtherAppends(1);
    EXPECT_EQ(Ours->RecordCount(), 1); // not locked: every call looks

    Db->SetLockedExclusively(true);
    EXPECT_EQ(Ours->RecordCount(), 1); // the first look under the lock
    OtherAppends(2);                   // what no other program can do while the lock is held
    EXPECT_EQ(Ours->RecordCount(), 1) << "the look is skipped under the lock";
    // A cursor of this process that writes the table makes the others look again.
    AppendRecord(*OpenTable("Numbers", false), {{"N", int64_t{3}}});
    EXPECT_EQ(Ours->RecordCount(), 3);

    Db->SetLockedExclusively(false);
    OtherAppends(4);
    EXPECT_EQ(Ours->RecordCount(), 4);
    // A new lock: the first call looks once more.
    OtherAppends(5);
    Db->SetLockedExclusively(true);
    EXPECT_EQ(Ours->RecordCount(), 5);
    EXPECT_EQ(Scan(*Ours), Iota(1, 5));
}

} // namespace crvnt::test

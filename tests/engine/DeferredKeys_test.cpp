// A bulk update that defers the keys of its appends (a load into empty trees): every other operation
// of the table ends the deferral first and finds the keys in the trees, the record just appended
// current at its place; appends after that go one key at a time; the table verifies clean.
#include "IndexBuildScope.h"
#include "SmallTable.h"
#include "TableInvariants.h"

namespace crvnt::test {

namespace {
TTableDefinition CodesDefinition() {
    return {.Name = "Codes",
            .Fields = {Field("No", dtInteger, 0, stAutoInc), Field("Code", dtString, 12)},
            .Primary = {.Fields = {"No"}, .Unique = true},
            .Indexes = {{.Name = "ByCode", .Fields = {"Code"}, .Unique = true, .CaseInsensitive = true}},
            .IndexPageSize = 512};
}

std::string CodeOf(int i) {
    return "c" + std::to_string(i * 7919 % 100003);
}
} // namespace

class DeferredKeysTest : public TTableTest {};

TEST_F(DeferredKeysTest, OtherOperationsFindTheKeysInTheTrees) {
    TSmallBudget small;
    Db->CreateTable(CodesDefinition(), true);
    auto t = OpenTable("Codes");
    t->SetBulkUpdate(true, true);
    const int64_t before = TIndexBuild::RecordsBuilt;
    for (int i = 1; i <= 400; ++i) {
        AppendRecord(*t, {{"Code", CodeOf(i)}});
    }
    EXPECT_EQ(t->FieldByName("Code").AsString(), CodeOf(400)); // current, without its place yet
    t->Edit();                                                 // ends the deferral
    EXPECT_EQ(TIndexBuild::RecordsBuilt - before, 400);
    t->FieldByName("Code").SetValue(TEngineValue(std::string("z1")));
    t->Post();
    EXPECT_TRUE(t->Locate("Code", {TEngineValue(CodeOf(7))}, {}));
    EXPECT_EQ(t->FieldByName("No").AsInteger(), 7);
    t->Delete();
    // One key at a time from here: a code the trees hold is refused, a new one taken.
    EXPECT_THROW(AppendRecord(*t, {{"Code", CodeOf(9)}}), EEngineError);
    t->Cancel();
    AppendRecord(*t, {{"Code", CodeOf(7)}});
    EXPECT_EQ(TIndexBuild::RecordsBuilt - before, 400);
    int64_t count = 0;
    for (t->First(); !t->Eof(); t->Next()) {
        ++count;
    }
    EXPECT_EQ(count, 400);
    t->SetBulkUpdate(false);
    t->Close();
    const TMaintenanceRun verify = RunMaintenance(Session, DatabaseName, "Codes", false);
    EXPECT_TRUE(verify.Result) << verify.Log();
}

// A deferral that Close ends leaves the keys in the trees.
TEST_F(DeferredKeysTest, CloseEndsTheDeferral) {
    TSmallBudget small;
    Db->CreateTable(CodesDefinition(), true);
    {
        auto t = OpenTable("Codes");
        t->SetBulkUpdate(true, true);
        for (int i = 1; i <= 333; ++i) {
            AppendRecord(*t, {{"Code", CodeOf(i)}});
        }
        t->Close();
    }
    auto t = OpenTable("Codes", true, "ByCode");
    EXPECT_EQ(t->RecordCount(), 333);
    EXPECT_TRUE(t->Locate("Code", {TEngineValue(CodeOf(333))}, {}));
    t->Close();
    const TMaintenanceRun verify = RunMaintenance(Session, DatabaseName, "Codes", false);
    EXPECT_TRUE(verify.Result) << verify.Log();
}

} // namespace crvnt::test

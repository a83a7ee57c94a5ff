// Record operations and dataset navigation: record IDs and auto-increment values, slot and BLOB chain
// reuse, emptying, key violations and validity errors that leave the table unchanged, index-order
// navigation that stays valid while the current table changes, ranges, FindKey, Locate and typed
// field access.
#include "TableTestSupport.h"
#include "engine/table/DatasetTypes.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace crvnt::test {

namespace {

std::vector<std::string> Names(TEngineTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
        out.push_back(t.FieldByName("Name").AsString());
    }
    return out;
}

} // namespace

class RecordTest : public TTableTest {
protected:
    void SetUp() override {
        TTableTest::SetUp();
        Db->CreateTable(CustomerDefinition());
        T = OpenTable("Customer");
    }
    std::unique_ptr<TEngineTable> T;
};

TEST_F(RecordTest, RecordIDsAndAutoIncrementValues) {
    AppendCustomer(*T, "Adams", "York");
    AppendCustomer(*T, "Brown", "Leeds");
    EXPECT_EQ(T->RecordID(), 2);
    EXPECT_EQ(T->FieldByName("CustID").AsInteger(), 2);
    // An explicit value is kept and raises the counter; a lower one leaves it.
    T->Append();
    T->FieldByName("Name").SetString("Clark");
    T->FieldByName("CustID").SetInteger(100);
    T->Post();
    EXPECT_EQ(T->GetLastAutoIncValue(), 100);
    T->Append();
    T->FieldByName("Name").SetString("Davis");
    T->FieldByName("CustID").SetInteger(50);
    T->Post();
    EXPECT_EQ(T->GetLastAutoIncValue(), 100);
    AppendCustomer(*T, "Evans", "Hull");
    EXPECT_EQ(T->FieldByName("CustID").AsInteger(), 101);
    EXPECT_EQ(T->RecordID(), 5);
    EXPECT_EQ(T->RecordCount(), 5);
    T->Close();
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RecordTest, AppendReusesTheLastFreedSlotWithItsBlobChains) {
    const std::string longNotes(300, 'n'); // several 46-byte blocks
    AppendCustomer(*T, "Adams", "York", 0, longNotes);
    AppendCustomer(*T, "Brown", "Leeds", 0, longNotes);
    AppendCustomer(*T, "Clark", "Hull");
    ASSERT_TRUE(T->Locate("Name", {std::string("Adams")}));
    const int32_t adamsSlot = T->PhysicalRecordNumber();
    T->Delete();
    ASSERT_TRUE(T->Locate("Name", {std::string("Brown")}));
    const int32_t brownSlot = T->PhysicalRecordNumber();
    T->Delete();
    T->Close();
    int32_t blocksBefore = 0;
    {
        TEngineCursor c(*Db, "Customer", true, true);
        c.Open();
        blocksBefore = c.BlobFile()->PhysicalBlockCount();
        c.Close();
    }
    T->Open();
    // Last in, first out: Brown's slot first, then Adams'; the chains are taken over, not grown.
    AppendCustomer(*T, "Davis", "Ely", 0, std::string(200, 'd'));
    EXPECT_EQ(T->PhysicalRecordNumber(), brownSlot);
    AppendCustomer(*T, "Evans", "Ely");
    EXPECT_EQ(T->PhysicalRecordNumber(), adamsSlot);
    EXPECT_TRUE(T->FieldByName("Notes").IsNull());
    EXPECT_EQ(T->RecordID(), 5); // record IDs are never reused
    AppendCustomer(*T, "Fox", "Ely");
    EXPECT_EQ(T->PhysicalRecordNumber(), 4);
    ASSERT_TRUE(T->Locate("Name", {std::string("Davis")}));
    EXPECT_EQ(T->FieldByName("Notes").AsString(), std::string(200, 'd'));
    T->Close();
    {
        TEngineCursor c(*Db, "Customer", true, true);
        c.Open();
        EXPECT_EQ(c.BlobFile()->PhysicalBlockCount(), blocksBefore);
        c.Close();
    }
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RecordTest, EmptyTableStartsTheCountersAgain) {
    AppendCustomer(*T, "Adams", "York", 0, "notes");
    AppendCustomer(*T, "Brown", "Leeds");
    T->EmptyTable();
    EXPECT_TRUE(T->IsEmpty());
    EXPECT_EQ(T->RecordCount(), 0);
    AppendCustomer(*T, "Clark", "Hull");
    EXPECT_EQ(T->RecordID(), 1);
    EXPECT_EQ(T->FieldByName("CustID").AsInteger(), 1);
    EXPECT_EQ(T->PhysicalRecordNumber(), 1);
    T->Close();
    ExpectTableConsistent(*Db, "Customer");
    auto shared = OpenTable("Customer", false);
    EXPECT_EQ(CodeOf([&] { shared->EmptyTable(); }), ERR_MUST_BE_EXCLUSIVE);
    EXPECT_EQ(shared->RecordCount(), 1);
}

TEST_F(RecordTest, KeyViolationsNameTheIndexAndChangeNothing) {
    AppendCustomer(*T, "Adams", "York");
    AppendCustomer(*T, "Brown", "Leeds");
    T->Close();
    const std::string dataBefore = ReadFile(Path("Customer.dat"));
    const std::string indexBefore = ReadFile(Path("Customer.idx"));
    T->Open();

    T->Append();
    T->FieldByName("Name").SetString("ADAMS"); // the index is case-insensitive
    try {
        T->Post();
        FAIL() << "duplicate name posted";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_KEY_VIOLATION);
        EXPECT_EQ(e.ErrorIndexName, "ByName");
    }
    EXPECT_EQ(T->State(), TDatasetState::dsInsert); // the record can still be corrected
    T->FieldByName("Name").SetString("Clark");
    T->FieldByName("CustID").SetInteger(1);
    try {
        T->Post();
        FAIL() << "duplicate primary key posted";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_KEY_VIOLATION);
        EXPECT_EQ(e.ErrorIndexName, "Primary");
        EXPECT_NE(std::string(e.what()).find("'Primary'"), std::string::npos);
    }
    T->Cancel();
    // Changing a record's unique key onto another record's.
    ASSERT_TRUE(T->Locate("Name", {std::string("Brown")}));
    T->Edit();
    T->FieldByName("Name").SetString("adams");
    EXPECT_EQ(CodeOf([&] { T->Post(); }), ERR_KEY_VIOLATION);
    T->Cancel();
    T->Close();
    EXPECT_EQ(ReadFile(Path("Customer.dat")), dataBefore);
    EXPECT_EQ(ReadFile(Path("Customer.idx")), indexBefore);
}

TEST_F(RecordTest, ValidityChecks) {
    T->Close();
    TTableDefinition s = CustomerDefinition("Limits");
    s.Fields[3].Minimum = "-10";
    s.Fields[3].Maximum = "1000.5";
    s.Fields[2].Minimum = "B"; // a null string is compared as the empty text
    Db->CreateTable(s);
    T = OpenTable("Limits");
    struct TCase {
        const char* What;
        std::function<void(TEngineTable&)> Fill;
        uint16_t Code;
        const char* Field;
    };
    const TCase cases[] = {
        {"required missing", [](TEngineTable& t) { t.FieldByName("City").SetString("Bath"); }, ERR_REQUIRED,
         "Name"},
        {"below minimum",
         [](TEngineTable& t) {
             t.FieldByName("Name").SetString("A");
             t.FieldByName("City").SetString("Bath");
             t.FieldByName("Balance").SetFloat(-10.01);
         },
         ERR_MIN_VALUE, "Balance"},
        {"above maximum",
         [](TEngineTable& t) {
             t.FieldByName("Name").SetString("A");
             t.FieldByName("City").SetString("Bath");
             t.FieldByName("Balance").SetFloat(1000.51);
         },
         ERR_MAX_VALUE, "Balance"},
        {"null string below minimum", [](TEngineTable& t) { t.FieldByName("Name").SetString("A"); },
         ERR_MIN_VALUE, "City"},
        {"at the limits",
         [](TEngineTable& t) {
             t.FieldByName("Name").SetString("A");
             t.FieldByName("City").SetString("B");
             t.FieldByName("Balance").SetFloat(1000.5);
         },
         0, ""},
    };
    for (const auto& c : cases) {
        T->Append();
        c.Fill(*T);
        try {
            T->Post();
            EXPECT_EQ(c.Code, 0) << c.What;
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code) << c.What;
            EXPECT_EQ(e.ErrorFieldName, c.Field) << c.What;
            T->Cancel();
        }
    }
    EXPECT_EQ(T->RecordCount(), 1);
    // Modify checks too.
    T->First();
    T->Edit();
    T->FieldByName("Name").Clear();
    EXPECT_EQ(CodeOf([&] { T->Post(); }), ERR_REQUIRED);
    T->Cancel();
}

TEST_F(RecordTest, ModifyWithoutKeyChangeTouchesNoIndexPage) {
    for (int i = 0; i < 50; ++i) {
        AppendCustomer(*T, "Name" + std::to_string(i), "City" + std::to_string(i % 7), i, "memo");
    }
    T->Close();
    const std::string indexBefore = ReadFile(Path("Customer.idx"));
    T->Open();
    ASSERT_TRUE(T->Locate("Name", {std::string("Name17")}));
    T->Edit();
    T->FieldByName("Balance").SetCurrency(1234.5);
    T->FieldByName("Notes").SetString("a new memo");
    T->Post();
    T->Close();
    EXPECT_EQ(ReadFile(Path("Customer.idx")), indexBefore);
    T->Open();
    ASSERT_TRUE(T->Locate("Name", {std::string("Name17")}));
    EXPECT_DOUBLE_EQ(T->FieldByName("Balance").AsCurrency(), 1234.5);
    EXPECT_EQ(T->FieldByName("Notes").AsString(), "a new memo");
    T->Close();
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RecordTest, NavigationFollowsTheIndexAndSurvivesChangesToTheCurrentRecord) {
    for (const char* n : {"Dale", "Bell", "Ames", "Cole", "Eddy"}) {
        AppendCustomer(*T, n, "York");
    }
    T->SetIndexName("byname");
    EXPECT_EQ(Names(*T), (std::vector<std::string>{"Ames", "Bell", "Cole", "Dale", "Eddy"}));
    EXPECT_TRUE(T->Eof());
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Eddy"); // Eof keeps the last record
    T->Next();
    EXPECT_TRUE(T->Eof());
    T->First();
    EXPECT_TRUE(T->Bof());
    T->Prior();
    EXPECT_TRUE(T->Bof());
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Ames");

    // Edit + Post moving the current record: it stays current, at its new place.
    T->Next(); // Bell
    T->Edit();
    T->FieldByName("Name").SetString("Zorn");
    T->Post();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Zorn");
    T->Prior();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Eddy");
    // Delete moves to the next record; deleting the last moves to the prior one.
    T->First(); // Ames
    T->Delete();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole");
    T->Last();
    T->Delete();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Eddy");
    EXPECT_TRUE(T->Eof());
    // Deleting every record while walking: the common "delete while not Eof" loop.
    for (T->First(); !T->IsEmpty();) {
        T->Delete();
    }
    EXPECT_EQ(T->RecordCount(), 0);
    EXPECT_TRUE(T->Eof() && T->Bof());
    EXPECT_EQ(CodeOf([&] { T->Delete(); }), ERR_NO_CURRENT_RECORD);
    // Editing an empty table inserts.
    T->Edit();
    EXPECT_EQ(T->State(), TDatasetState::dsInsert);
    T->Cancel();
    T->Close();
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RecordTest, NavigatingPostsAPendingEdit) {
    AppendCustomer(*T, "Ames", "York");
    AppendCustomer(*T, "Bell", "York");
    T->First();
    T->Edit();
    T->FieldByName("City").SetString("Hull");
    T->Next(); // posts
    EXPECT_EQ(T->State(), TDatasetState::dsBrowse);
    T->First();
    EXPECT_EQ(T->FieldByName("City").AsString(), "Hull");
    T->Edit();
    T->FieldByName("City").SetString("Ely");
    T->Close(); // cancels
    T->Open();
    EXPECT_EQ(T->FieldByName("City").AsString(), "Hull");
}

TEST_F(RecordTest, RangesAndFindKeyOnLeadingKeyFields) {
    const char* rows[][2] = {{"Ames", "York"}, {"Bell", "Leeds"}, {"Cole", "York"}, {"Dale", "Hull"},
                             {"Eddy", "York"}, {"Fox", "Leeds"},  {"Gray", ""}};
    for (const auto& r : rows) {
        AppendCustomer(*T, r[0], r[1]);
    }
    T->SetIndexName("ByCity");
    T->SetRange({std::string("York")}, {std::string("York")});
    EXPECT_EQ(Names(*T), (std::vector<std::string>{"Ames", "Cole", "Eddy"}));
    EXPECT_EQ(T->RecordCount(), 3);
    T->Last();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Eddy");
    // Both fields given: an inclusive range over the whole key.
    T->SetRange({std::string("Leeds"), std::string("C")}, {std::string("York"), std::string("Cole")});
    EXPECT_EQ(Names(*T), (std::vector<std::string>{"Fox", "Ames", "Cole"}));
    // A record leaving the range while being edited: navigation goes on from its new place.
    T->SetRange({std::string("Leeds")}, {std::string("Leeds")});
    T->First();
    T->Edit();
    T->FieldByName("City").SetString("York");
    T->Post();
    T->First();
    EXPECT_EQ(Names(*T), (std::vector<std::string>{"Fox"}));
    T->CancelRange();
    EXPECT_EQ(T->RecordCount(), 7);
    // A null city sorts first.
    T->First();
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Gray");
    EXPECT_TRUE(T->FindKey({std::string("Hull")}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Dale");
    EXPECT_TRUE(T->FindKey({std::string("York"), std::string("Cole")}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole");
    EXPECT_FALSE(T->FindKey({std::string("Paris")}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole"); // position kept
    T->SetIndexName("");
    EXPECT_TRUE(T->FindKey({int64_t{4}}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Dale");
    EXPECT_EQ(CodeOf([&] { T->SetIndexName("NoSuchIndex"); }), ERR_INVALID_INDEX_NAME);
}

TEST_F(RecordTest, LocateWithAndWithoutAnIndex) {
    AppendCustomer(*T, "Ames", "York", 10);
    AppendCustomer(*T, "Bell", "Leeds", 20);
    AppendCustomer(*T, "Cole", "York", 30);
    T->SetIndexName("ByCity");
    T->First();
    // Through ByName (case-insensitive index).
    EXPECT_TRUE(T->Locate("name", {std::string("cole")}, loCaseInsensitive));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole");
    EXPECT_FALSE(T->Locate("Name", {std::string("cole")})); // case-sensitive
    // Through ByCity (leading fields City;Name in any order given).
    EXPECT_TRUE(T->Locate("Name;City", {std::string("Ames"), std::string("York")}));
    EXPECT_EQ(T->FieldByName("Balance").AsFloat(), 10);
    // No index: a scan in the selected order finds the first match.
    EXPECT_TRUE(T->Locate("City", {std::string("york")}, loCaseInsensitive));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Ames");
    EXPECT_TRUE(T->Locate("Balance", {20.0}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Bell");
    EXPECT_TRUE(T->Locate("Name", {std::string("Co")}, loPartialKey));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole");
    EXPECT_FALSE(T->Locate("City", {std::string("Paris")}));
    EXPECT_EQ(T->FieldByName("Name").AsString(), "Cole");
    EXPECT_THROW(T->Locate("Nope", {std::string("x")}), EDatasetError);
}

TEST_F(RecordTest, FieldAccessByType) {
    T->Close();
    const TTableDefinition s{.Name = "Types",
                             .Fields = {Field("I", dtInteger), Field("S", dtSmallInt), Field("L", dtLargeInt),
                                        Field("F", dtFloat), Field("B", dtBoolean), Field("D", dtDate),
                                        Field("Ts", dtTimeStamp), Field("Tm", dtTime),
                                        Field("Txt", dtString, 10), Field("M", dtBlob, 0, stMemo),
                                        Field("Bin", dtBlob), Field("W", dtWord)}};
    Db->CreateTable(s);
    T = OpenTable("Types");
    T->Append();
    for (int i = 0; i < T->FieldCount(); ++i) {
        EXPECT_TRUE(T->Fields(i).IsNull());
    }
    T->FieldByName("I").SetInteger(-7);
    T->FieldByName("S").SetString("12");
    T->FieldByName("L").SetInteger(int64_t{1} << 40);
    T->FieldByName("F").SetFloat(2.5);
    T->FieldByName("B").SetBoolean(true);
    T->FieldByName("D").SetDateTime(45000.0);
    T->FieldByName("Ts").SetDateTime(45000.25);
    T->FieldByName("Tm").SetDateTime(0.5);
    T->FieldByName("Txt").SetString("abcdefghijklmn"); // cut to 10
    T->FieldByName("M").SetString("memo text");
    T->FieldByName("Bin").SetBlob(std::string("\0\1\2", 3));
    T->FieldByName("W").SetInteger(65535);
    EXPECT_THROW(T->FieldByName("S").SetInteger(100000), EEngineError);
    EXPECT_THROW(T->FieldByName("D").SetString("not a date"), EDatasetError);
    T->Post();
    T->First();
    EXPECT_EQ(T->FieldByName("I").AsInteger(), -7);
    EXPECT_EQ(T->FieldByName("S").AsInteger(), 12);
    EXPECT_EQ(T->FieldByName("L").AsInteger(), int64_t{1} << 40);
    EXPECT_EQ(T->FieldByName("F").AsFloat(), 2.5);
    EXPECT_EQ(T->FieldByName("F").AsString(), "2.5");
    EXPECT_TRUE(T->FieldByName("B").AsBoolean());
    EXPECT_EQ(T->FieldByName("D").AsDateTime(), 45000.0);
    EXPECT_EQ(T->FieldByName("Ts").AsDateTime(), 45000.25);
    EXPECT_EQ(T->FieldByName("Tm").AsDateTime(), 0.5);
    EXPECT_EQ(T->FieldByName("Txt").AsString(), "abcdefghij");
    EXPECT_EQ(T->FieldByName("M").AsString(), "memo text");
    EXPECT_EQ(T->FieldByName("Bin").AsBlob(), std::string("\0\1\2", 3));
    EXPECT_EQ(T->FieldByName("W").AsInteger(), 65535);
    EXPECT_TRUE(std::holds_alternative<bool>(T->FieldByName("B").Value()));
    EXPECT_THROW(T->FieldByName("I").SetInteger(1), EDatasetError); // browse state
    EXPECT_THROW(T->FieldByName("NoSuchField"), EDatasetError);
    EXPECT_EQ(T->FindField("nosuchfield"), nullptr);
    // Setting null, and a memo emptied.
    T->Edit();
    T->FieldByName("I").Clear();
    T->FieldByName("M").SetString("");
    T->FieldByName("Txt").SetValue(std::monostate{});
    T->Post();
    EXPECT_TRUE(T->FieldByName("I").IsNull());
    EXPECT_EQ(T->FieldByName("I").AsInteger(), 0);
    EXPECT_TRUE(T->FieldByName("M").IsNull());
    EXPECT_TRUE(T->FieldByName("Txt").IsNull());
    T->Close();
    ExpectTableConsistent(*Db, "Types");
}

} // namespace crvnt::test

namespace crvnt::test {

TEST_F(RecordTest, SharedTablesSeeEachOthersChangesAndRefuseStaleEdits) {
    T->Close();
    auto a = OpenTable("Customer", false, "ByName");
    auto b = OpenTable("Customer", false, "ByName");
    AppendCustomer(*a, "Ames", "York");
    EXPECT_EQ(b->RecordCount(), 1);
    b->First();
    EXPECT_EQ(b->FieldByName("Name").AsString(), "Ames");
    AppendCustomer(*b, "Bell", "Leeds");
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"Ames", "Bell"}));

    // A edits Ames; B changes Ames meanwhile: A's post is refused and changes nothing.
    a->First();
    a->Edit();
    a->FieldByName("City").SetString("Hull");
    b->First();
    b->Edit();
    b->FieldByName("City").SetString("Ely");
    b->Post();
    EXPECT_EQ(CodeOf([&] { a->Post(); }), ERR_RECORD_CHANGED);
    a->Cancel();
    a->First();
    EXPECT_EQ(a->FieldByName("City").AsString(), "Ely");
    // A record deleted by B cannot be deleted again through A.
    b->First();
    b->Delete();
    EXPECT_EQ(CodeOf([&] { a->Delete(); }), ERR_RECORD_CHANGED);
    a->First();
    EXPECT_EQ(a->FieldByName("Name").AsString(), "Bell");
    a->Close();
    b->Close();
    ExpectTableConsistent(*Db, "Customer");
}

} // namespace crvnt::test

namespace crvnt::test {

TEST_F(RecordTest, ExplicitRecordIDsAndCountersAtTheLargestInteger) {
    T->Close();
    {
        // The append path of optimize: record IDs given, kept, and the counter raised to them.
        TEngineCursor c(*Db, "Customer", true, false);
        c.Open();
        std::vector<uint8_t> rec = c.NewRecord();
        SetFieldString(c.Fields()[1], rec.data(), "Kept");
        PutLE<int32_t>(rec.data() + RecordIDOffset, 1000);
        c.AppendRecord(rec, {}, true);
        EXPECT_EQ(CurrentRecordID(c), 1000);
        EXPECT_EQ(c.DataFile().Header().LastRecordID, 1000);
        PutLE<int32_t>(rec.data() + RecordIDOffset, 0);
        EXPECT_THROW(c.AppendRecord(rec, {}, true), EEngineError); // never a record ID of 0
        c.Close();
    }
    T->Open();
    AppendCustomer(*T, "Next", "York");
    EXPECT_EQ(T->RecordID(), 1001);
    T->Close();

    TTableDefinition s = CustomerDefinition("Wrap");
    s.LastAutoIncID = INT32_MAX;
    Db->CreateTable(s);
    T = OpenTable("Wrap");
    AppendCustomer(*T, "First", "York");
    EXPECT_EQ(T->FieldByName("CustID").AsInteger(), 1); // the largest integer is followed by 1
    EXPECT_EQ(T->GetLastAutoIncValue(), 1);
}

} // namespace crvnt::test

namespace crvnt::test {

// A value out of a field's range names the field and the table it belongs to.
TEST_F(RecordTest, OutOfRangeValuesNameTheirTable) {
    T->Append();
    struct Case {
        std::function<void()> Set;
        uint16_t Code;
    } cases[] = {
        {[&] { T->FieldByName("CustID").SetInteger(int64_t{1} << 40); }, ERR_MAX_VALUE},
        {[&] { T->FieldByName("CustID").SetFloat(-1e12); }, ERR_MIN_VALUE},
    };
    for (const auto& c : cases) {
        try {
            c.Set();
            ADD_FAILURE() << "no error";
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
            EXPECT_EQ(e.ErrorTableName, "Customer");
            EXPECT_NE(std::string(e.what()).find("'CustID' in the table 'Customer'"), std::string::npos)
                << e.what();
        }
    }
    T->Cancel();
}

} // namespace crvnt::test

// Restructuring: every change rewrites the table with its records, BLOBs, record IDs and counters
// kept and the old files kept as backups; a refused change leaves the table byte for byte as it was;
// a table held elsewhere is refused with 11013. And the probes that read a structure without opening
// the table.
#include "TableHeldElsewhere.h"
#include "TableTestSupport.h"

#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

#include <fstream>

namespace crvnt::test {

namespace {

// One customer as read back through the table component.
struct TCustomerRow {
    int32_t RecordID = 0;
    int64_t CustID = 0;
    std::string Name, City, Notes, Photo;
    double Balance = 0;
    bool operator==(const TCustomerRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TCustomerRow& r) {
    return os << r.RecordID << "/" << r.CustID << "/" << r.Name << "/" << r.City << "/" << r.Balance << "/"
              << r.Notes.size() << "/" << r.Photo.size();
}

class RestructureTest : public TTableTest {
protected:
    // Five customers (one deleted again, so the data file has a free slot), memos and a photo that
    // spans several BLOB blocks.
    void SetUp() override {
        TTableTest::SetUp();
        Db->CreateTable(CustomerDefinition());
        auto t = OpenTable("Customer");
        AppendCustomer(*t, "Adams", "Leeds", 10.5, "first note");
        AppendCustomer(*t, "Brown", "York", 0, std::string(300, 'n'));
        AppendCustomer(*t, "Clark", "", -2.25);
        AppendCustomer(*t, "Doyle", "Hull", 7);
        AppendCustomer(*t, "Evans", "Bath", 1, "last");
        ASSERT_TRUE(t->Locate("Name", {std::string("Clark")}));
        t->Edit();
        t->FieldByName("Photo").SetBlob(Photo);
        t->Post();
        ASSERT_TRUE(t->Locate("Name", {std::string("Evans")}));
        t->Delete(); // the highest auto-increment value and record ID go with it
        t->Close();
    }

    std::vector<TCustomerRow> Rows() {
        auto t = OpenTable("Customer");
        std::vector<TCustomerRow> rows;
        for (t->First(); !t->Eof(); t->Next()) {
            TCustomerRow r;
            r.RecordID = t->RecordID();
            r.CustID = t->FieldByName("CustID").AsInteger();
            r.Name = t->FieldByName("Name").AsString();
            if (TEngineField* f = t->FindField("City")) {
                r.City = f->AsString();
            }
            if (TEngineField* f = t->FindField("Balance")) {
                r.Balance = f->AsFloat();
            }
            if (TEngineField* f = t->FindField("Notes")) {
                r.Notes = f->AsString();
            }
            if (TEngineField* f = t->FindField("Photo")) {
                r.Photo = f->AsBlob();
            }
            rows.push_back(r);
        }
        return rows;
    }

    TEngineDataHeader DataHeader() {
        TEngineCursor c(*Db, "Customer", true, true);
        c.Open();
        TEngineDataHeader h = c.DataFile().Header();
        c.Close();
        return h;
    }

    // The table's three files, to show that a refused change leaves them as they were.
    std::vector<std::string> Files() {
        return {ReadFile(Path("Customer.dat")), ReadFile(Path("Customer.idx")),
                ReadFile(Path("Customer.blb"))};
    }

    std::vector<std::string> FolderContents() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string Photo = std::string(1000, '\x01') + std::string(500, '\xfe');
};

} // namespace

TEST_F(RestructureTest, AddedFieldsTakeTheirDefaultAndEverythingElseIsKept) {
    const std::vector<TCustomerRow> before = Rows();
    const TEngineDataHeader h = DataHeader();
    ASSERT_EQ(before.size(), 4u);

    TFieldDefinition active = Field("Active", dtBoolean);
    active.Default = "TRUE";
    TTableRestructure(*Db, "customer").AddField(active).AddField(Field("Score", dtInteger)).Execute();

    EXPECT_EQ(Rows(), before); // record IDs, auto-increment values, texts, memos and the photo
    const TEngineDataHeader after = DataHeader();
    EXPECT_EQ(after.LastRecordID, h.LastRecordID);
    EXPECT_EQ(after.LastAutoIncID, h.LastAutoIncID);
    EXPECT_EQ(after.RecordCount, 4);
    EXPECT_EQ(after.NextFreeRecord, 0); // the deleted record is not copied
    EXPECT_EQ(after.IndexPageSize, 1024);
    EXPECT_EQ(after.BlobBlockSize, 64);
    {
        auto t = OpenTable("Customer");
        ASSERT_EQ(t->FieldCount(), 8);
        EXPECT_EQ(t->Fields(6).FieldName(), "Active");
        EXPECT_EQ(t->Fields(7).FieldName(), "Score");
        for (t->First(); !t->Eof(); t->Next()) {
            EXPECT_TRUE(t->FieldByName("Active").AsBoolean());
            EXPECT_TRUE(t->FieldByName("Score").IsNull());
        }
        // The counters go on from where they were: the deleted customer's number is not reused.
        AppendCustomer(*t, "Fox", "Ely");
        EXPECT_EQ(t->FieldByName("CustID").AsInteger(), h.LastAutoIncID + 1);
        EXPECT_EQ(t->RecordID(), h.LastRecordID + 1);
        // The indexes are there and work.
        t->SetIndexName("ByName");
        EXPECT_TRUE(t->FindKey({std::string("BROWN")}));
    }
    ExpectTableConsistent(*Db, "Customer");
    // The old files are kept as backups.
    for (const char* backup : {"Customer.dbk", "Customer.ibk", "Customer.bbk"}) {
        EXPECT_TRUE(std::filesystem::exists(Path(backup))) << backup;
    }
    const TTableDefinition spec = ReadTableDefinition(*Db, "Customer");
    EXPECT_EQ(FindKeyField(ReadTableFieldDefinitions(*Db, "Customer"), 7)->Default, "TRUE");
    ASSERT_EQ(spec.Indexes.size(), 2u);
    EXPECT_EQ(spec.Indexes[1].Fields, (std::vector<std::string>{"City", "Name"}));
}

TEST_F(RestructureTest, DroppingFieldsKeepsTheRestAndMovesTheBlobFileAwayWithTheLastBlobField) {
    const std::vector<TCustomerRow> before = Rows();
    // A field an index uses cannot go; dropping the index first in the same rewrite allows it.
    EXPECT_EQ(CodeOf([&] { DropTableField(*Db, "Customer", "City"); }), ERR_INVALID_FIELD);
    EXPECT_EQ(CodeOf([&] { DropTableField(*Db, "Customer", "NoSuchField"); }), ERR_INVALID_FIELD);
    TTableRestructure(*Db, "Customer").DropIndex("bycity").DropField("City").DropField("Notes").Execute();

    std::vector<TCustomerRow> expected = before;
    for (auto& r : expected) {
        r.City.clear();
        r.Notes.clear();
    }
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(ReadTableDefinition(*Db, "Customer").Indexes.size(), 1u);
    ExpectTableConsistent(*Db, "Customer");

    DropTableField(*Db, "Customer", "Photo");
    EXPECT_FALSE(std::filesystem::exists(Path("Customer.blb")));
    EXPECT_TRUE(std::filesystem::exists(Path("Customer.bbk"))); // the last BLOB data kept as a backup
    for (auto& r : expected) {
        r.Photo.clear();
    }
    EXPECT_EQ(Rows(), expected);
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RestructureTest, RedefiningATextFieldWidensValuesAndKeysAndRefusesToCutAny) {
    const std::vector<TCustomerRow> before = Rows();
    RedefineTableField(*Db, "Customer", "City", dtString, stNone, 60);
    EXPECT_EQ(Rows(), before);
    ASSERT_EQ(ReadTableFieldDefinitions(*Db, "Customer")[2].Length, 60);
    const std::string longCity(60, 'W');
    {
        auto t = OpenTable("Customer", true, "ByCity");
        AppendCustomer(*t, "Fox", longCity);
        t->First();
        EXPECT_EQ(t->FieldByName("City").AsString(), ""); // Clark has no city and sorts first
        t->SetRange({longCity}, {longCity});
        EXPECT_EQ(t->RecordCount(), 1);
    }
    ExpectTableConsistent(*Db, "Customer");

    // Narrowing below the longest value would lose text: refused, nothing changed, nothing left over.
    const std::vector<std::string> files = Files();
    const std::vector<std::string> folder = FolderContents();
    EXPECT_EQ(CodeOf([&] { RedefineTableField(*Db, "Customer", "City", dtString, stNone, 10); }),
              ERR_MAX_VALUE);
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(FolderContents(), folder);
    // A BLOB field cannot be redefined.
    EXPECT_EQ(CodeOf([&] { RedefineTableField(*Db, "Customer", "Notes", dtString, stNone, 10); }),
              ERR_INVALID_FIELD);
}

TEST_F(RestructureTest, AddingAndDroppingIndexes) {
    TIndexDefinition byCityName = TIndexDefinition{
        .Name = "CityNameIX", .Fields = {"City", "Name"}, .Unique = true, .CaseInsensitive = true};
    byCityName.Compression = 1;
    AddTableIndex(*Db, "Customer", byCityName);
    TTableDefinition spec = ReadTableDefinition(*Db, "Customer");
    ASSERT_EQ(spec.Indexes.size(), 3u);
    EXPECT_EQ(spec.Indexes[2].Name, "CityNameIX");
    EXPECT_TRUE(spec.Indexes[2].Unique);
    EXPECT_TRUE(spec.Indexes[2].CaseInsensitive);
    EXPECT_EQ(spec.Indexes[2].Compression, 1);
    ExpectTableConsistent(*Db, "Customer");

    // Names in use, unknown names and duplicate keys are refused without a change.
    const std::vector<std::string> files = Files();
    EXPECT_EQ(CodeOf([&] { AddTableIndex(*Db, "Customer", Index("BYNAME", {"City"})); }),
              ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(CodeOf([&] { DropTableIndex(*Db, "Customer", "NoSuchIX"); }), ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(CodeOf([&] { AddTableIndex(*Db, "Customer", Index("X", {"NoSuchField"})); }),
              ERR_INVALID_FIELD);
    {
        auto t = OpenTable("Customer");
        AppendCustomer(*t, "Fox", "york");
    }
    const std::vector<std::string> withFox = Files();
    EXPECT_EQ(CodeOf([&] {
                  AddTableIndex(
                      *Db, "Customer",
                      TIndexDefinition{
                          .Name = "CityIX", .Fields = {"City"}, .Unique = true, .CaseInsensitive = true});
              }),
              ERR_KEY_VIOLATION);
    EXPECT_EQ(Files(), withFox);
    EXPECT_NE(Files(), files);

    // A drop and a re-creation in one rewrite: the index takes its new fields and the last place.
    TTableRestructure(*Db, "Customer")
        .DropIndex("ByName")
        .AddIndex(Index("ByName", {"Balance", "Name"}))
        .Execute();
    spec = ReadTableDefinition(*Db, "Customer");
    ASSERT_EQ(spec.Indexes.size(), 3u);
    EXPECT_EQ(spec.Indexes[0].Name, "ByCity");
    EXPECT_EQ(spec.Indexes[2].Name, "ByName");
    EXPECT_EQ(spec.Indexes[2].Fields, (std::vector<std::string>{"Balance", "Name"}));
    EXPECT_FALSE(spec.Indexes[2].Unique);
    ExpectTableConsistent(*Db, "Customer");
}

TEST_F(RestructureTest, AnEncryptedTableStaysEncryptedWithItsPassword) {
    TTableDefinition spec = CustomerDefinition("Secret");
    spec.Password = "ABC1234";
    Session.AddPassword("ABC1234");
    Db->CreateTable(spec);
    {
        auto t = OpenTable("Secret");
        AppendCustomer(*t, "Adams", "Leeds", 1, "hidden note");
    }
    AddTableField(*Db, "Secret", Field("Extra", dtString, 5));
    ExpectTableConsistent(*Db, "Secret");
    {
        auto t = OpenTable("Secret");
        t->First();
        EXPECT_EQ(t->FieldByName("Notes").AsString(), "hidden note");
    }
    EXPECT_EQ(ReadFile(Path("Secret.dat")).find("Leeds"), std::string::npos);
    Session.RemoveAllPasswords();
    EXPECT_EQ(CodeOf([&] { OpenTable("Secret"); }), ERR_PASSWORD_REQUIRED);
    EXPECT_EQ(CodeOf([&] { ReadTableFieldDefinitions(*Db, "Secret"); }), ERR_PASSWORD_REQUIRED);
}

TEST_F(RestructureTest, ATableHeldElsewhereIsRefusedWith11013AndLeftAlone) {
    const std::vector<std::string> files = Files();
    {
        auto held = OpenTable("Customer", false); // a shared open in this process
        EXPECT_EQ(CodeOf([&] { AddTableField(*Db, "Customer", Field("X", dtInteger)); }), ERR_ACCESS_DENIED);
        // The probes read the definitions all the same.
        EXPECT_EQ(ReadTableFieldDefinitions(*Db, "Customer").size(), 6u);
        EXPECT_EQ(ReadTableVersionText(*Db, "Customer"), "4.00");
    }
    {
        TTableHeldElsewhere other(Dir, "Customer");
        ASSERT_TRUE(other.Holds());
        EXPECT_EQ(CodeOf([&] { DropTableIndex(*Db, "Customer", "ByCity"); }), ERR_ACCESS_DENIED);
        EXPECT_EQ(ReadTableDefinition(*Db, "Customer").Indexes.size(), 2u);
        EXPECT_TRUE(other.Release());
    }
    EXPECT_EQ(Files(), files);
    EXPECT_FALSE(std::filesystem::exists(Path("Customer.dbk")));
}

TEST_F(RestructureTest, ProbesReadTheStoredStructureAndVersion) {
    TTableDefinition spec = ReadTableDefinition(*Db, "CUSTOMER");
    ASSERT_EQ(spec.Fields.size(), 6u);
    EXPECT_EQ(spec.Fields[1].Name, "Name");
    EXPECT_TRUE(spec.Fields[1].Required);
    EXPECT_EQ(spec.Fields[5].Compression, 6);
    EXPECT_EQ(spec.Primary.Fields, std::vector<std::string>{"CustID"});
    ASSERT_EQ(spec.Indexes.size(), 2u);
    EXPECT_EQ(spec.Indexes[0].Name, "ByName");
    EXPECT_TRUE(spec.Indexes[0].CaseInsensitive);
    EXPECT_EQ(spec.IndexPageSize, 1024u);

    // A table whose primary index is the record ID alone, and one whose index file is missing.
    Db->CreateTable({.Name = "Plain", .Fields = {Field("A", dtInteger)}, .Indexes = {Index("AIX", {"A"})}});
    EXPECT_TRUE(ReadTableDefinition(*Db, "Plain").Primary.Fields.empty());
    std::filesystem::remove(Path("Plain.idx"));
    EXPECT_TRUE(ReadTableDefinition(*Db, "Plain").Indexes.empty());

    EXPECT_EQ(ReadTableVersionText(*Db, "Customer"), "4.00");
    {
        std::fstream f(Path("Customer.dat"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f.put(5);
    }
    EXPECT_EQ(ReadTableVersionText(*Db, "Customer"), "3.00");
    EXPECT_EQ(CodeOf([&] { ReadTableDefinition(*Db, "Customer"); }), ERR_WRONG_VERSION);
    EXPECT_EQ(CodeOf([&] { ReadTableVersionText(*Db, "Nothing"); }), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { ReadTableFieldDefinitions(*Db, "Nothing"); }), ERR_FILE_NOT_FOUND);
    std::filesystem::resize_file(Path("Plain.dat"), 100);
    EXPECT_EQ(CodeOf([&] { ReadTableVersionText(*Db, "Plain"); }), ERR_NOT_VALID);

    const std::pair<uint8_t, const char*> versions[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"},
                                                        {4, "2.00"}, {5, "3.00"}, {6, "4.00"}, {7, "7"}};
    for (const auto& [num, text] : versions) {
        EXPECT_EQ(FormatVersionText(num), text);
    }
}

} // namespace crvnt::test

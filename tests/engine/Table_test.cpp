// Table operations: databases and their lock file, opening tables (exclusive and shared, in this
// process and from another one), case-insensitive table files, the replaced index file, creating,
// deleting and renaming tables, and the pattern of the maintenance calls.
#include "TableHeldElsewhere.h"
#include "TableTestSupport.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

#include <filesystem>

namespace crvnt::test {

namespace {

bool Exists(const std::string& p) {
    return std::filesystem::exists(p);
}

} // namespace

using TableOpenTest = TTableTest;

TEST_F(TableOpenTest, DatabaseOpenCreatesTheLockFileAndNeedsItsFolder) {
    Db->Open();
    EXPECT_TRUE(Exists(Path("engine.lck")));
    EXPECT_FALSE(Db->IsReadOnly());
    EXPECT_EQ(Db->Directory(), Dir);
    Db->Close();

    TEngineDatabase& missing = Session.AddDatabase("Missing", Dir + "no/such/folder");
    EXPECT_EQ(missing.Directory(), Dir + "no/such/folder/");
    EXPECT_EQ(CodeOf([&] { missing.Open(); }), ERR_FILE_NOT_FOUND);
    auto t = std::make_unique<TEngineTable>(Session);
    t->DatabaseName = "nosuchdatabase";
    t->TableName = "Customer";
    EXPECT_THROW(t->Open(), EDatasetError);
}

TEST_F(TableOpenTest, MissingTableAndUnsafeNames) {
    EXPECT_EQ(CodeOf([&] { OpenTable("Customer"); }), ERR_FILE_NOT_FOUND);
    for (const std::string bad : {"../Customer", "a/b", "", ".."}) {
        EXPECT_EQ(CodeOf([&] { OpenTable(bad); }), ERR_NOT_VALID) << bad;
        TTableDefinition s = CustomerDefinition(bad);
        EXPECT_EQ(CodeOf([&] { Db->CreateTable(s); }), ERR_NOT_VALID) << bad;
    }
}

TEST_F(TableOpenTest, ExclusiveUseWithinOneProcess) {
    Db->CreateTable(CustomerDefinition());
    {
        auto shared1 = OpenTable("Customer", false);
        auto shared2 = OpenTable("CUSTOMER", false); // two shared opens go together
        EXPECT_EQ(CodeOf([&] { OpenTable("customer", true); }), ERR_ACCESS_DENIED);
    }
    auto exclusive = OpenTable("Customer", true);
    EXPECT_EQ(CodeOf([&] { OpenTable("Customer", false); }), ERR_ACCESS_DENIED);
    EXPECT_EQ(CodeOf([&] { OpenTable("Customer", true); }), ERR_ACCESS_DENIED);
    // Another database object on the same folder is the same table.
    TEngineDatabase& other = Session.AddDatabase("Other", Dir);
    TEngineCursor c(other, "Customer", false, false);
    EXPECT_EQ(CodeOf([&] { c.Open(); }), ERR_ACCESS_DENIED);
    // A failed open leaves nothing behind: once the holder closes, the table opens.
    exclusive->Close();
    c.Open();
    EXPECT_TRUE(c.IsOpen());
    EXPECT_EQ(CodeOf([&] { c.Open(); }), ERR_TABLE_IN_USE);
    c.Close();
    EXPECT_EQ(Db->OpenTableCount(), 0);
}

TEST_F(TableOpenTest, AnotherProcessHoldingTheTableRefusesTheOpenUntilItLetsGo) {
    Db->CreateTable(CustomerDefinition());
    TTableHeldElsewhere other(Dir, "customer");
    ASSERT_TRUE(other.Holds());
    EXPECT_EQ(CodeOf([&] { OpenTable("Customer", true); }), ERR_ACCESS_DENIED);
    EXPECT_EQ(CodeOf([&] { OpenTable("Customer", false); }), ERR_ACCESS_DENIED);
    EXPECT_TRUE(other.Release());
    auto t = OpenTable("Customer", true);
    EXPECT_TRUE(t->Active());
}

TEST_F(TableOpenTest, TableFilesAreFoundWithoutRegardToCase) {
    TTableDefinition spec = CustomerDefinition("supplier");
    Db->CreateTable(spec);
    EXPECT_TRUE(Exists(Path("supplier.dat")));
    EXPECT_TRUE(Exists(Path("supplier.idx")));
    EXPECT_TRUE(Exists(Path("supplier.blb")));
    EXPECT_TRUE(Db->TableExists("Supplier"));
    auto t = OpenTable("SUPPLIER");
    AppendCustomer(*t, "Smith", "Leeds");
    t->Close();
    EXPECT_FALSE(Exists(Path("SUPPLIER.dat")));
    EXPECT_EQ(Db->TableNames(), std::vector<std::string>{"supplier"});
}

TEST_F(TableOpenTest, MissingOrUnreadableIndexFileIsReplacedWithTheDefaultDefinitions) {
    Db->CreateTable(CustomerDefinition());
    {
        auto t = OpenTable("Customer");
        AppendCustomer(*t, "Smith", "Leeds");
    }
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            std::filesystem::remove(Path("Customer.idx"));
        } else {
            std::filesystem::resize_file(Path("Customer.idx"), 100); // too short to be read
        }
        TEngineCursor c(*Db, "Customer", true, false);
        c.Open();
        EXPECT_TRUE(c.IndexFileReplaced());
        TEngineIndexFile& ix = c.IndexFile();
        EXPECT_EQ(ix.IndexCount(), 0);
        const TEngineIndexDefinition& primary = ix.Definition(0);
        EXPECT_TRUE(primary.IndexName.empty());
        EXPECT_TRUE(primary.KeyUnique);
        EXPECT_EQ(primary.KeySize, 5);
        EXPECT_EQ(primary.KeyFieldCount, 1);
        EXPECT_EQ(primary.KeyFields[0], RecordIDFieldNum);
        EXPECT_EQ(primary.KeyCompressionType, 0);
        EXPECT_FALSE(primary.NoKeyStatistics);
        const TEngineIndexDefinition& text = ix.Definition(TextIndexSlot);
        EXPECT_EQ(text.IndexName, "Sys Text");
        EXPECT_EQ(text.KeySize, 68);
        EXPECT_EQ(text.KeyCompressionType, 3);
        EXPECT_TRUE(text.NoKeyStatistics);
        EXPECT_EQ(ix.RootPage(0), 0); // empty: repair rebuilds it from the records
        c.Close();
    }
}

TEST_F(TableOpenTest, ReadOnlyTablesRefuseWrites) {
    Db->CreateTable(CustomerDefinition());
    auto t = std::make_unique<TEngineTable>(Session);
    t->DatabaseName = "TestDB";
    t->TableName = "Customer";
    t->ReadOnly = true;
    t->Open();
    EXPECT_EQ(CodeOf([&] { t->Append(); }), ERR_ACCESS_DENIED);
    EXPECT_EQ(t->State(), TDatasetState::dsBrowse);
}

TEST_F(TableOpenTest, CreateKeepsEveryOptionAndRefusesAnExistingTable) {
    TTableDefinition s = CustomerDefinition();
    s.Fields[1].Default = "Nobody";
    s.Fields[3].Minimum = "-100";
    s.Fields[3].Maximum = "1000000";
    s.Fields[2].CharCase = 2;
    s.Fields[2].Description = "Town";
    s.Description = "Customers of the firm";
    s.UserMajorVersion = 3;
    s.UserMinorVersion = 7;
    s.LastAutoIncID = 41;
    s.TextIndexFields = {"Notes", "Name"};
    Db->CreateTable(s);
    EXPECT_EQ(CodeOf([&] { Db->CreateTable(s); }), ERR_TABLE_EXISTS);

    auto t = OpenTable("Customer");
    const TTableDefinition r = t->Structure();
    ASSERT_EQ(r.Fields.size(), s.Fields.size());
    for (size_t i = 0; i < s.Fields.size(); ++i) {
        EXPECT_EQ(r.Fields[i].Name, s.Fields[i].Name);
        EXPECT_EQ(r.Fields[i].DataType, s.Fields[i].DataType);
        EXPECT_EQ(r.Fields[i].SubType, s.Fields[i].SubType);
        EXPECT_EQ(r.Fields[i].Length, s.Fields[i].Length);
        EXPECT_EQ(r.Fields[i].Required, s.Fields[i].Required);
        EXPECT_EQ(r.Fields[i].Default, s.Fields[i].Default);
        EXPECT_EQ(r.Fields[i].Minimum, s.Fields[i].Minimum);
        EXPECT_EQ(r.Fields[i].Maximum, s.Fields[i].Maximum);
        EXPECT_EQ(r.Fields[i].Compression, s.Fields[i].Compression);
        EXPECT_EQ(r.Fields[i].CharCase, s.Fields[i].CharCase);
        EXPECT_EQ(r.Fields[i].Description, s.Fields[i].Description);
    }
    EXPECT_EQ(r.Primary.Fields, std::vector<std::string>{"CustID"});
    ASSERT_EQ(r.Indexes.size(), 2u);
    EXPECT_EQ(r.Indexes[0].Name, "ByName");
    EXPECT_TRUE(r.Indexes[0].Unique);
    EXPECT_TRUE(r.Indexes[0].CaseInsensitive);
    EXPECT_EQ(r.Indexes[1].Fields, (std::vector<std::string>{"City", "Name"}));
    EXPECT_FALSE(r.Indexes[1].Unique);
    EXPECT_EQ(r.TextIndexFields, (std::vector<std::string>{"Notes", "Name"}));
    EXPECT_EQ(r.Description, s.Description);
    EXPECT_EQ(r.UserMajorVersion, 3);
    EXPECT_EQ(r.UserMinorVersion, 7);
    EXPECT_EQ(r.IndexPageSize, 1024u);
    EXPECT_EQ(r.BlobBlockSize, 64u);
    EXPECT_EQ(t->GetLastAutoIncValue(), 41);

    // Defaults apply to a new record; the first auto-increment value follows LastAutoIncID.
    t->Append();
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Nobody");
    t->FieldByName("City").SetString("york");
    t->Post();
    EXPECT_EQ(t->FieldByName("CustID").AsInteger(), 42);
    EXPECT_EQ(t->FieldByName("City").AsString(), "YORK"); // upper-case field
    t->Close();

    // Overwriting replaces the table; a table without BLOB fields has no BLOB file. The new files
    // are switched in as a rewrite's are, keeping neither the old files nor temporary ones.
    Db->CreateTable({.Name = "Customer", .Fields = {Field("Code", dtString, 10)}}, true);
    EXPECT_FALSE(Exists(Path("Customer.blb")));
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "Customer.dat" || name == "Customer.idx" || name.find('.') == std::string::npos ||
                    name.ends_with(".lck"))
            << name;
    }
    t = OpenTable("Customer");
    EXPECT_EQ(t->FieldCount(), 1);
    EXPECT_EQ(t->RecordCount(), 0);
}

TEST_F(TableOpenTest, CreateRejectsBadDefinitionsWithoutLeavingFiles) {
    struct TCase {
        const char* What;
        std::function<void(TTableDefinition&)> Spoil;
    };
    const TCase cases[] = {
        {"unknown key field",
         [](TTableDefinition& s) { s.Indexes.push_back(Index("Bad", {"NoSuchField"})); }},
        {"duplicate field", [](TTableDefinition& s) { s.Fields.push_back(Field("city", dtString, 5)); }},
        {"BLOB key field", [](TTableDefinition& s) { s.Indexes.push_back(Index("ByNotes", {"Notes"})); }},
        {"record too long",
         [](TTableDefinition& s) {
             s.Fields.push_back(Field("Huge", dtBytes, 65000));
             s.Fields.push_back(Field("Huge2", dtBytes, 65000));
         }},
        // Valid page sizes too small for the full-text slot's keys: no open would take the file.
        {"index pages of 64 bytes", [](TTableDefinition& s) { s.IndexPageSize = 64; }},
        {"index pages of 128 bytes", [](TTableDefinition& s) { s.IndexPageSize = 128; }},
    };
    for (const auto& c : cases) {
        TTableDefinition s = CustomerDefinition();
        c.Spoil(s);
        EXPECT_THROW(Db->CreateTable(s), EEngineError) << c.What;
        EXPECT_FALSE(Db->TableExists("Customer")) << c.What;
        EXPECT_FALSE(Exists(Path("Customer.idx"))) << c.What;
        // The files are made under a temporary name with its journal: none of them stays.
        for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
            EXPECT_EQ(entry.path().filename().string().rfind("~rewrite_", 0), std::string::npos)
                << c.What << ": " << entry.path();
        }
    }
}

TEST_F(TableOpenTest, DeleteAndRenameTables) {
    Db->CreateTable(CustomerDefinition());
    Db->CreateTable(CustomerDefinition("Other"));
    {
        auto t = OpenTable("Customer", false);
        EXPECT_EQ(CodeOf([&] { Db->DeleteTable("customer"); }), ERR_ACCESS_DENIED);
        EXPECT_EQ(CodeOf([&] { Db->RenameTable("Customer", "Client"); }), ERR_ACCESS_DENIED);
    }
    EXPECT_EQ(CodeOf([&] { Db->RenameTable("Customer", "other"); }), ERR_TABLE_EXISTS);
    Db->RenameTable("customer", "Client");
    EXPECT_FALSE(Db->TableExists("Customer"));
    EXPECT_TRUE(Exists(Path("Client.dat")));
    EXPECT_TRUE(Exists(Path("Client.idx")));
    EXPECT_TRUE(Exists(Path("Client.blb")));
    Db->DeleteTable("CLIENT");
    EXPECT_FALSE(Exists(Path("Client.dat")));
    EXPECT_FALSE(Exists(Path("Client.blb")));
    EXPECT_EQ(CodeOf([&] { Db->DeleteTable("Client"); }), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(Db->TableNames(), std::vector<std::string>{"Other"});
}

TEST_F(TableOpenTest, MaintenanceCallsNeedAClosedComponentAndReleaseEverything) {
    Db->CreateTable(CustomerDefinition());
    auto t = OpenTable("Customer");
    try {
        t->VerifyTable();
        FAIL() << "VerifyTable on an open table";
    } catch (const EDatasetError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
    }
    EXPECT_THROW(t->RepairTable(false), EDatasetError);
    EXPECT_THROW(t->OptimizeTable("", false), EDatasetError);
    EXPECT_TRUE(t->Active());
    t->Close();
    // Without handlers the operation runs silently and still answers; afterwards the database
    // reference and the table are released.
    EXPECT_TRUE(t->VerifyTable());
    EXPECT_EQ(Db->OpenTableCount(), 0);
    // Another component of the session holding the table open makes the operation fail with 11013,
    // and the events are disconnected again.
    auto holder = OpenTable("Customer", false);
    std::vector<std::string> log;
    t->OnRepairLog = [&](TEngineTable&, const std::string& text) { log.push_back(text); };
    EXPECT_EQ(CodeOf([&] { t->RepairTable(false); }), ERR_ACCESS_DENIED);
    holder->Close();
    EXPECT_EQ(Db->OpenTableCount(), 0);
    log.clear();
    EXPECT_TRUE(t->RepairTable(false));
    EXPECT_FALSE(log.empty()); // the start and completion lines
    t->Open();
    EXPECT_TRUE(t->Active());
}

} // namespace crvnt::test

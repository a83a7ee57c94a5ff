// Records a repair removes are kept: the rebuild's duplicate on a unique index is written as one JSON
// line of the table utility's record form, with its BLOBs, and `table load` puts it back.

#include "app/core/RecordJson.h"
#include "app/core/RemovedRecords.h"
#include "tests/app/TableCommandFixture.h"
#include "tests/engine/TableTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace crvnt {
namespace {

using test::AppendCustomer;
using test::CustomerDefinition;

class RemovedRecordsTest : public test::TTableCommandTest {
protected:
    TEngineSession Session{TTableEngine::Instance()};
    TEngineDatabase& Db = Session.AddDatabase("TestDB", Dir + "/");
    const std::string Photo = std::string("\x89PNG\r\n\x1A\n\0\x01", 10) + std::string(150, '\x7F');

    std::unique_ptr<TEngineTable> Table() {
        auto t = std::make_unique<TEngineTable>(Session);
        t->DatabaseName = "TestDB";
        t->TableName = "Customer";
        return t;
    }

    // Ames and Bell, then Bell renamed to "AMES" behind the index's back: ByName is unique without
    // regard to case, so the rebuild of a repair removes Bell's record (the later one).
    void MakeDuplicate() {
        Db.CreateTable(CustomerDefinition(), false);
        auto t = Table();
        t->Open();
        AppendCustomer(*t, "Ames", "Leeds", 10.5, "first");
        AppendCustomer(*t, "Bell", "York", 20.25, "Gr\xFCn notes");
        t->Last();
        t->Edit();
        t->FieldByName("Photo").SetBlob(Photo);
        t->Post();
        t->Close();
        TEngineCursor c(Db, "Customer", true, false);
        c.Open(TCursorOpenMode::Repairing);
        std::vector<uint8_t> rec(c.DataFile().RecordLength());
        c.DataFile().GetRecord(2, rec.data());
        SetFieldString(c.Fields()[1], rec.data(), "AMES");
        c.DataFile().PutRecord(2, rec.data());
        c.Close();
    }

    static std::vector<nlohmann::json> ReadLines(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

TEST_F(RemovedRecordsTest, ADuplicateRemovedByTheRebuildComesBackWithTableLoad) {
    MakeDuplicate();
    TRemovedRecordsFile file(Dir + "/Repair Backups", "Jobs", "Customer", "20240505 101010");
    EXPECT_EQ(file.Path(), Dir + "/Repair Backups/Jobs Customer removed 20240505 101010.jsonl");
    std::vector<std::string> messages;
    {
        auto t = Table();
        t->OnRepairLog = [&](TEngineTable&, const std::string& m) { messages.push_back(m); };
        t->OnRepairRecordRemoved = [&](TEngineTable&, const TRemovedRecord& r) { file.Write(r); };
        t->RepairTable(true);
    }
    ASSERT_EQ(file.Count(), 1);
    bool deletedLine = false;
    for (const std::string& m : messages)
        deletedLine = deletedLine || m.find("error fixed but physical record deleted") != std::string::npos;
    EXPECT_TRUE(deletedLine);

    std::vector<nlohmann::json> lines = ReadLines(file.Path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["RecordID"], 2);
    EXPECT_EQ(lines[0]["Name"], "AMES");
    EXPECT_EQ(lines[0]["City"], "York");
    EXPECT_EQ(lines[0]["Balance"], 20.25);
    EXPECT_EQ(lines[0]["Notes"], "Gr\xC3\xBCn notes");
    std::string photo;
    ASSERT_TRUE(Base64Decode(lines[0]["Photo"].get<std::string>(), photo));
    EXPECT_EQ(photo, Photo);

    // Loading it while "Ames" still holds the name is refused; once that is resolved it goes in.
    EXPECT_EQ(Run({"table", "load", Dir, "Customer", file.Path()}), 8);
    {
        auto t = Table();
        t->Open();
        ASSERT_TRUE(t->Locate("Name", {std::string("Ames")}));
        t->Edit();
        t->FieldByName("Name").SetString("Ames Senior");
        t->Post();
        t->Close();
    }
    ASSERT_EQ(Run({"table", "load", Dir, "Customer", file.Path()}), 0) << Err.str();
    auto t = Table();
    t->Open();
    ASSERT_TRUE(t->Locate("Name", {std::string("AMES")}));
    EXPECT_EQ(t->FieldByName("City").AsString(), "York");
    EXPECT_EQ(t->FieldByName("Notes").AsString(), "Gr\xFCn notes");
    EXPECT_EQ(t->FieldByName("Photo").AsBlob(), Photo);
    EXPECT_EQ(t->RecordCount(), 2);
}

TEST_F(RemovedRecordsTest, ARecordThatCannotBeSavedIsKeptAndTheRepairFails) {
    MakeDuplicate();
    Write("Repair Backups", "a file where the folder should be");
    TRemovedRecordsFile file(Dir + "/Repair Backups", "Jobs", "Customer", "20240505 101010");
    auto t = Table();
    t->OnRepairRecordRemoved = [&](TEngineTable&, const TRemovedRecord& r) { file.Write(r); };
    try {
        t->RepairTable(true);
        FAIL() << "the repair went on without the copy";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to save removed record 2 of table <Customer>"),
                  std::string::npos)
            << e.what();
    }
    // Both records are still there.
    TEngineCursor c(Db, "Customer", true, true);
    c.Open(TCursorOpenMode::Repairing);
    EXPECT_EQ(c.DataFile().Header().RecordCount, 2);
}

} // namespace
} // namespace crvnt

// The table utility's maintenance verbs: verify, repair (forced rebuild, recovered records) and
// optimize on a real table, with the engine's log on standard output, progress on standard error and
// the exit codes 0 clean, 1 repaired, 4 errors remain, 8 engine error, 16 usage.
#include "app/cli/TableCommand.h"
#include "tests/app/TableCommandFixture.h"

#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace crvnt {
namespace {

const char* ItemsDefinition = R"({
  "name": "Items",
  "fields": [
    {"name": "ItemID", "type": "AUTOINC"},
    {"name": "Code", "type": "VARCHAR", "length": 12},
    {"name": "Notes", "type": "MEMO"}
  ],
  "primary": {"fields": ["ItemID"]},
  "indexes": [{"name": "ByCode", "fields": ["Code"], "unique": true}]
})";

class TableMaintenanceTest : public test::TTableCommandTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Run({"table", "create", Dir, Write("items.json", ItemsDefinition)}), 0) << Err.str();
        ASSERT_EQ(Run({"table", "load", Dir, "Items",
                       Write("items.jsonl", "{\"Code\":\"C3\",\"Notes\":\"third\"}\n{\"Code\":\"A1\"}\n"
                                            "{\"Code\":\"B2\",\"Notes\":\"second\"}\n")}),
                  0)
            << Err.str();
    }
    // Standard output without the start and completion lines.
    std::vector<std::string> Messages() const {
        std::istringstream in(Out.str());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines.size() < 2 ? std::vector<std::string>{}
                                : std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    }
    void Damage(const std::string& file, uint64_t offset, int32_t value) {
        test::PatchValue<int32_t>(Folder / file, offset, value);
    }
};

TEST_F(TableMaintenanceTest, VerifyAndRepairExitCodesAndLog) {
    ASSERT_EQ(Run({"table", "verify", Dir, "items"}), 0) << Err.str();
    EXPECT_EQ(Out.str().rfind("Verification of table items started at ", 0), 0u) << Out.str();
    EXPECT_NE(Out.str().find("Verification of table items completed at "), std::string::npos);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Err.str().empty()); // no progress unless asked for (standard error is no terminal here)

    Damage("Items.dat", 41, 7); // record count
    EXPECT_EQ(Run({"table", "verify", Dir, "Items"}), 4);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid total record count of 7"});
    EXPECT_EQ(Run({"table", "repair", Dir, "Items", "--progress"}), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid total record count of 7, error fixed"});
    EXPECT_NE(Err.str().find("Repairing headers: 0%\nRepairing headers: 100%\n"), std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("Repairing record, index, and BLOB data: 100%"), std::string::npos);
    EXPECT_EQ(Run({"table", "repair", Dir, "Items", "--force-index-rebuild", "--progress"}), 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_NE(Err.str().find("Rebuilding indexes: 100%"), std::string::npos);
    EXPECT_EQ(Run({"table", "verify", Dir, "Items"}), 0);
}

TEST_F(TableMaintenanceTest, ErrorsThatRemainAfterRepair) {
    Damage("Items.dat", 512 + 768 + 164, 0); // the type of field 2 (and the next bytes: sub-type, length)
    EXPECT_EQ(Run({"table", "repair", Dir, "Items"}), 4);
    EXPECT_EQ(Messages().front(),
              "Invalid field data type (Unknown) for field Code in table header, error cannot be fixed");
    EXPECT_EQ(Run({"table", "verify", Dir, "Items"}), 4);
}

TEST_F(TableMaintenanceTest, RecoveringDeletedRecords) {
    {
        TEngineSession session(TTableEngine::Instance());
        session.AddDatabase("D", Dir);
        TEngineTable t(session);
        t.DatabaseName = "D";
        t.TableName = "Items";
        t.Exclusive = true;
        t.Open();
        ASSERT_TRUE(t.FindKey({int64_t{2}}));
        t.Delete();
        t.Close();
    }
    EXPECT_EQ(Run({"table", "repair", Dir, "Items", "--recover-deleted"}), 1) << Err.str();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
    ASSERT_EQ(Run({"table", "dump", Dir, "Items"}), 0);
    EXPECT_NE(Out.str().find("\"A1\""), std::string::npos);
}

TEST_F(TableMaintenanceTest, OptimizeAndUsage) {
    ASSERT_EQ(Run({"table", "optimize", Dir, "Items", "--index", "bycode", "--progress"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), "Optimized table Items\n");
    EXPECT_NE(Err.str().find("Optimizing: 100%"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Dir + "/Items.dbk"));
    ASSERT_EQ(Run({"table", "dump", Dir, "Items"}), 0);
    for (const char* code : {"\"A1\"", "\"B2\"", "\"C3\""}) {
        EXPECT_NE(Out.str().find(code), std::string::npos) << code;
    }
    EXPECT_EQ(Run({"table", "verify", Dir, "Items"}), 0);
    ASSERT_EQ(Run({"table", "optimize", Dir, "Items", "--no-backup"}), 0);
    EXPECT_TRUE(std::filesystem::exists(Dir + "/Items.dbk")); // the first run's backups stay

    EXPECT_EQ(Run({"table", "optimize", Dir, "Items", "--index", "NoSuch"}), 8);
    EXPECT_NE(Err.str().find("Engine Error # 10022"), std::string::npos);
    EXPECT_EQ(Run({"table", "verify", Dir, "NoSuchTable"}), 8);
    EXPECT_NE(Err.str().find("11010"), std::string::npos);
    EXPECT_EQ(Run({"table", "repair", Dir, "Items", "--bogus"}), 16);
    EXPECT_EQ(Run({"table", "verify", Dir}), 16);
}

// Repair and optimize first clear up after a rewrite of the folder that was cut off, as a check run
// does, and say so before the table's log; verify leaves such files alone.
TEST_F(TableMaintenanceTest, RepairAndOptimizeClearUpAnInterruptedRewriteFirst) {
    const std::string journal = "~rewrite_9_9_Items.rewrite";
    const std::string half = "~rewrite_9_9_Items.dat";
    for (const char* verb : {"repair", "optimize"}) {
        SCOPED_TRACE(verb);
        Write(journal, "crvnt table rewrite 1\n");
        Write(half, "half");
        ASSERT_EQ(Run({"table", "verify", Dir, "Items"}), 0) << Err.str();
        EXPECT_TRUE(std::filesystem::exists(Dir + "/" + journal));

        ASSERT_EQ(Run({"table", verb, Dir, "Items"}), 0) << Err.str();
        EXPECT_EQ(Out.str().substr(0, Out.str().find('\n')),
                  "Leftover files of an interrupted rewrite of table <Items> removed: " + half + ", " +
                      journal);
        EXPECT_FALSE(std::filesystem::exists(Dir + "/" + journal));
        EXPECT_FALSE(std::filesystem::exists(Dir + "/" + half));
        ASSERT_EQ(Run({"table", verb, Dir, "Items"}), 0);
        EXPECT_EQ(Out.str().find("interrupted"), std::string::npos) << Out.str();
    }
}

} // namespace
} // namespace crvnt

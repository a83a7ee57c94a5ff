// The command line's table utility: create from a JSON definition, info, load and dump round trips
// (UTF-8 text, binary BLOBs in base64), and the exit codes of its errors.
#include "app/cli/TableCommand.h"
#include "app/cli/TableDefinitionIO.h"
#include "tests/app/TableCommandFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace crvnt {
namespace {

using TableCommandTest = test::TTableCommandTest;

const char* PartsDefinition = R"({
  "name": "Parts",
  "description": "Parts list",
  "userMajorVersion": 2,
  "fields": [
    {"name": "PartID", "type": "AUTOINC"},
    {"name": "Code", "type": "VARCHAR", "length": 12, "required": true},
    {"name": "Price", "type": "MONEY", "minimum": "0"},
    {"name": "Cost", "type": "DECIMAL", "decimals": 2},
    {"name": "Added", "type": "DATE"},
    {"name": "InStock", "type": "BOOLEAN", "default": "TRUE"},
    {"name": "Notes", "type": "MEMO"},
    {"name": "Drawing", "type": "BLOB", "compression": 9}
  ],
  "primary": {"fields": ["PartID"]},
  "indexes": [{"name": "ByCode", "fields": ["Code"], "unique": true, "caseInsensitive": true}],
  "textIndexFields": ["Notes"]
})";

TEST_F(TableCommandTest, CreateInfoLoadAndDumpRoundTrip) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("parts.json", PartsDefinition)}), 0) << Err.str();
    EXPECT_EQ(Run({"table", "create", Dir, Write("parts.json", PartsDefinition)}), 8); // exists
    EXPECT_NE(Err.str().find("13060"), std::string::npos);

    ASSERT_EQ(Run({"table", "info", Dir, "PARTS"}), 0) << Err.str();
    const auto info = nlohmann::json::parse(Out.str());
    EXPECT_EQ(info["description"], "Parts list");
    EXPECT_EQ(info["userMajorVersion"], 2);
    EXPECT_EQ(info["recordCount"], 0);
    ASSERT_EQ(info["fields"].size(), 8u);
    EXPECT_EQ(info["fields"][1]["type"], "VARCHAR");
    EXPECT_EQ(info["fields"][1]["length"], 12);
    EXPECT_EQ(info["fields"][1]["required"], true);
    EXPECT_EQ(info["fields"][3]["decimals"], 2);
    EXPECT_EQ(info["fields"][7]["compression"], 9);
    EXPECT_EQ(info["indexes"][0]["name"], "ByCode");
    EXPECT_EQ(info["indexes"][0]["caseInsensitive"], true);
    EXPECT_EQ(info["textIndexFields"][0], "Notes");
    // The definition read back creates the same table again.
    const TTableDefinition again = TableDefinitionFromJson(info);
    EXPECT_EQ(again.Fields.size(), 8u);
    EXPECT_EQ(again.Indexes.size(), 1u);

    const std::string binary("\x00\xff\x10 drawing \x80", 13);
    nlohmann::json rec1 = {{"Code", "A-1"},
                           {"Price", 12.5},
                           {"Cost", "7.25"},
                           {"Added", "2024-02-29"},
                           {"Notes", "Gr\u00fcn & blau"},
                           {"Drawing", Base64Encode(binary)}};
    nlohmann::json rec2 = {{"code", "B-2"}, {"Price", nullptr}, {"InStock", false}};
    const std::string lines = rec1.dump() + "\n\n" + rec2.dump() + "\n";
    ASSERT_EQ(Run({"table", "load", Dir, "Parts", Write("parts.jsonl", lines)}), 0) << Err.str();
    EXPECT_NE(Out.str().find("Loaded 2 records"), std::string::npos);

    ASSERT_EQ(Run({"table", "dump", Dir, "Parts", "--index", "bycode"}), 0) << Err.str();
    std::istringstream dump(Out.str());
    std::string line;
    std::vector<nlohmann::json> rows;
    while (std::getline(dump, line)) {
        rows.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["RecordID"], 1);
    EXPECT_EQ(rows[0]["PartID"], 1);
    EXPECT_EQ(rows[0]["Code"], "A-1");
    EXPECT_EQ(rows[0]["Price"], 12.5);
    EXPECT_EQ(rows[0]["Cost"], "7.25");
    EXPECT_EQ(rows[0]["Added"], "2024-02-29");
    EXPECT_EQ(rows[0]["InStock"], true); // the default
    EXPECT_EQ(rows[0]["Notes"], "Gr\u00fcn & blau");
    std::string decoded;
    ASSERT_TRUE(Base64Decode(rows[0]["Drawing"].get<std::string>(), decoded));
    EXPECT_EQ(decoded, binary);
    EXPECT_EQ(rows[1]["Code"], "B-2");
    EXPECT_TRUE(rows[1]["Price"].is_null());
    EXPECT_EQ(rows[1]["InStock"], false);
    EXPECT_TRUE(rows[1]["Notes"].is_null());
}

// Standard input is read twice like a file (the check of its texts, then the load): kept in a
// temporary file in between, and a refused text still leaves the table unchanged.
TEST_F(TableCommandTest, LoadFromStandardInput) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("parts.json", PartsDefinition)}), 0) << Err.str();
    auto loadFromInput = [&](const std::string& text) {
        std::istringstream input(text);
        std::streambuf* const saved = std::cin.rdbuf(input.rdbuf());
        const int code = Run({"table", "load", Dir, "Parts", "-"});
        std::cin.rdbuf(saved);
        return code;
    };
    EXPECT_EQ(loadFromInput("{\"Code\":\"A\"}\n{\"Code\":\"B\"}\n{\"Code\":\"\u03a9\"}\n"), 8);
    EXPECT_NE(Err.str().find("No records were loaded"), std::string::npos) << Err.str();
    ASSERT_EQ(loadFromInput("{\"Code\":\"A\"}\n{\"Code\":\"B\"}\n"), 0) << Err.str();
    EXPECT_NE(Out.str().find("Loaded 2 records"), std::string::npos) << Out.str();
    ASSERT_EQ(Run({"table", "dump", Dir, "Parts"}), 0) << Err.str();
    EXPECT_NE(Out.str().find("\"Code\":\"B\""), std::string::npos) << Out.str();
    EXPECT_EQ(Out.str().find("\"Code\":\"A\"", Out.str().find("\"Code\":\"A\"") + 1), std::string::npos);
}

TEST_F(TableCommandTest, ErrorsAndExitCodes) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("parts.json", PartsDefinition)}), 0) << Err.str();
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        const char* Says;
    };
    const TCase cases[] = {
        {{"table"}, 16, ""},
        {{"table", "info", Dir}, 16, "table"},
        {{"table", "frobnicate", Dir, "Parts"}, 16, ""},
        {{"table", "info", Dir, "NoSuchTable"}, 8, "11010"},
        {{"table", "info", Dir + "/missing", "Parts"}, 8, "/missing> does not exist."}, // the folder, named
        {{"table", "create", Dir, Write("bad.json", "{ not json")}, 8, "not valid JSON"},
        {{"table", "create", Dir,
          Write("bad2.json", R"({"name":"X","fields":[{"name":"A","type":"COLOUR"}]})")},
         8,
         "unknown \"type\""},
        {{"table", "load", Dir, "Parts", Write("dup.jsonl", "{\"Code\":\"X\"}\n{\"Code\":\"x\"}\n")},
         8,
         "Line 2: Engine Error # 9729"},
        {{"table", "load", Dir, "Parts", Write("req.jsonl", "{\"Price\":1}\n")}, 8, "9732"},
        {{"table", "load", Dir, "Parts", Write("unk.jsonl", "{\"Colour\":1}\n")}, 8, "unknown field"},
        {{"table", "load", Dir, "Parts", Write("b64.jsonl", "{\"Code\":\"Y\",\"Drawing\":\"***\"}\n")},
         8,
         "base64"},
        {{"table", "info", Dir, "Parts", "--password-env", "CRVNT_TEST_UNSET_VARIABLE"}, 16, "is not set"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.Args), c.Exit) << c.Args.back() << ": " << Err.str();
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    }
    // The load that failed on line 2 kept line 1.
    ASSERT_EQ(Run({"table", "info", Dir, "Parts"}), 0);
    EXPECT_EQ(nlohmann::json::parse(Out.str())["recordCount"], 1);
}

TEST_F(TableCommandTest, EncryptedTablesNeedTheirPasswordFromTheEnvironment) {
    std::string def = PartsDefinition;
    def.replace(def.find("\"name\": \"Parts\""), 15, "\"name\": \"Secret\", \"encrypted\": true");
    EXPECT_EQ(Run({"table", "create", Dir, Write("s.json", def)}), 16);
    ::setenv("CRVNT_TEST_TABLE_PASSWORD", "SESAME1", 1);
    ASSERT_EQ(
        Run({"table", "create", Dir, Write("s.json", def), "--password-env", "CRVNT_TEST_TABLE_PASSWORD"}), 0)
        << Err.str();
    EXPECT_EQ(Run({"table", "info", Dir, "Secret"}), 8);
    EXPECT_NE(Err.str().find("10498"), std::string::npos);
    ASSERT_EQ(Run({"table", "info", Dir, "Secret", "--password-env", "CRVNT_TEST_TABLE_PASSWORD"}), 0)
        << Err.str();
    EXPECT_EQ(nlohmann::json::parse(Out.str())["encrypted"], true);
    EXPECT_EQ(Out.str().find("SESAME1"), std::string::npos);
    ::unsetenv("CRVNT_TEST_TABLE_PASSWORD");

    // A password variable that is set but empty is called empty, not "not set".
    test::TScopedEnv empty("CRVNT_TEST_TABLE_PASSWORD", "");
    EXPECT_EQ(Run({"table", "info", Dir, "Secret", "--password-env", "CRVNT_TEST_TABLE_PASSWORD"}), 16);
    EXPECT_EQ(Err.str(),
              "The environment variable CRVNT_TEST_TABLE_PASSWORD named by --password-env is empty\n");
    test::TScopedEnv jobs("CRVNT_JOBS_DB_PASSWORD", "");
    test::TScopedEnv library("CRVNT_LIBRARY_DB_PASSWORD", std::nullopt);
    EXPECT_EQ(Run({"table", "info", Dir, "Secret"}), 8);
    EXPECT_EQ(Err.str(),
              "Engine Error # 10498 Insufficient rights to the table 'Secret', a password is required\n"
              "The environment variable CRVNT_JOBS_DB_PASSWORD is empty.\n");
}

TEST(Base64Test, RoundTripsAndRejectsMalformedText) {
    for (const std::string& s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                 std::string("\0\xff\x7f\x80", 4)}) {
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64Encode(s), back));
        EXPECT_EQ(back, s);
    }
    EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
    std::string out;
    // Padding may be left out.
    for (const auto& [text, bytes] :
         {std::pair{"Zm9", "fo"}, std::pair{"Zm9vYg", "foob"}, std::pair{"Zg", "f"}}) {
        ASSERT_TRUE(Base64Decode(text, out)) << text;
        EXPECT_EQ(out, bytes);
    }
    for (const char* bad : {"Z", "Zm9vY", "Zm=v", "Z===", "Zm9v!A==", "=AAA", "Zm9=v"}) {
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
    }
}

} // namespace
} // namespace crvnt

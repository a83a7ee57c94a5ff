// The table utility says all a table holds: info -> create gives identical header, field and index
// definitions, dump -> load identical records, for wide text of every script, hidden fields and
// full-text parameters of the table's own; and load refuses what a narrow field cannot hold.
#include "app/cli/TableDefinitionIO.h"
#include "tests/app/TableCommandFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace crvnt {
namespace {

using TableRoundTripTest = test::TTableCommandTest;

const char* MixedDefinition = R"({
  "name": "Mixed",
  "description": "Gr\u00fc\u00dfe",
  "fields": [
    {"name": "ID", "type": "AUTOINC"},
    {"name": "Narrow", "type": "VARCHAR", "length": 6},
    {"name": "Wide", "type": "WIDECHAR", "length": 6},
    {"name": "Upper", "type": "WIDECHAR", "length": 4, "charCase": "upper"},
    {"name": "WideNotes", "type": "WIDEMEMO"},
    {"name": "Notes", "type": "MEMO"},
    {"name": "Secret", "type": "INTEGER", "hidden": true}
  ],
  "primary": {"fields": ["ID"]},
  "indexes": [
    {"name": "ByWide", "fields": ["Wide"], "caseInsensitive": true},
    {"name": "ByNarrow", "fields": ["Narrow", "Wide"], "descending": [true, false], "compression": 3}
  ],
  "textIndexFields": ["Notes"]
})";

// Latin, Greek, Cyrillic, CJK, combining marks, emoji (surrogate pairs); the maximum length in UTF-16
// units (6), empty and null values.
const char* MixedRecords[] = {
    R"({"Narrow": "Gr\u00fcn\u20ac!", "Wide": "\u03a9\u03bc\u03ad\u03b3\u03b1!", "Upper": "\u03c9\u0436e\u0301",
        "WideNotes": "\u6f22\u5b57 \ud83d\ude00 \u0416\u0443\u043a", "Notes": "caf\u00e9 au lait", "Secret": 7})",
    R"({"Narrow": "abcdef", "Wide": "ab\ud83d\ude00\ud83c\udf89", "Upper": "x\ud83d\ude00y", "WideNotes": "",
        "Notes": "", "Secret": null})",
    R"({"Narrow": "", "Wide": "", "Upper": null, "WideNotes": null, "Notes": null})",
    R"({"Narrow": "z", "Wide": "\u0416\u0416\u0416\u0416\u0416\u0416", "Upper": "e\u0301\u0300\u0327",
        "WideNotes": "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627", "Secret": -1})",
};

std::string FileBytes(const std::string& path) {
    return test::ReadFile(path);
}

// The data file's header without its write counter and time, and its field definitions; the index
// file's 32 definition slots.
struct TStoredDefinition {
    std::string DataHeader;
    std::string FieldDefinitions;
    std::string IndexDefinitions;
};

TStoredDefinition StoredDefinition(const std::string& dir, const std::string& table) {
    const std::string data = FileBytes(dir + "/" + table + ".dat");
    const std::string index = FileBytes(dir + "/" + table + ".idx");
    TStoredDefinition d;
    const size_t fieldCount = static_cast<uint8_t>(data[47]) | (static_cast<uint8_t>(data[48]) << 8);
    d.DataHeader = data.substr(4, 59) + data.substr(71, 512 - 71); // UpdateStamp, LastUpdated aside
    d.FieldDefinitions = data.substr(512, 768 * fieldCount);
    d.IndexDefinitions = index.substr(512, 32 * 768);
    return d;
}

class TRoundTrip : public TableRoundTripTest {
protected:
    std::string CopyDir = Folder.Path() + "/copy";

    // info of the table in Dir -> create in CopyDir; dump -> load; returns the dump of the original.
    std::string CopyTable(const std::string& table) {
        std::filesystem::create_directories(CopyDir);
        EXPECT_EQ(Run({"table", "info", Dir, table}), 0) << Err.str();
        const std::string info = Out.str();
        EXPECT_EQ(Run({"table", "create", CopyDir, Write("info.json", info)}), 0) << Err.str();
        EXPECT_EQ(Run({"table", "dump", Dir, table}), 0) << Err.str();
        const std::string dump = Out.str();
        EXPECT_EQ(Run({"table", "load", CopyDir, table, Write("dump.jsonl", dump)}), 0) << Err.str();
        EXPECT_EQ(Run({"table", "info", CopyDir, table}), 0) << Err.str();
        EXPECT_EQ(Out.str(), info) << "the copy's info";
        EXPECT_EQ(Run({"table", "dump", CopyDir, table}), 0) << Err.str();
        EXPECT_EQ(Out.str(), dump) << "the copy's records";
        return dump;
    }
    void ExpectSameStoredDefinition(const std::string& table) {
        const TStoredDefinition a = StoredDefinition(Dir, table);
        const TStoredDefinition b = StoredDefinition(CopyDir, table);
        EXPECT_EQ(a.DataHeader, b.DataHeader);
        EXPECT_EQ(a.FieldDefinitions, b.FieldDefinitions);
        EXPECT_EQ(a.IndexDefinitions, b.IndexDefinitions);
    }
    void ExpectVerifyClean(const std::string& dir, const std::string& table) {
        EXPECT_EQ(Run({"table", "verify", dir, table}), 0) << Out.str() << Err.str();
    }
};

TEST_F(TRoundTrip, WideTextOfEveryScriptAndHiddenFieldsSurviveInfoCreateDumpLoad) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("mixed.json", MixedDefinition)}), 0) << Err.str();
    std::string lines;
    for (const char* r : MixedRecords) {
        lines += nlohmann::json::parse(r).dump() + "\n";
    }
    ASSERT_EQ(Run({"table", "load", Dir, "Mixed", Write("mixed.jsonl", lines)}), 0) << Err.str();
    ExpectVerifyClean(Dir, "Mixed");

    const std::string dump = CopyTable("Mixed");
    ExpectSameStoredDefinition("Mixed");
    ExpectVerifyClean(CopyDir, "Mixed");

    ASSERT_EQ(Run({"table", "info", Dir, "Mixed"}), 0);
    const auto info = nlohmann::json::parse(Out.str());
    EXPECT_EQ(info["fields"][6]["hidden"], true);
    EXPECT_FALSE(info["fields"][5].contains("hidden"));
    EXPECT_FALSE(info.contains("textIndexParameters")) << "the defaults are not stored";

    std::vector<nlohmann::json> rows;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        rows.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(rows.size(), 4u);
    const auto given = nlohmann::json::parse(MixedRecords[0]);
    for (const char* name : {"Narrow", "Wide", "WideNotes", "Notes", "Secret"}) {
        EXPECT_EQ(rows[0][name], given[name]) << name;
    }
    EXPECT_EQ(rows[0]["Upper"], "\u03a9\u0416E\u0301") << "upper case beyond Latin-1, the mark kept";
    EXPECT_EQ(rows[1]["Wide"], "ab\U0001F600\U0001F389") << "two pairs fill six units";
    EXPECT_EQ(rows[1]["Upper"], "X\U0001F600Y");
    EXPECT_EQ(rows[1]["WideNotes"], rows[1]["Notes"]) << "an empty wide memo reads as an empty memo does";
    EXPECT_TRUE(rows[1]["Secret"].is_null());
    EXPECT_TRUE(rows[2]["Upper"].is_null());
    EXPECT_EQ(rows[2]["Wide"], "");
    EXPECT_EQ(rows[3]["Wide"], "\u0416\u0416\u0416\u0416\u0416\u0416");
    EXPECT_EQ(rows[3]["WideNotes"], nlohmann::json::parse(MixedRecords[3])["WideNotes"]) << "right to left";
}

TEST_F(TRoundTrip, LongerWideValuesAreCutWithoutSplittingAPair) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("mixed.json", MixedDefinition)}), 0) << Err.str();
    const std::string line = nlohmann::json{{"Wide", "abcde\U0001F600"}, {"Upper", "abc\U0001F600"}}.dump();
    ASSERT_EQ(Run({"table", "load", Dir, "Mixed", Write("cut.jsonl", line + "\n")}), 0) << Err.str();
    ASSERT_EQ(Run({"table", "dump", Dir, "Mixed"}), 0);
    const auto row = nlohmann::json::parse(Out.str());
    EXPECT_EQ(row["Wide"], "abcde");
    EXPECT_EQ(row["Upper"], "ABC");
    ExpectVerifyClean(Dir, "Mixed");
}

TEST_F(TRoundTrip, UnpairedSurrogatesAreWrittenAsStoredBytesAndLoadedBack) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("mixed.json", MixedDefinition)}), 0) << Err.str();
    // "a", a lone high surrogate, "b"; a wide memo of an odd number of bytes.
    const std::string wide = Base64Encode(std::string("a\0\x00\xD8"
                                                      "b\0",
                                                      6));
    const std::string memo = Base64Encode(std::string("\x3D\xD8x", 3));
    const std::string line =
        nlohmann::json{{"Wide", {{"utf16le", wide}}}, {"WideNotes", {{"utf16le", memo}}}}.dump();
    ASSERT_EQ(Run({"table", "load", Dir, "Mixed", Write("lone.jsonl", line + "\n")}), 0) << Err.str();
    ASSERT_EQ(Run({"table", "dump", Dir, "Mixed"}), 0) << Err.str();
    const auto row = nlohmann::json::parse(Out.str());
    EXPECT_EQ(row["Wide"], (nlohmann::json{{"utf16le", wide}}));
    EXPECT_EQ(row["WideNotes"], (nlohmann::json{{"utf16le", memo}}));
    CopyTable("Mixed");
    const std::string bad = nlohmann::json{{"Wide", {{"utf16", wide}}}}.dump();
    EXPECT_EQ(Run({"table", "load", Dir, "Mixed", Write("bad.jsonl", bad + "\n")}), 8);
    EXPECT_NE(Err.str().find("\"utf16le\": base64"), std::string::npos) << Err.str();
}

TEST_F(TRoundTrip, FullTextParametersOfTheTablesOwnSurviveInfoAndCreate) {
    nlohmann::json def = nlohmann::json::parse(MixedDefinition);
    def["textIndexParameters"] = {{"storedInIndexFile", true},
                                  {"stopWords", {"UND", "ODER", "\u00dcBER"}},
                                  {"separators", {{1, 32}, 44, 59}},
                                  {"wordCharacters", {{48, 57}, {65, 90}, {97, 122}, {192, 255}}}};
    ASSERT_EQ(Run({"table", "create", Dir, Write("ft.json", def.dump())}), 0) << Err.str();
    ASSERT_EQ(Run({"table", "info", Dir, "Mixed"}), 0) << Err.str();
    const auto info = nlohmann::json::parse(Out.str());
    EXPECT_EQ(info["textIndexParameters"], def["textIndexParameters"]);
    const std::string lines = nlohmann::json{{"Notes", "Haus und Hof, \u00fcber alles"}}.dump() + "\n";
    ASSERT_EQ(Run({"table", "load", Dir, "Mixed", Write("ft.jsonl", lines)}), 0) << Err.str();
    ExpectVerifyClean(Dir, "Mixed");
    CopyTable("Mixed");
    ExpectSameStoredDefinition("Mixed");
    ExpectVerifyClean(CopyDir, "Mixed");

    def["textIndexParameters"] = {{"storedInIndexFile", true},
                                  {"stopWords", nlohmann::json::array()},
                                  {"separators", {{300, 301}}},
                                  {"wordCharacters", nlohmann::json::array()}};
    EXPECT_EQ(Run({"table", "create", Dir, Write("bad.json", def.dump()), "--overwrite"}), 8);
    EXPECT_NE(Err.str().find("\"separators\" must be an array of character codes"), std::string::npos)
        << Err.str();
}

TEST_F(TRoundTrip, LoadRefusesANarrowCharacterWindows1252CannotHoldAndLeavesTheTable) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("mixed.json", MixedDefinition)}), 0) << Err.str();
    ASSERT_EQ(Run({"table", "load", Dir, "Mixed",
                   Write("one.jsonl", R"({"Narrow": "ok"})"
                                      "\n")}),
              0);
    const std::string before = FileBytes(Dir + "/Mixed.dat") + FileBytes(Dir + "/Mixed.idx");
    const std::string lines = R"({"Narrow": "fine", "Wide": "\u03a9 is fine here"})"
                              "\n"
                              R"({"Narrow": "x\u03a9"})"
                              "\n";
    EXPECT_EQ(Run({"table", "load", Dir, "Mixed", Write("bad.jsonl", lines)}), 8);
    EXPECT_EQ(Err.str(), "Line 2: field \"Narrow\": the character \"\u03a9\" (U+03A9) cannot be stored in "
                         "Windows-1252\nNo records were loaded; the table is unchanged\n");
    EXPECT_EQ(FileBytes(Dir + "/Mixed.dat") + FileBytes(Dir + "/Mixed.idx"), before);
    // An emoji in a narrow memo is named whole.
    EXPECT_EQ(Run({"table", "load", Dir, "Mixed",
                   Write("emoji.jsonl", R"({"Notes": "\ud83d\ude00"})"
                                        "\n")}),
              8);
    EXPECT_NE(Err.str().find("the character \"\U0001F600\" (U+1F600)"), std::string::npos) << Err.str();
    // The definition's texts are narrow too.
    nlohmann::json def = nlohmann::json::parse(MixedDefinition);
    def["description"] = "\u0416";
    EXPECT_EQ(Run({"table", "create", Dir, Write("d.json", def.dump()), "--overwrite"}), 8);
    EXPECT_NE(Err.str().find("member \"description\": the character \"\u0416\" (U+0416)"), std::string::npos)
        << Err.str();
}

} // namespace
} // namespace crvnt

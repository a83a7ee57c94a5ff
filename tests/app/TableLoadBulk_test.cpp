// `table load` into a table whose trees are empty puts the keys into the trees in bulk: the table's
// three files, the output, the messages and the exit code must be those of the load that inserts the
// keys one at a time, for a load that succeeds and for one that a line stops (a collision on a unique
// key with a record in the trees or with one of the batch not yet inserted, or a line that does not
// parse).
#include "TableCommandFixture.h"
#include "tests/engine/IndexBuildScope.h"

#include <filesystem>
#include <random>

namespace crvnt::test {

namespace {

namespace fs = std::filesystem;

// Unique and non-unique indexes of every compression, case-insensitive and descending fields, a
// memo and a BLOB, a full-text index over a string and the memo; small pages, so the trees have
// several levels.
const char* const Definition = R"({
  "name": "Rows", "indexPageSize": 512, "blobBlockSize": 64,
  "fields": [
    {"name": "No", "type": "AUTOINC"},
    {"name": "Code", "type": "VARCHAR", "length": 12},
    {"name": "Name", "type": "VARCHAR", "length": 24},
    {"name": "City", "type": "VARCHAR", "length": 16},
    {"name": "Qty", "type": "INTEGER"},
    {"name": "Amount", "type": "FLOAT"},
    {"name": "Label", "type": "VARCHAR", "length": 40},
    {"name": "Notes", "type": "MEMO"},
    {"name": "Drawing", "type": "BLOB"}
  ],
  "primary": {"fields": ["No"]},
  "indexes": [
    {"name": "ByCode", "fields": ["Code"], "unique": true, "caseInsensitive": true, "compression": 1},
    {"name": "ByName", "fields": ["Name", "Qty"], "descending": [true, false], "compression": 3},
    {"name": "ByCity", "fields": ["City"], "compression": 2, "noKeyStatistics": true},
    {"name": "ByAmount", "fields": ["Amount", "Name"], "caseInsensitive": true, "compression": 3}
  ],
  "textIndexFields": ["Label", "Notes"]
})";

constexpr int Lines = 2500;

std::string Words(std::mt19937& rng, int most) {
    static const std::vector<std::string> words = {"brick",  "Block", "timber", "joist",  "LINTEL", "render",
                                                   "screed", "steel", "beam",   "column", "drain",  "Roof"};
    std::string s;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < n; ++i) {
        s += (i ? " " : "") + words[rng() % words.size()];
    }
    return s;
}

// The records as JSON lines; line `at` (1-based) replaced by the given text when at > 0.
std::string RecordLines(int at = 0, const std::string& replacement = {}) {
    std::mt19937 rng(5);
    const std::vector<std::string> names = {"ada", "Bob", "carl", "Dora", "eve", "Finn", "gus"};
    const std::vector<std::string> cities = {"Leeds", "york", "Bath", "ely"};
    std::string text;
    for (int i = 1; i <= Lines; ++i) {
        std::string line = "{\"Code\": \"c" + std::to_string((i * 7919) % 100003) + "\", \"Name\": \"" +
                           names[rng() % names.size()] + "\", \"Qty\": " + std::to_string(rng() % 40) +
                           ", \"Label\": \"" + Words(rng, 5) + "\"";
        if (rng() % 3 != 0) {
            line += ", \"City\": \"" + cities[rng() % cities.size()] +
                    "\", \"Amount\": " + std::to_string(static_cast<double>(rng() % 500) / 4);
        }
        if (rng() % 2 == 0) {
            line += ", \"Notes\": \"" + Words(rng, 30) + "\", \"Drawing\": \"QUJDREVGR0g=\"";
        }
        text += (i == at ? replacement : line + "}") + "\n";
    }
    return text;
}

struct TLoadRun {
    int Code = 0;
    std::string Out;
    std::string Err;
};

} // namespace

class TableLoadBulkTest : public TTableCommandTest {
protected:
    // Creates the table in folder name and loads the lines into it.
    TLoadRun Load(const std::string& name, const std::string& lines) {
        const std::string dir = (fs::path(Dir) / name).string();
        fs::create_directories(dir);
        EXPECT_EQ(Run({"table", "create", dir, Write("rows.json", Definition)}), 0) << Err.str();
        TLoadRun run;
        run.Code = Run({"table", "load", dir, "Rows", Write("rows.jsonl", lines)});
        run.Out = Out.str();
        run.Err = Err.str();
        return run;
    }
    void ExpectSameTables(const std::string& a, const std::string& b) {
        for (const char* file : {"Rows.dat", "Rows.idx", "Rows.blb"}) {
            EXPECT_TRUE(SameFile((fs::path(Dir) / a / file).string(), (fs::path(Dir) / b / file).string()));
        }
    }
};

// The whole file, and files stopped at a line: a code that a record in the trees has (line 10's, in
// another letter case), one that a record of the batch being gathered has (line 1999's), a line that
// does not parse. Each in bulk and one key at a time, with small batches and few pages in memory.
TEST_F(TableLoadBulkTest, WritesTheFilesAndMessagesOfOneKeyAtATime) {
    struct TCase {
        std::string Name;
        int At;
        std::string Line;
        int Code;
    };
    const std::vector<TCase> cases = {
        {"whole", 0, "", 0},
        {"code in the trees", 2000, "{\"Code\": \"C" + std::to_string(10 * 7919 % 100003) + "\"}", 8},
        {"code in the batch", 2000, "{\"Code\": \"C" + std::to_string(1999 * 7919 % 100003) + "\"}", 8},
        {"bad line", 1500, "{\"Code\": ", 8},
    };
    TSmallBudget small;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string lines = RecordLines(c.At, c.Line);
        const int64_t before = TIndexBuild::RecordsBuilt;
        const TLoadRun bulk = Load(c.Name + " bulk", lines);
        EXPECT_GE(TIndexBuild::RecordsBuilt - before, (c.At == 0 ? Lines : c.At - 1) - 150)
            << "the keys did not go in bulk";
        TLoadRun single;
        {
            TOneKeyAtATime reference;
            single = Load(c.Name + " single", lines);
        }
        EXPECT_EQ(bulk.Code, c.Code) << bulk.Err;
        if (c.At > 0) {
            const std::string at = std::to_string(c.At);
            EXPECT_NE(bulk.Err.find("Line " + at + ": "), std::string::npos) << bulk.Err;
            EXPECT_NE(bulk.Err.find(std::to_string(c.At - 1) + " records were loaded before line " + at),
                      std::string::npos)
                << bulk.Err;
        }
        EXPECT_EQ(bulk.Code, single.Code);
        EXPECT_EQ(bulk.Out, single.Out);
        EXPECT_EQ(bulk.Err, single.Err);
        ExpectSameTables(c.Name + " bulk", c.Name + " single");
        EXPECT_EQ(Run({"table", "verify", (fs::path(Dir) / (c.Name + " bulk")).string(), "Rows"}), 0)
            << Out.str();
    }
}

// A table that has records already takes the keys one at a time; the files are those of a load of
// both parts one key at a time.
TEST_F(TableLoadBulkTest, SecondLoadIntoFilledTreesGoesOneKeyAtATime) {
    TSmallBudget small;
    const std::string all = RecordLines();
    const size_t half = all.find('\n', all.size() / 2) + 1;
    const std::string first = all.substr(0, half);
    const std::string second = all.substr(half);
    const TLoadRun bulk = Load("bulk", first);
    ASSERT_EQ(bulk.Code, 0) << bulk.Err;
    const int64_t before = TIndexBuild::RecordsBuilt;
    ASSERT_EQ(
        Run({"table", "load", (fs::path(Dir) / "bulk").string(), "Rows", Write("second.jsonl", second)}), 0)
        << Err.str();
    EXPECT_EQ(TIndexBuild::RecordsBuilt, before);
    {
        TOneKeyAtATime reference;
        ASSERT_EQ(Load("single", first).Code, 0);
        ASSERT_EQ(Run({"table", "load", (fs::path(Dir) / "single").string(), "Rows",
                       Write("second.jsonl", second)}),
                  0);
    }
    ExpectSameTables("bulk", "single");
}

} // namespace crvnt::test

// The file switch of a table rewrite on plain files: which old files become backups, are moved aside
// and deleted, or stay; which new files take the table's name; an earlier backup replaced; and every
// move undone when a later one fails.
#include "TableTestSupport.h"

#include "engine/maintenance/RewriteJournal.h"
#include "engine/maintenance/TableRewrite.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace crvnt::test {

namespace {

using TFiles = std::map<std::string, std::string>; // file name in the folder -> content

void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TSwitchCase {
    const char* Name;
    TTableSwitchOptions Options;
    TFiles Old;            // the table's files before the switch
    std::vector<char> New; // the new table's files: 'd' data, 'i' index, 'b' BLOB
    bool Fails;            // the switch raises (and leaves Old as it was)
    TFiles Expected;       // the folder afterwards, the lock file and temporary names left out
    size_t TemporaryLeft;  // files under the temporary name afterwards
};

TTableSwitchOptions Options(bool suppress, bool blobOnlyWithNew, bool passOverMissing) {
    TTableSwitchOptions o;
    o.SuppressBackups = suppress;
    o.BlobFileOnlyWithNewOne = blobOnlyWithNew;
    o.PassOverMissingNewFiles = passOverMissing;
    return o;
}

const TFiles OldThree = {{"T.dat", "old d"}, {"T.idx", "old i"}, {"T.blb", "old b"}};

} // namespace

class TableRewriteTest : public TTableTest {};

TEST_F(TableRewriteTest, SwitchMovesBacksUpAndRollsBack) {
    const TSwitchCase cases[] = {
        {"backups made, three new files",
         Options(false, false, false),
         OldThree,
         {'d', 'i', 'b'},
         false,
         {{"T.dat", "new d"},
          {"T.idx", "new i"},
          {"T.blb", "new b"},
          {"T.dbk", "old d"},
          {"T.ibk", "old i"},
          {"T.bbk", "old b"}},
         0},
        {"an earlier backup replaced",
         Options(false, true, false),
         {{"T.dat", "old d"}, {"T.idx", "old i"}, {"T.dbk", "older d"}},
         {'d', 'i'},
         false,
         {{"T.dat", "new d"}, {"T.idx", "new i"}, {"T.dbk", "old d"}, {"T.ibk", "old i"}},
         0},
        {"backups suppressed",
         Options(true, true, false),
         OldThree,
         {'d', 'i', 'b'},
         false,
         {{"T.dat", "new d"}, {"T.idx", "new i"}, {"T.blb", "new b"}},
         0},
        {"BLOB file left alone without a new one",
         Options(false, true, false),
         OldThree,
         {'d', 'i'},
         false,
         {{"T.dat", "new d"}, {"T.idx", "new i"}, {"T.blb", "old b"}, {"T.dbk", "old d"}, {"T.ibk", "old i"}},
         0},
        {"missing new file passed over",
         Options(false, false, true),
         OldThree,
         {'d', 'i'},
         false,
         {{"T.dat", "new d"}, {"T.idx", "new i"}, {"T.dbk", "old d"}, {"T.ibk", "old i"}, {"T.bbk", "old b"}},
         0},
        {"missing new file rolls every move back",
         Options(false, false, false),
         OldThree,
         {'d', 'i'},
         true,
         OldThree,
         2},
        {"roll-back also brings files moved aside back",
         Options(true, false, false),
         OldThree,
         {'d', 'i'},
         true,
         OldThree,
         2},
    };
    const TEngineSettings& s = Session.Engine().Settings();
    const std::map<char, const std::string*> extensions = {
        {'d', &s.TableDataExtension}, {'i', &s.TableIndexExtension}, {'b', &s.TableBlobExtension}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            std::filesystem::remove(e.path());
        }
        for (const auto& [name, content] : c.Old) {
            Write(Path(name), content);
        }
        TRewriteTable table(*Db, "T");
        for (char kind : c.New) {
            Write(table.FilePath(*extensions.at(kind)), std::string("new ") + kind);
        }

        bool failed = false;
        try {
            table.SwitchInto("T", c.Options);
        } catch (const EEngineError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.Fails);

        TFiles found;
        size_t temporary = 0;
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            const std::string name = e.path().filename().string();
            if (name == table.Name() + RewriteJournalSuffix) {
                continue; // the rewrite's journal, there while the rewrite is
            }
            if (name.rfind(table.Name(), 0) == 0) {
                ++temporary;
            } else if (name != "engine.lck") {
                found[name] = ReadAll(e.path().string());
            }
        }
        EXPECT_EQ(found, c.Expected);
        EXPECT_EQ(temporary, c.TemporaryLeft);
        table.Remove();
    }
}

TEST_F(TableRewriteTest, TemporaryNamesAreNewAndRemoveDeletesTheFiles) {
    const TEngineSettings& s = Session.Engine().Settings();
    TRewriteTable first(*Db, "T");
    Write(first.FilePath(s.TableDataExtension), "d");
    Write(first.FilePath(s.TableBlobExtension), "b");
    TRewriteTable second(*Db, "T");
    EXPECT_NE(first.Name(), second.Name());
    EXPECT_TRUE(first.Name().size() > 2 && first.Name().substr(first.Name().size() - 2) == "_T");
    first.Remove();
    EXPECT_FALSE(std::filesystem::exists(first.FilePath(s.TableDataExtension)));
    EXPECT_FALSE(std::filesystem::exists(first.FilePath(s.TableBlobExtension)));
}

} // namespace crvnt::test

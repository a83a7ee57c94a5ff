// The file switch of a table rewrite on plain files: which old files become backups, are moved aside
// and deleted, or stay; which new files take the table's name; an earlier backup replaced; and every
// move undone when a later one fails. And the sweep of leftovers of a cut-off rewrite: a rewrite cut
// off before its switch was decided leaves the old table and loses its temporary files; a decided
// switch cut off half-way is completed, but given up when the table changed after it; a running rewrite,
// files whose journal is not this tool's and files no journal names are left alone; a rewrite that finished
// leaves nothing to sweep. The open of a table completes its own switch cut off half-way first.
#include "TableTestSupport.h"

#include "engine/maintenance/RewriteJournal.h"
#include "engine/maintenance/TableRewrite.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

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
    // Also as on a file system without hard links, where the old files' second names are copies.
    struct TLinksAgain {
        ~TLinksAgain() { TRewriteTable::HardLinks = true; }
    } linksAgain;
    constexpr size_t caseCount = std::size(cases);
    for (size_t run = 0; run < 2 * caseCount; ++run) {
        const TSwitchCase& c = cases[run % caseCount];
        const bool links = run < caseCount;
        SCOPED_TRACE(std::string(c.Name) + (links ? "" : ", without hard links"));
        TRewriteTable::HardLinks = links;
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

// ---- the sweep of leftovers of a rewrite that was cut off ----------------------------------------

namespace {

const TFiles OldTable = {{"T.dat", "old d"}, {"T.idx", "old i"}};

} // namespace

class RewriteJournalTest : public TTableTest {
public:
    TFiles Folder() const {
        TFiles found;
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            const std::string name = e.path().filename().string();
            if (name != "engine.lck") {
                found[name] = ReadAll(e.path().string());
            }
        }
        return found;
    }

    // The folder holding OldTable alone.
    void StartWithOldTable() {
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            std::filesystem::remove(e.path());
        }
        for (const auto& [name, content] : OldTable) {
            Write(Path(name), content);
        }
    }

    // A rewrite of T cut off (its journal released, as a killed process releases it) after its new
    // files were written and, when steps are given, after its switch was decided and the first
    // doneSteps of them carried out.
    void CutOffRewrite(bool decide, size_t doneSteps) {
        if (!decide) {
            TRewriteTable rewrite(*Db, "T");
            Write(rewrite.FilePath(".dat"), "new d");
            Write(rewrite.FilePath(".idx"), "new i");
            return; // the object goes, the journal and the temporary files stay
        }
        const std::string temp = "~rewrite_9_9_T";
        Write(Path(temp + ".dat"), "new d");
        Write(Path(temp + ".idx"), "new i");
        const std::vector<TSwitchStep> steps = {{true, temp + ".dat", "T.dat"},
                                                {true, temp + ".idx", "T.idx"}};
        TRewriteJournal::Create(Dir, temp, "T")->Decide(steps); // released, not removed
        for (size_t i = 0; i < doneSteps; ++i) {
            std::filesystem::rename(Path(steps[i].From), Path(steps[i].To));
        }
    }
};

TEST_F(RewriteJournalTest, SweepCompletesDecidedSwitchesAndRemovesOnlyItsOwnLeftovers) {
    struct TCase {
        const char* Name;
        std::function<void(RewriteJournalTest&)> Leave; // what the cut-off run leaves beside OldTable
        TFiles Expected;                                // the folder after the sweep
        size_t Sweeps;                                  // journals swept
        bool Completed;                                 // a switch completed
    };
    const TFiles newTable = {{"T.dat", "new d"}, {"T.idx", "new i"}};
    const TCase cases[] = {
        {"cut off before the decision", [](RewriteJournalTest& t) { t.CutOffRewrite(false, 0); }, OldTable, 1,
         false},
        {"decided, nothing switched yet", [](RewriteJournalTest& t) { t.CutOffRewrite(true, 0); }, newTable,
         1, true},
        {"decided, cut off half-way", [](RewriteJournalTest& t) { t.CutOffRewrite(true, 1); }, newTable, 1,
         true},
        {"decided, every step done", [](RewriteJournalTest& t) { t.CutOffRewrite(true, 2); }, newTable, 1,
         true},
        {"journal cut off while written",
         [](RewriteJournalTest& t) {
             Write(t.Path("~rewrite_9_9_T.rewrite"), "crvnt tab");
             Write(t.Path("~rewrite_9_9_T.dat"), "half");
         },
         OldTable, 1, false},
        {"decision cut off while written",
         [](RewriteJournalTest& t) {
             Write(t.Path("~rewrite_9_9_T.rewrite"), "crvnt table rewrite 1\nR 7e 54");
             Write(t.Path("~rewrite_9_9_T.dat"), "new d");
         },
         OldTable, 1, false},
        {"a journal that is not this tool's",
         [](RewriteJournalTest& t) {
             Write(t.Path("~rewrite_9_9_T.rewrite"), "someone else's");
             Write(t.Path("~rewrite_9_9_T.dat"), "keep");
         },
         {{"T.dat", "old d"},
          {"T.idx", "old i"},
          {"~rewrite_9_9_T.rewrite", "someone else's"},
          {"~rewrite_9_9_T.dat", "keep"}},
         0,
         false},
        {"files no journal names",
         [](RewriteJournalTest& t) { Write(t.Path("~rewrite_9_9_T.dat"), "keep"); },
         {{"T.dat", "old d"}, {"T.idx", "old i"}, {"~rewrite_9_9_T.dat", "keep"}},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartWithOldTable();
        c.Leave(*this);
        const auto swept = RemoveRewriteLeftovers(Dir, Session.Engine().Settings());
        EXPECT_EQ(Folder(), c.Expected);
        ASSERT_EQ(swept.size(), c.Sweeps);
        if (!swept.empty()) {
            EXPECT_EQ(swept[0].SwitchCompleted, c.Completed);
            EXPECT_EQ(swept[0].Removed.back(), swept[0].Journal); // the journal goes last
        }
        // A second sweep finds nothing more.
        EXPECT_TRUE(RemoveRewriteLeftovers(Dir, Session.Engine().Settings()).empty());
    }
}

// A decision can outlive its switch in a running process: the switch failed and its undoing failed
// too, or the steps were undone but the journal could not be set back. The next sweep completes it
// only on the files it was decided for, and gives it up when the table was written or rewritten
// since; a step the system refuses again leaves everything for the sweep after.
TEST_F(RewriteJournalTest, DecisionThatOutlivedItsSwitchIsCompletedOnlyOnItsOwnFiles) {
    struct TCase {
        const char* Name;
        size_t DoneSteps;                               // steps done when the process went on
        std::function<void(RewriteJournalTest&)> Later; // what happened to the table afterwards
        TFiles Expected;                                // the folder after the sweep
    };
    const TCase cases[] = {
        {"steps undone, the old table written since",
         0,
         [](RewriteJournalTest& t) { Write(t.Path("T.dat"), "old d, written"); },
         {{"T.dat", "old d, written"}, {"T.idx", "old i"}}},
        {"half-way, the index rewritten by a later run",
         1,
         [](RewriteJournalTest& t) {
             std::filesystem::remove(t.Path("T.idx"));
             Write(t.Path("T.idx"), "later i");
         },
         {{"T.dat", "new d"}, {"T.idx", "later i"}}},
        {"every step done, the table rewritten by a later run",
         2,
         [](RewriteJournalTest& t) {
             std::filesystem::remove(t.Path("T.dat"));
             Write(t.Path("T.dat"), "later d");
         },
         {{"T.dat", "later d"}, {"T.idx", "new i"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartWithOldTable();
        CutOffRewrite(true, c.DoneSteps);
        c.Later(*this);
        const auto swept = RemoveRewriteLeftovers(Dir, Session.Engine().Settings());
        EXPECT_EQ(Folder(), c.Expected);
        ASSERT_EQ(swept.size(), 1u);
        EXPECT_TRUE(swept[0].SwitchAbandoned);
        EXPECT_FALSE(swept[0].SwitchCompleted);
        EXPECT_EQ(swept[0].Removed.back(), swept[0].Journal);
        EXPECT_TRUE(RemoveRewriteLeftovers(Dir, Session.Engine().Settings()).empty());
    }

    // A step the system refuses (a folder cannot replace a folder that holds files): nothing moves,
    // nothing is removed, and the next sweep tries again.
    for (const auto& e : std::filesystem::directory_iterator(Dir)) {
        std::filesystem::remove_all(e.path());
    }
    std::filesystem::create_directories(Path("T.dat/x"));
    std::filesystem::create_directories(Path("~rewrite_9_9_T.dat/y"));
    TRewriteJournal::Create(Dir, "~rewrite_9_9_T", "T")->Decide({{true, "~rewrite_9_9_T.dat", "T.dat"}});
    for (int sweep = 0; sweep < 2; ++sweep) {
        const auto swept = RemoveRewriteLeftovers(Dir, Session.Engine().Settings());
        ASSERT_EQ(swept.size(), 1u);
        EXPECT_TRUE(swept[0].SwitchKept);
        EXPECT_TRUE(swept[0].Removed.empty());
        EXPECT_TRUE(std::filesystem::exists(Path("~rewrite_9_9_T.rewrite")));
        EXPECT_TRUE(std::filesystem::exists(Path("~rewrite_9_9_T.dat/y")));
        EXPECT_TRUE(std::filesystem::exists(Path("T.dat/x")));
    }
}

TEST_F(RewriteJournalTest, RunningRewriteIsLeftAloneAndAFinishedOneLeavesNothing) {
    for (const auto& [name, content] : OldTable) {
        Write(Path(name), content);
    }
    std::optional<TRewriteTable> rewrite(std::in_place, *Db, "T");
    Write(rewrite->FilePath(".dat"), "new d");
    Write(rewrite->FilePath(".idx"), "new i");
    const TFiles running = Folder();
    EXPECT_TRUE(RemoveRewriteLeftovers(Dir, Session.Engine().Settings()).empty());
    EXPECT_EQ(Folder(), running);

    TTableSwitchOptions options;
    options.SuppressBackups = true;
    options.BlobFileOnlyWithNewOne = true;
    rewrite->SwitchInto("T", options);
    rewrite.reset();
    EXPECT_EQ(Folder(), (TFiles{{"T.dat", "new d"}, {"T.idx", "new i"}}));
}

// A table is never opened half switched: the open of a table carries out a decided switch of its
// own files that a kill cut off, and says so in the journal, which the sweep then reports as a
// completed switch even when the table was written in between. Other tables' switches, undecided
// rewrites and switches a running process holds are not the open's business.
TEST_F(RewriteJournalTest, OpenOfATableCarriesOutItsCutOffSwitchFirst) {
    StartWithOldTable();
    CutOffRewrite(true, 1); // the new data file in place, the old index file still there
    Write(Path("~rewrite_9_8_U.rewrite"), "crvnt table rewrite 1\n");
    const TFiles before = Folder();
    EXPECT_FALSE(CompleteCutOffSwitch(Dir, {"U.dat", "U.idx", "U.blb"}));
    EXPECT_EQ(Folder(), before);

    EXPECT_TRUE(CompleteCutOffSwitch(Dir, {"t.dat", "t.idx", "t.blb"})); // names without regard to case
    TFiles after = Folder();
    EXPECT_EQ(after["T.dat"], "new d");
    EXPECT_EQ(after["T.idx"], "new i");
    const std::string journal = after["~rewrite_9_9_T.rewrite"];
    EXPECT_EQ(journal.substr(journal.size() - 11), "end 2\ndone\n");
    EXPECT_FALSE(CompleteCutOffSwitch(Dir, {"T.dat", "T.idx", "T.blb"})); // nothing left to do

    Write(Path("T.dat"), "new d, written");
    const auto swept = RemoveRewriteLeftovers(Dir, Session.Engine().Settings());
    ASSERT_EQ(swept.size(), 2u);
    for (const TRewriteLeftover& leftover : swept) {
        EXPECT_EQ(leftover.SwitchCompleted, leftover.Journal == "~rewrite_9_9_T.rewrite") << leftover.Journal;
        EXPECT_FALSE(leftover.SwitchAbandoned);
    }
    EXPECT_EQ(Folder(), (TFiles{{"T.dat", "new d, written"}, {"T.idx", "new i"}}));

    // A switch a running rewrite holds is left to it.
    StartWithOldTable();
    std::unique_ptr<TRewriteJournal> held = TRewriteJournal::Create(Dir, "~rewrite_9_7_T", "T");
    Write(Path("~rewrite_9_7_T.dat"), "new d");
    held->Decide({{true, "~rewrite_9_7_T.dat", "T.dat"}});
    EXPECT_FALSE(CompleteCutOffSwitch(Dir, {"T.dat", "T.idx", "T.blb"}));
    EXPECT_EQ(ReadAll(Path("T.dat")), "old d");
    held->Remove();
}

// The same on real tables: the new data file has a page size the old index file cannot have, so the
// half-switched table does not open on its own; the open of the table completes the switch.
TEST_F(RewriteJournalTest, HalfSwitchedTableOpensAsTheNewOne) {
    for (const auto& e : std::filesystem::directory_iterator(Dir)) {
        std::filesystem::remove(e.path());
    }
    const TEngineSettings& s = Session.Engine().Settings();
    const std::string temp = "~rewrite_9_9_T";
    auto fill = [&](const std::string& name, int records, int pageSize) {
        TTableDefinition definition = CustomerDefinition(name);
        definition.IndexPageSize = pageSize;
        auto t = CreateTable(definition);
        for (int i = 0; i < records; ++i) {
            AppendCustomer(*t, "Name " + std::to_string(i), "City", i, "notes " + std::to_string(i));
        }
    };
    fill("T", 3, 1024);
    fill(temp, 40, 4096);
    std::vector<TSwitchStep> steps;
    for (const std::string* ext : {&s.TableDataExtension, &s.TableIndexExtension, &s.TableBlobExtension}) {
        steps.push_back({true, temp + *ext, "T" + *ext});
    }
    TRewriteJournal::Create(Dir, temp, "T")->Decide(steps);
    std::filesystem::rename(Path(steps[0].From), Path(steps[0].To)); // killed after the first rename

    EXPECT_EQ(OpenTable("T")->RecordCount(), 40);
    ExpectTableConsistent(*Db, "T");
    const auto swept = RemoveRewriteLeftovers(Dir, s);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_TRUE(swept[0].SwitchCompleted);
    for (const auto& e : std::filesystem::directory_iterator(Dir)) {
        EXPECT_NE(e.path().filename().string().rfind("~rewrite_", 0), 0u) << e.path();
    }
}

} // namespace crvnt::test

// CheckJobFolders, CheckUserAccounts and CheckJobLocks over small Jobs databases built for each case.

#include "checks/CheckFrame.h"
#include "checks/JobFolderChecks.h"
#include "checks/JobsRunData.h"
#include "data/JobsSchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "tests/checks/CheckTestFixture.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

using checktest::TCheckDatabases;
using checktest::TLogLines;
using checktest::TRow;
using checktest::TRows;
using checktest::TVal;

// One Folders record; FolderIDs are handed out 1, 2, 3 ... in the order of the list.
struct TFolder {
    const char* Name;
    int ParentID;
    TVal IsUserRootFolder = {};
};

void AddFolders(TCheckDatabases& db, const std::vector<TFolder>& folders) {
    for (const auto& f : folders) {
        TRow row{{"Name", f.Name}, {"ParentID", f.ParentID}};
        if (!std::holds_alternative<std::monostate>(f.IsUserRootFolder.Value))
            row.push_back({"IsUserRootFolder", f.IsUserRootFolder});
        db.Insert("Folders", row);
    }
}

TRows FolderRows(TCheckDatabases& db) {
    return db.Rows("Folders", {"FolderID", "Name", "ParentID", "IsUserRootFolder"});
}

constexpr const char* FoldersHeading = "Checking Job Folders structure";

struct TFolderCase {
    const char* Title;
    std::vector<TFolder> Folders;
    bool Repairing;
    TLogLines Lines; // after the heading
    bool Errors;
    TRows After; // FolderID|Name|ParentID|IsUserRootFolder; empty = unchanged
    int SUfid;
};

TEST(CheckJobFolders, TableOfCases) {
    const std::vector<TFolder> sound = {
        {"SuperUser", 0, true}, {"Projects", 0}, {"2024", 2}, {"Bob", 0, true}, {"Bob's work", 4}};
    const std::vector<TFolder> noSuperUser = {{"Projects", 0}, {"Lost", 99}};
    const std::vector<TFolder> twoSuperUsers = {
        {"SuperUser", 0, true}, {"Projects", 0}, {"superuser", 2}, {"Lost", 99}};
    const std::vector<TFolder> ownParent = {{"SuperUser", 0, true}, {"Loop", 2}};
    const std::vector<TFolder> cycle = {{"SuperUser", 0, true}, {"A", 3}, {"B", 2}, {"X", 2}};
    const std::vector<TFolder> nestedRoot = {{"SuperUser", 0, true}, {"Projects", 0}, {"Bob", 2, true}};
    const std::vector<TFolder> clashAtRoot = {
        {"SuperUser", 0, true}, {"Bob", 0}, {"Projects", 0}, {"Bob", 3, true}, {"Lost", 99}};
    const std::vector<TFolder> clashInSuperUser = {
        {"SuperUser", 0, true}, {"Docs", 1}, {"Other", 0}, {"DOCS", 99}, {"Loop", 5}};
    const std::vector<TFolder> superUserInCycle = {{"SuperUser", 2}, {"A", 1}};

    const TFolderCase cases[] = {
        {.Title = "sound tree, checking",
         .Folders = sound,
         .Repairing = false,
         .Lines = {},
         .Errors = false,
         .After = {},
         .SUfid = 1},
        {.Title = "sound tree, repairing",
         .Folders = sound,
         .Repairing = true,
         .Lines = {},
         .Errors = false,
         .After = {},
         .SUfid = 1},
        {.Title = "no SuperUser folder, checking",
         .Folders = noSuperUser,
         .Repairing = false,
         .Lines = {{2, lkError, "No root folder exists for SuperUser"},
                   {2, lkError, "Folder <Lost> has no parent"}},
         .Errors = true,
         .After = {},
         .SUfid = 0},
        {.Title = "no SuperUser folder, repairing",
         .Folders = noSuperUser,
         .Repairing = true,
         .Lines = {{2, lkError, "No root folder exists for SuperUser"},
                   {3, lkRepaired, "Folder <SuperUser> created"},
                   {2, lkError, "Folder <Lost> has no parent"},
                   {3, lkRepaired, "Folder <Lost> moved to \\SuperUser"}},
         .Errors = false,
         .After = {"1|Projects|0|<null>", "2|Lost|3|<null>", "3|SuperUser|0|T"},
         .SUfid = 3},
        {.Title = "two SuperUser folders: the one read later",
         .Folders = twoSuperUsers,
         .Repairing = true,
         .Lines = {{2, lkError, "Folder <Lost> has no parent"},
                   {3, lkRepaired, "Folder <Lost> moved to \\SuperUser"}},
         .Errors = false,
         .After = {"1|SuperUser|0|T", "2|Projects|0|<null>", "3|superuser|2|<null>", "4|Lost|3|<null>"},
         .SUfid = 3},
        {.Title = "folder is its own parent, checking",
         .Folders = ownParent,
         .Repairing = false,
         .Lines = {{2, lkError, "Folder <Loop> is circularly referenced"}},
         .Errors = true,
         .After = {},
         .SUfid = 1},
        {.Title = "folder is its own parent, repairing",
         .Folders = ownParent,
         .Repairing = true,
         .Lines = {{2, lkError, "Folder <Loop> is circularly referenced"},
                   {3, lkRepaired, "Folder <Loop> moved to \\SuperUser"}},
         .Errors = false,
         .After = {"1|SuperUser|0|T", "2|Loop|1|<null>"},
         .SUfid = 1},
        // Every folder whose chain leads back to itself is reported; X only hangs off the cycle.
        {.Title = "A and B point at each other, checking",
         .Folders = cycle,
         .Repairing = false,
         .Lines = {{2, lkError, "Folder <B> is circularly referenced"},
                   {2, lkError, "Folder <A> is circularly referenced"}},
         .Errors = true,
         .After = {},
         .SUfid = 1},
        // The walk from A (read first) comes back through B, which is moved; that breaks the cycle.
        {.Title = "A and B point at each other, repairing",
         .Folders = cycle,
         .Repairing = true,
         .Lines = {{2, lkError, "Folder <B> is circularly referenced"},
                   {3, lkRepaired, "Folder <B> moved to \\SuperUser"}},
         .Errors = false,
         .After = {"1|SuperUser|0|T", "2|A|3|<null>", "3|B|1|<null>", "4|X|2|<null>"},
         .SUfid = 1},
        {.Title = "nested user root folder, checking",
         .Folders = nestedRoot,
         .Repairing = false,
         .Lines = {{2, lkError, "User root folder <Bob> is not at the root level"}},
         .Errors = true,
         .After = {},
         .SUfid = 1},
        {.Title = "nested user root folder, repairing",
         .Folders = nestedRoot,
         .Repairing = true,
         .Lines = {{2, lkError, "User root folder <Bob> is not at the root level"},
                   {3, lkRepaired, "Folder <Bob> moved to Root level"}},
         .Errors = false,
         .After = {"1|SuperUser|0|T", "2|Projects|0|<null>", "3|Bob|0|T"},
         .SUfid = 1},
        // The name clash ends the check: "Lost" is never looked at.
        {.Title = "name clash at the root level ends the check",
         .Folders = clashAtRoot,
         .Repairing = true,
         .Lines = {{2, lkError, "User root folder <Bob> is not at the root level"},
                   {2, lkException,
                    "Unable to move folder <Bob> to Root level due to name clash - please rename existing "
                    "folder at "
                    "that "
                    "level"}},
         .Errors = true,
         .After = {},
         .SUfid = 1},
        {.Title = "name clash in the SuperUser folder ends the check",
         .Folders = clashInSuperUser,
         .Repairing = true,
         .Lines = {{2, lkError, "Folder <DOCS> has no parent"},
                   {2, lkException,
                    "Unable to move folder <DOCS> to \\SuperUser due to name clash - please rename existing "
                    "folder at "
                    "that level"}},
         .Errors = true,
         .After = {},
         .SUfid = 1},
        // The SuperUser folder cannot be moved into itself: it returns to the root level.
        {.Title = "SuperUser folder inside a cycle",
         .Folders = superUserInCycle,
         .Repairing = true,
         .Lines = {{2, lkError, "Folder <A> is circularly referenced"},
                   {3, lkRepaired, "Folder <A> moved to \\SuperUser"},
                   {2, lkError, "Folder <SuperUser> is circularly referenced"},
                   {3, lkRepaired, "Folder <SuperUser> moved to Root level"}},
         .Errors = false,
         .After = {"1|SuperUser|0|<null>", "2|A|1|<null>"},
         .SUfid = 1},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        TCheckDatabases db(false);
        AddFolders(db, c.Folders);
        const TRows before = FolderRows(db);
        db.StartRun(cdJobs, c.Repairing);
        bool errors = false;
        CheckJobFolders(db.Ctx, errors);

        TLogLines expected{{1, lkHeading, FoldersHeading}};
        expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_EQ(db.Ctx.Lines, expected);
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
        EXPECT_EQ(db.Ctx.FSUfid, c.SUfid);
        EXPECT_FALSE(db.tbl2.Active());
        EXPECT_EQ(FolderRows(db), c.After.empty() ? before : c.After);
    }
}

TEST(CheckJobFolders, BuildsTheFolderListsInTableOrderAndKeepsThemRepaired) {
    TCheckDatabases db(false);
    AddFolders(db, {{"Projects", 0}, {"Bob", 1, true}, {"Lost", 42}});
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckJobFolders(db.Ctx, errors);

    const TJobsRunData& data = JobsRunData(db.Ctx);
    EXPECT_TRUE(data.FolderListsComplete);
    EXPECT_EQ(data.FJFolderIDs, (std::vector<int32_t>{1, 2, 3, 4})); // the created SuperUser folder last
    ASSERT_EQ(data.FJFolderData.size(), 4u);
    EXPECT_EQ(data.FJFolderData[1].Name, "Bob");
    EXPECT_EQ(data.FJFolderData[1].ParentID, 0); // moved by pass A
    EXPECT_EQ(data.FJFolderData[2].ParentID, 4); // moved by pass B into the new SuperUser folder
    EXPECT_EQ(data.FJFolderData[3].Name, "SuperUser");
    EXPECT_TRUE(data.FJFolderData[3].IsUserRootFolder);
    for (const auto& entry : data.FJFolderData)
        EXPECT_FALSE(entry.Scanned);
}

TEST(CheckJobFolders, WarnsOfASuspiciousAutoIncrementCounter) {
    TCheckDatabases db(false);
    TTableDefinition folders = JobsSchema::Folders();
    folders.LastAutoIncID = 1000001;
    TTableEngine::Instance().DefaultSession().FindDatabase(JobsDatabaseName)->CreateTable(folders, true);
    db.Insert("Folders", {{"Name", "SuperUser"}, {"ParentID", 0}, {"IsUserRootFolder", true}});
    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckJobFolders(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, FoldersHeading},
                                       {2, lkWarning,
                                        "Warning: Table's LastAutoInc value is suspiciously high (1000002) - "
                                        "Please contact your supplier for advice"}}));
    EXPECT_FALSE(errors);
}

TEST(CheckJobFolders, StopsWithoutAFurtherLineAndLeavesTheListIncomplete) {
    TCheckDatabases db(false);
    AddFolders(db, {{"Projects", 0}, {"Lost", 42}});
    db.StartRun(cdJobs, true);
    db.Ctx.FStopChecking = true;
    bool errors = false;
    CheckJobFolders(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, FoldersHeading}}));
    EXPECT_FALSE(errors);
    EXPECT_FALSE(JobsRunData(db.Ctx).FolderListsComplete);
    EXPECT_EQ(db.RecordCount("Folders"), 2);
}

// --- CheckUserAccounts -------------------------------------------------------------------------------

constexpr const char* UsersHeading = "Checking User Accounts";

struct TUserCase {
    const char* Title;
    std::vector<TFolder> Folders;
    std::vector<const char*> Users;
    bool Repairing;
    bool ErrorsBefore; // an earlier check left errors
    TLogLines Lines;   // after the heading
    bool Errors;
    TRows FoldersAfter; // empty = unchanged
    TRows UsersAfter;   // Name|Level|LibMaintainer|Administrator; empty = unchanged
};

TEST(CheckUserAccounts, TableOfCases) {
    const std::vector<TFolder> superUserOnly = {{"SuperUser", 0, true}};
    const std::vector<TFolder> bobNormal = {{"SuperUser", 0, true}, {"BOB", 0}};
    const std::vector<TFolder> annRoot = {{"SuperUser", 0, true}, {"Ann", 0, true}};
    const std::vector<TFolder> bobNormalAnnRoot = {{"SuperUser", 0, true}, {"bob", 0}, {"Ann", 0, true}};

    const TUserCase cases[] = {
        {.Title = "sound",
         .Folders = {{"SuperUser", 0, true}, {"Bob", 0, true}},
         .Users = {"SuperUser", "bob"},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {},
         .Errors = false,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "no SuperUser account, checking",
         .Folders = superUserOnly,
         .Users = {},
         .Repairing = false,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "SuperUser account does not exist"},
                   {2, lkError, "User root folder <SuperUser> has no corresponding user account"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "no SuperUser account, repairing",
         .Folders = superUserOnly,
         .Users = {},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "SuperUser account does not exist"},
                   {2, lkRepaired, "SuperUser account added with BLANK password."}},
         .Errors = false,
         .FoldersAfter = {},
         .UsersAfter = {"SuperUser|5|T|T"}},
        {.Title = "user without a root folder, checking",
         .Folders = superUserOnly,
         .Users = {"SuperUser", "Carl"},
         .Repairing = false,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "User <Carl> has no root job folder"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "user without a root folder, repairing",
         .Folders = superUserOnly,
         .Users = {"SuperUser", "Carl"},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "User <Carl> has no root job folder"},
                   {3, lkRepaired, "Folder <Carl> created"}},
         .Errors = false,
         .FoldersAfter = {"1|SuperUser|0|T", "2|Carl|0|T"},
         .UsersAfter = {}},
        // A user whose name matches a normal top-level folder cannot be repaired.
        {.Title = "user name matches a normal top-level folder, repairing",
         .Folders = bobNormal,
         .Users = {"SuperUser", "Bob"},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {{2, lkError,
                    "User <BOB> has no root folder - please rename top-level folder with this name, then "
                    "repair will "
                    "be "
                    "possible"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "root folder without a user, checking",
         .Folders = annRoot,
         .Users = {"SuperUser"},
         .Repairing = false,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "User root folder <Ann> has no corresponding user account"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "root folder without a user, repairing",
         .Folders = annRoot,
         .Users = {"SuperUser"},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {{2, lkError, "User root folder <Ann> has no corresponding user account"},
                   {3, lkRepaired, "Folder has been converted to a normal top-level folder"}},
         .Errors = false,
         .FoldersAfter = {"1|SuperUser|0|T", "2|Ann|0|<null>"},
         .UsersAfter = {}},
        {.Title = "root folder without a user after an unrepairable error",
         .Folders = bobNormalAnnRoot,
         .Users = {"SuperUser", "Bob"},
         .Repairing = true,
         .ErrorsBefore = false,
         .Lines = {{2, lkError,
                    "User <bob> has no root folder - please rename top-level folder with this name, then "
                    "repair will "
                    "be "
                    "possible"},
                   {2, lkError, "User root folder <Ann> has no corresponding user account"},
                   {2, lkError, "Skipping repair because of previous unrepaired errors"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
        {.Title = "root folder without a user after errors of an earlier check",
         .Folders = annRoot,
         .Users = {"SuperUser"},
         .Repairing = true,
         .ErrorsBefore = true,
         .Lines = {{2, lkError, "User root folder <Ann> has no corresponding user account"},
                   {2, lkError, "Skipping repair because of previous unrepaired errors"}},
         .Errors = true,
         .FoldersAfter = {},
         .UsersAfter = {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        TCheckDatabases db(false);
        AddFolders(db, c.Folders);
        for (const char* user : c.Users)
            db.Insert("Users",
                      {{"Name", user}, {"Level", 3}, {"LibMaintainer", false}, {"Administrator", false}});
        const TRows foldersBefore = FolderRows(db);
        const TRows usersBefore = db.Rows("Users", {"Name", "Level", "LibMaintainer", "Administrator"});
        db.StartRun(cdJobs, c.Repairing);
        bool folderErrors = false;
        CheckJobFolders(db.Ctx, folderErrors);
        ASSERT_FALSE(folderErrors);
        db.Ctx.ClearLog();

        bool errors = c.ErrorsBefore;
        CheckUserAccounts(db.Ctx, errors);
        TLogLines expected{{1, lkHeading, UsersHeading}};
        expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_EQ(db.Ctx.Lines, expected);
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
        EXPECT_EQ(FolderRows(db), c.FoldersAfter.empty() ? foldersBefore : c.FoldersAfter);
        EXPECT_EQ(db.Rows("Users", {"Name", "Level", "LibMaintainer", "Administrator"}),
                  c.UsersAfter.empty() ? usersBefore : c.UsersAfter);
    }
}

TEST(CheckUserAccounts, RootFoldersCreatedForUsersJoinTheFolderList) {
    TCheckDatabases db(false);
    AddFolders(db, {{"SuperUser", 0, true}});
    db.Insert("Users", {{"Name", "SuperUser"}, {"Level", 5}});
    db.Insert("Users", {{"Name", "Dora"}, {"Level", 2}});
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckJobFolders(db.Ctx, errors);
    CheckUserAccounts(db.Ctx, errors);
    EXPECT_FALSE(errors);
    const TJobsRunData& data = JobsRunData(db.Ctx);
    EXPECT_EQ(data.FJFolderIDs, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(data.FJFolderData[1].Name, "Dora");
    EXPECT_TRUE(data.FJFolderData[1].IsUserRootFolder);
}

TEST(CheckUserAccounts, WithoutTheFolderListTheCheckEndsWithAnException) {
    TCheckDatabases db(false);
    db.Insert("Users", {{"Name", "SuperUser"}, {"Level", 5}});
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckUserAccounts(db.Ctx, errors);
    EXPECT_TRUE(errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 2u);
    EXPECT_EQ(db.Ctx.Lines[1].Kind, lkException);
    EXPECT_EQ(db.Ctx.Lines[1].Level, 2);
}

// --- CheckJobLocks -------------------------------------------------------------------------------

TEST(CheckJobLocks, StaleLocksAreAWarningOrEmptiedWhenRepairing) {
    struct TCase {
        int Locks;
        bool Repairing;
        TLogLines Lines;
        int64_t LocksAfter;
    };
    const TCase cases[] = {
        {.Locks = 0,
         .Repairing = false,
         .Lines = {{1, lkHeading, "Checking Job Locks table"}},
         .LocksAfter = 0},
        {.Locks = 0,
         .Repairing = true,
         .Lines = {{1, lkHeading, "Checking Job Locks table"}},
         .LocksAfter = 0},
        {.Locks = 2,
         .Repairing = false,
         .Lines = {{1, lkHeading, "Checking Job Locks table"},
                   {2, lkWarning, "Table contains redundant records (non-critical error)"}},
         .LocksAfter = 2},
        {.Locks = 2,
         .Repairing = true,
         .Lines = {{1, lkHeading, "Checking Job Locks table"},
                   {2, lkRepaired, "Emptying redundant records from Job Locks table"}},
         .LocksAfter = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Locks << " locks, repairing " << c.Repairing);
        TCheckDatabases db(false);
        for (int i = 0; i < c.Locks; ++i)
            db.Insert("JobLocks", {{"JobID", i + 1}, {"UserName", "ann"}, {"ComputerName", "PC1"}});
        db.StartRun(cdJobs, c.Repairing);
        bool errors = false;
        CheckJobLocks(db.Ctx, errors);
        EXPECT_EQ(db.Ctx.Lines, c.Lines);
        EXPECT_FALSE(errors);
        EXPECT_EQ(db.RecordCount("JobLocks"), c.LocksAfter);
    }
}

} // namespace
} // namespace crvnt

#include "platform/Folders.h"

#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt {
namespace {

using test::ReadFile;
using test::TScopedEnv;
using test::TTestFolder;

TEST(PathDelimiter, IncludeAndExcludeGiveExactlyOneOrNone) {
    struct TCase {
        const char* Path;
        const char* Included;
        const char* Excluded;
    };
    const TCase cases[] = {
        {"/data/Jobs", "/data/Jobs/", "/data/Jobs"},
        {"/data/Jobs/", "/data/Jobs/", "/data/Jobs"},
        {"/data/Jobs///", "/data/Jobs/", "/data/Jobs"},
        {"/", "/", ""},
        {"", "/", ""},
        {"Jobs", "Jobs/", "Jobs"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IncludeTrailingPathDelimiter(c.Path), c.Included) << c.Path;
        EXPECT_EQ(ExcludeTrailingPathDelimiter(c.Path), c.Excluded) << c.Path;
    }
}

TEST(FileMask, WindowsStylePatterns) {
    struct TCase {
        const char* Name;
        const char* Pattern;
        bool Matches;
    };
    const TCase cases[] = {
        // The optimize backups and their relatives.
        {"Jobs.dbk", "*.??K", true},
        {"Jobs.IBK", "*.??K", true},
        {"Item Resources.bbk", "*.??K", true},
        {"Jobs.dat", "*.??K", false},
        {"Jobs.bk", "*.??K", false},
        {"Jobs.dbkx", "*.??K", false},
        {"a.b.dbk", "*.??K", true},
        {".dbk", "*.??K", true},
        // Saved logs.
        {"Repair Log 20240131 235959.log", "Repair Log *.log", true},
        {"repair log 20240131 235959.LOG", "Repair Log *.log", true},
        {"Repair Log .log", "Repair Log *.log", true},
        {"Repair Log 1.log.bak", "Repair Log *.log", false},
        {"My Repair Log 1.log", "Repair Log *.log", false},
        // Stars and question marks.
        {"anything", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"abc", "a*c", true},
        {"abbbc", "a*b*c", true},
        {"abcb", "a*b*c", false},
        {"ab", "a??", false},
        {"abc", "a??", true},
        // "*.*" is every name; "x.*" also the name without extension.
        {"README", "*.*", true},
        {"notes", "notes.*", true},
        {"notes.txt", "notes.*", true},
        {"notes2", "notes.*", false},
        // A multi-byte character is one character for "?".
        {"Ma\xC3\x9F.dbk", "Ma?.dbk", true},
        {"caf\xC3\xA9", "caf?", true},
        {"caf\xC3\xA9", "caf??", false},
        // A stray byte is matched as itself.
        {"x\xFF.dbk", "x?.dbk", true},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(MatchesFileMask(c.Name, c.Pattern), c.Matches)
            << '"' << c.Name << "\" vs \"" << c.Pattern << '"';
    }
}

TEST(ListFiles, OrdinaryVisibleMatchingFilesSortedWithoutCase) {
    TTestFolder folder;
    folder.Write("Jobs.dbk");
    folder.Write("items.IBK");
    folder.Write("Jobs.dat");
    folder.Write(".hidden.dbk");
    folder.MakeFolder("folder.dbk");
    folder.Write("sub/inner.dbk");
    ASSERT_EQ(symlink((folder / "Jobs.dbk").c_str(), (folder / "link.dbk").c_str()), 0);
    ASSERT_EQ(symlink((folder / "missing").c_str(), (folder / "dangling.dbk").c_str()), 0);

    std::vector<std::string> names = {"stale entry"};
    ListFiles(folder.Path(), "*.??K", names);
    EXPECT_EQ(names, (std::vector<std::string>{"items.IBK", "Jobs.dbk", "link.dbk"}));
    EXPECT_EQ(ListFiles(folder.Path() + "/", "*.DAT"), std::vector<std::string>{"Jobs.dat"});
}

TEST(ListFiles, MissingOrUnreadableFolderGivesNothing) {
    TTestFolder folder;
    EXPECT_TRUE(ListFiles(folder / "missing", "*").empty());
    std::string file = folder.Write("plain.txt");
    EXPECT_TRUE(ListFiles(file, "*").empty());
}

TEST(SystemFolders, UserFolderFromXdgDataHomeOrHome) {
    {
        TScopedEnv xdg("XDG_DATA_HOME", "/srv/users/anna/data/");
        EXPECT_EQ(GetUserAppDataFolder(), "/srv/users/anna/data");
    }
    {
        // A relative value is not a valid XDG folder and is ignored.
        TScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        TScopedEnv home("HOME", "/home/anna");
        EXPECT_EQ(GetUserAppDataFolder(), "/home/anna/.local/share");
    }
    {
        TScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        TScopedEnv home("HOME", "/home/anna/");
        EXPECT_EQ(GetUserAppDataFolder(), "/home/anna/.local/share");
    }
}

TEST(SystemFolders, CommonFolderFromEnvironmentOrVarLib) {
    {
        TScopedEnv common("CRVNT_COMMON_APPDATA", "/opt/shared/");
        EXPECT_EQ(GetCommonAppDataFolder(), "/opt/shared");
    }
    {
        TScopedEnv common("CRVNT_COMMON_APPDATA", "");
        EXPECT_EQ(GetCommonAppDataFolder(), "/var/lib");
    }
}

TEST(FolderOperations, ExistenceAndCreationWithParents) {
    TTestFolder folder;
    std::string file = folder.Write("file.txt", "x");
    EXPECT_TRUE(FolderExists(folder.Path()));
    EXPECT_FALSE(FolderExists(file));
    EXPECT_FALSE(FolderExists(""));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(folder.Path()));
    EXPECT_FALSE(FileExists(""));

    std::string deep = folder / "a/b/c/Repair Logs";
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(FolderExists(deep));
    EXPECT_TRUE(ForceDirectories(deep + "/")) << "an existing folder is success";

    std::error_code ec;
    EXPECT_FALSE(ForceDirectories(file + "/below", &ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(ForceDirectories("", &ec));
}

TEST(FolderOperations, CreationRefusedWithoutRights) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser is never refused";
    }
    TTestFolder folder;
    std::string locked = folder.MakeFolder("locked");
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    std::error_code ec;
    EXPECT_FALSE(ForceDirectories(locked + "/Settings/Repair Logs", &ec));
    EXPECT_EQ(ec, std::errc::permission_denied);
}

TEST(FileOperations, CopyCreatesOrReplacesAndRefusesWhenAsked) {
    TTestFolder folder;
    std::string source = folder.Write("source.log", "new contents");
    std::string target = folder.Write("target.log", "old");

    std::error_code ec;
    EXPECT_FALSE(FileCopy(source, target, true, &ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadFile(target), "old");

    EXPECT_TRUE(FileCopy(source, target, false, &ec)) << ec.message();
    EXPECT_EQ(ReadFile(target), "new contents");
    EXPECT_TRUE(FileCopy(source, folder / "fresh.log", true));
    EXPECT_EQ(ReadFile(folder / "fresh.log"), "new contents");

    EXPECT_FALSE(FileCopy(folder / "missing.log", folder / "other.log", false, &ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(FileCopy(folder.Path(), folder / "other.log", false, &ec)) << "a folder is not copied";
    EXPECT_FALSE(FileCopy(source, folder / "no/such/folder/x.log", false, &ec));

    // No temporary file is left behind, and the source is unchanged.
    EXPECT_EQ(ListFiles(folder.Path(), "*"),
              (std::vector<std::string>{"fresh.log", "source.log", "target.log"}));
    EXPECT_EQ(ReadFile(source), "new contents");
}

TEST(FileOperations, DeleteFilesButNeverFolders) {
    TTestFolder folder;
    std::string file = folder.Write("Jobs.dbk", "x");
    std::string sub = folder.MakeFolder("sub.dbk");
    std::error_code ec;
    EXPECT_TRUE(FileDelete(file, &ec));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(FileDelete(file, &ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(FileDelete(sub, &ec));
    EXPECT_EQ(ec, std::errc::is_a_directory);
    EXPECT_TRUE(FolderExists(sub));
}

TEST(FileOperations, RenameNeverReplacesAnExistingName) {
    TTestFolder folder;
    std::string a = folder.Write("a.dat", "A");
    std::string b = folder.Write("b.dat", "B");
    std::error_code ec;
    EXPECT_FALSE(FileRename(a, b, &ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadFile(a), "A");
    EXPECT_EQ(ReadFile(b), "B");

    EXPECT_TRUE(FileRename(a, folder / "c.dat", &ec)) << ec.message();
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadFile(folder / "c.dat"), "A");
    EXPECT_FALSE(FileRename(folder / "missing", folder / "d.dat", &ec));
}

} // namespace
} // namespace crvnt

#include "data/InstallPaths.h"

#include "data/CrvntExceptions.h"
#include "data/IniFile.h"
#include "platform/Folders.h"
#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace crvnt {
namespace {

using test::TTestFolder;

// An installation in a temporary folder: <tmp>/user stands for the per-user application data,
// <tmp>/common for the all-users one.
class InstallPathsTest : public ::testing::Test {
protected:
    TInstallPaths Paths(TInstallationKind kind) const { return TInstallPaths(kind, Roots()); }
    TInstallRoots Roots() const { return {Folder / "user", Folder / "common"}; }
    std::string UserInstall(const char* kindFolder) const {
        return Folder / "user/Corvanta/" + kindFolder + "/";
    }
    // Writes "Crvnt.INI" in the settings folder of the kind.
    void WriteLocationFile(const char* kindFolder, const std::string& contents) const {
        Folder.Write(std::string("user/Corvanta/") + kindFolder + "/Settings/Crvnt.INI", contents);
    }
    // Runs InitDatabasePaths and returns the message it raises ("" when none).
    static std::string InitError(TInstallPaths& paths) {
        try {
            paths.InitDatabasePaths();
        } catch (const ECrvntException& e) {
            return e.Message();
        }
        return {};
    }

    TTestFolder Folder;
};

TEST_F(InstallPathsTest, FolderLayoutOfEachKind) {
    struct TCase {
        TInstallationKind Kind;
        const char* KindFolder;
    };
    for (TCase c : {TCase{ikSingleUser, "Corvanta SGL"}, TCase{ikNetworkClient, "Corvanta NCL"},
                    TCase{ikDatabaseServer, "Corvanta NSV"}}) {
        TInstallPaths paths = Paths(c.Kind);
        std::string kindFolder = c.KindFolder;
        EXPECT_EQ(paths.GetInstallationFolderName(), "Corvanta/" + kindFolder + "/");
        EXPECT_EQ(paths.GetUserInstallFolder(), Folder / "user/Corvanta/" + kindFolder + "/");
        EXPECT_EQ(paths.GetCommonInstallFolder(), Folder / "common/Corvanta/" + kindFolder + "/");
        EXPECT_EQ(paths.GetSettingsFolder(), Folder / "user/Corvanta/" + kindFolder + "/Settings/");
        EXPECT_EQ(paths.GetDBZipsFolder(), Folder / "common/Corvanta/" + kindFolder + "/dbzips/");
        EXPECT_EQ(paths.GetInstallFileName(),
                  Folder / "common/Corvanta/" + kindFolder + "/lib/crvnt_install.ini");

        paths.InitSettingsPaths();
        EXPECT_EQ(paths.SettingsFileName(), paths.GetSettingsFolder() + "CrvntSettings.INI");
        EXPECT_EQ(paths.OptionsFileName(), paths.GetSettingsFolder() + "CrvntOptions.INI");
        EXPECT_EQ(paths.FiltersFileName(), paths.GetSettingsFolder() + "CrvntFilters.INI");
        EXPECT_EQ(paths.ReportsFolder(), paths.GetSettingsFolder() + "Reports");
        EXPECT_FALSE(FolderExists(paths.GetSettingsFolder())) << "the settings folder is not created";
    }
}

TEST_F(InstallPathsTest, UnknownSystemFolderStartsPathsAtTheRoot) {
    TInstallPaths paths(ikSingleUser, {"", "/"});
    EXPECT_EQ(paths.GetSettingsFolder(), "/Corvanta/Corvanta SGL/Settings/");
    EXPECT_EQ(paths.GetDBZipsFolder(), "/Corvanta/Corvanta SGL/dbzips/");
}

TEST_F(InstallPathsTest, SingleUserDefaultFolders) {
    std::string install = UserInstall("Corvanta SGL");
    TInstallPaths paths = Paths(ikSingleUser);
    EXPECT_EQ(InitError(paths),
              "Corvanta Single-User: Jobs database folder <" + install + "Jobs> does not exist.")
        << "with both folders missing only the Jobs folder is named";
    EXPECT_FALSE(paths.DatabasePathsKnown());
    EXPECT_THROW(paths.GetJobsDatabaseFolder(), ECrvntException);

    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Jobs");
    EXPECT_EQ(InitError(paths),
              "Corvanta Single-User: Library database folder <" + install + "Library> does not exist.");

    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library");
    EXPECT_EQ(InitError(paths), "");
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), install + "Jobs/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), install + "Library/");
}

TEST_F(InstallPathsTest, SingleUserLocationFile) {
    std::string install = UserInstall("Corvanta SGL");
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library");
    std::string data = Folder.MakeFolder("D/Data/Jobs");

    // Only "JobsDB", with a trailing delimiter: it is removed; Library stays the default.
    WriteLocationFile("Corvanta SGL", "[Settings]\r\nJobsDB=" + data + "/\r\n");
    TInstallPaths paths = Paths(ikSingleUser);
    ASSERT_EQ(InitError(paths), "");
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), data + "/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), install + "Library/");

    // A key present with an empty value is used as it is, and names no folder.
    WriteLocationFile("Corvanta SGL", "[settings]\njobsdb=\n");
    TInstallPaths empty = Paths(ikSingleUser);
    EXPECT_EQ(InitError(empty), "Corvanta Single-User: Jobs database folder <> does not exist.");

    // Keys of the network client mean nothing here.
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Jobs");
    WriteLocationFile("Corvanta SGL", "[Settings]\nNetworkRoot=" + Folder / "elsewhere" + "\n");
    TInstallPaths ignored = Paths(ikSingleUser);
    ASSERT_EQ(InitError(ignored), "");
    EXPECT_EQ(ignored.GetJobsDatabaseFolder(), install + "Jobs/");
}

TEST_F(InstallPathsTest, TrailingDelimitersDoNotMatter) {
    std::string jobs = Folder.MakeFolder("db/Jobs");
    std::string library = Folder.MakeFolder("db/Library");
    for (const std::string& suffix : {std::string(), std::string("/"), std::string("//")}) {
        WriteLocationFile("Corvanta SGL",
                          "[Settings]\nJobsDB=" + jobs + suffix + "\nLibDB=" + library + suffix + "\n");
        TInstallPaths paths = Paths(ikSingleUser);
        ASSERT_EQ(InitError(paths), "") << suffix;
        EXPECT_EQ(paths.GetJobsDatabaseFolder(), jobs + "/") << suffix;
        EXPECT_EQ(paths.GetLibraryDatabaseFolder(), library + "/") << suffix;
    }
}

TEST_F(InstallPathsTest, ChosenFoldersTakeThePlaceOfTheConfiguredOnes) {
    std::string jobs = Folder.MakeFolder("chosen/Jobs");
    std::string library = Folder.MakeFolder("chosen/Library");
    // A server's installation file is not read when both are chosen (without one it would be refused).
    TInstallPaths server = Paths(ikDatabaseServer);
    server.InitDatabasePaths(TDatabaseFolderChoice{jobs + "/", library});
    EXPECT_EQ(server.GetJobsDatabaseFolder(), jobs + "/");
    EXPECT_EQ(server.GetLibraryDatabaseFolder(), library + "/");

    // One chosen, the other configured.
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library");
    TInstallPaths single = Paths(ikSingleUser);
    single.InitDatabasePaths(TDatabaseFolderChoice{jobs, ""});
    EXPECT_EQ(single.GetJobsDatabaseFolder(), jobs + "/");
    EXPECT_EQ(single.GetLibraryDatabaseFolder(), UserInstall("Corvanta SGL") + "Library/");

    // A missing chosen folder is named as chosen; a missing configured one as before.
    struct TCase {
        TDatabaseFolderChoice Chosen;
        std::string Message;
    };
    for (const TCase& c :
         {TCase{{Folder / "gone", library},
                "Command line: Jobs database folder <" + Folder / "gone" + "> does not exist."},
          TCase{{jobs, Folder / "gone/"},
                "Command line: Library database folder <" + Folder / "gone" + "> does not exist."},
          TCase{{"", library},
                "Corvanta Single-User: Jobs database folder <" + UserInstall("Corvanta SGL") +
                    "Jobs> does not exist."}}) {
        TInstallPaths paths = Paths(ikSingleUser);
        try {
            paths.InitDatabasePaths(c.Chosen);
            ADD_FAILURE() << c.Message;
        } catch (const ECrvntException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_FALSE(paths.DatabasePathsKnown());
    }
}

TEST_F(InstallPathsTest, NetworkClientWithoutLocationFileUsesTheUserFolderAsRoot) {
    std::string install = UserInstall("Corvanta NCL");
    Folder.MakeFolder("user/Corvanta/Corvanta NCL/Jobs");
    Folder.MakeFolder("user/Corvanta/Corvanta NCL/Library");
    // A location file in the default root is not a shared file: the root was not configured.
    Folder.Write("user/Corvanta/Corvanta NCL/Crvnt.INI", "[Settings]\nJobsDB=/nowhere\n");
    TInstallPaths paths = Paths(ikNetworkClient);
    ASSERT_EQ(InitError(paths), "");
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), install + "Jobs/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), install + "Library/");
}

TEST_F(InstallPathsTest, NetworkClientNetworkRootAndSharedFile) {
    std::string root = Folder.MakeFolder("server/share/db");
    Folder.MakeFolder("server/share/db/Jobs");
    Folder.MakeFolder("server/share/db/Library");
    WriteLocationFile("Corvanta NCL", "[Settings]\nNetworkRoot=" + root + "/\n");

    TInstallPaths plain = Paths(ikNetworkClient);
    ASSERT_EQ(InitError(plain), "");
    EXPECT_EQ(plain.GetJobsDatabaseFolder(), root + "/Jobs/");
    EXPECT_EQ(plain.GetLibraryDatabaseFolder(), root + "/Library/");

    // The shared file in the root may name either folder.
    std::string sharedJobs = Folder.MakeFolder("server/other/Jobs");
    Folder.Write("server/share/db/Crvnt.INI", "[SETTINGS]\nJobsDB=" + sharedJobs + "\n");
    TInstallPaths shared = Paths(ikNetworkClient);
    ASSERT_EQ(InitError(shared), "");
    EXPECT_EQ(shared.GetJobsDatabaseFolder(), sharedJobs + "/");
    EXPECT_EQ(shared.GetLibraryDatabaseFolder(), root + "/Library/");
}

TEST_F(InstallPathsTest, NetworkClientLocalFileWithBothFoldersIgnoresTheSharedFile) {
    std::string root = Folder.MakeFolder("net");
    std::string jobs = Folder.MakeFolder("local/Jobs");
    std::string library = Folder.MakeFolder("local/Library");
    std::string sharedJobs = Folder.MakeFolder("shared/Jobs");
    std::string sharedLibrary = Folder.MakeFolder("shared/Library");
    Folder.Write("net/Crvnt.INI", "[Settings]\nJobsDB=" + sharedJobs + "\nLibDB=" + sharedLibrary + "\n");
    WriteLocationFile("Corvanta NCL",
                      "[Settings]\nNetworkRoot=" + root + "\nJobsDB=" + jobs + "/\nLibDB=" + library + "\n");
    TInstallPaths paths = Paths(ikNetworkClient);
    ASSERT_EQ(InitError(paths), "");
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), jobs + "/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), library + "/");
}

TEST_F(InstallPathsTest, NetworkClientSingleLocalKeyIsOverwrittenByTheRoot) {
    std::string root = Folder.MakeFolder("net");
    Folder.MakeFolder("net/Jobs");
    std::string local = Folder.MakeFolder("local/Jobs");
    std::string sharedJobs = Folder.MakeFolder("shared/Jobs");
    std::string sharedLibrary = Folder.MakeFolder("shared/Library");
    // "JobsDB" was present locally, so neither the local nor the shared value is used for Jobs; the
    // Library folder comes from the shared file.
    Folder.Write("net/Crvnt.INI", "[Settings]\nJobsDB=" + sharedJobs + "\nLibDB=" + sharedLibrary + "\n");
    WriteLocationFile("Corvanta NCL", "[Settings]\nNetworkRoot=" + root + "\nJobsDB=" + local + "\n");
    TInstallPaths paths = Paths(ikNetworkClient);
    ASSERT_EQ(InitError(paths), "");
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), root + "/Jobs/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), sharedLibrary + "/");

    // Without a configured root there is no shared file: both folders are under the user folder.
    WriteLocationFile("Corvanta NCL", "[Settings]\nJobsDB=" + local + "\n");
    TInstallPaths noRoot = Paths(ikNetworkClient);
    EXPECT_EQ(InitError(noRoot), "Corvanta Network Client: Jobs database folder <" +
                                     UserInstall("Corvanta NCL") + "Jobs> does not exist.");
}

TEST_F(InstallPathsTest, NetworkClientEmptyNetworkRootCountsAsConfigured) {
    WriteLocationFile("Corvanta NCL", "[Settings]\nNetworkRoot=\n");
    TInstallPaths paths = Paths(ikNetworkClient);
    std::string error = InitError(paths);
    if (!FolderExists("/Jobs")) {
        EXPECT_EQ(error, "Corvanta Network Client: Jobs database folder </Jobs> does not exist.");
    }
}

TEST_F(InstallPathsTest, DatabaseServerCreatesItsFolders) {
    std::string root = Folder / "srv/corvanta/databases";
    Folder.Write("common/Corvanta/Corvanta NSV/lib/crvnt_install.ini",
                 "[installsettings]\r\nDATABASEDIRECTORY=" + root + "/\r\n");
    TInstallPaths paths = Paths(ikDatabaseServer);
    EXPECT_EQ(paths.GetInstallDatabaseDirectory(), root + "/");
    ASSERT_EQ(InitError(paths), "");
    EXPECT_TRUE(FolderExists(root + "/Jobs"));
    EXPECT_TRUE(FolderExists(root + "/Library"));
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), root + "/Jobs/");
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), root + "/Library/");
    // The per-user location file plays no part for a server.
    WriteLocationFile("Corvanta NSV", "[Settings]\nJobsDB=/nowhere\n");
    TInstallPaths again = Paths(ikDatabaseServer);
    ASSERT_EQ(InitError(again), "");
    EXPECT_EQ(again.GetJobsDatabaseFolder(), root + "/Jobs/");
}

TEST_F(InstallPathsTest, DatabaseServerFoldersThatCannotBeCreated) {
    std::string blocker = Folder.Write("srv/file", "not a folder");
    Folder.Write("common/Corvanta/Corvanta NSV/lib/crvnt_install.ini",
                 "[InstallSettings]\nDatabaseDirectory=" + blocker + "\n");
    TInstallPaths paths = Paths(ikDatabaseServer);
    EXPECT_EQ(InitError(paths),
              "Corvanta Database Server: Jobs database folder <" + blocker + "/Jobs> does not exist.");
}

TEST_F(InstallPathsTest, DatabaseServerWithoutDatabaseDirectoryIsRefused) {
    TInstallPaths paths = Paths(ikDatabaseServer);
    EXPECT_EQ(paths.GetInstallDatabaseDirectory(), "");
    std::string expected = "Corvanta Database Server: the installation file <" + paths.GetInstallFileName() +
                           "> does not name the database folder (key \"DatabaseDirectory\" in section "
                           "\"InstallSettings\").";
    EXPECT_EQ(InitError(paths), expected);

    Folder.Write("common/Corvanta/Corvanta NSV/lib/crvnt_install.ini",
                 "[InstallSettings]\nDatabaseDirectory=/\n");
    TInstallPaths rootOnly = Paths(ikDatabaseServer);
    EXPECT_EQ(InitError(rootOnly), expected);
}

TEST_F(InstallPathsTest, UnreadableLocationFileIsNamed) {
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Jobs");
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library");
    WriteLocationFile("Corvanta SGL",
                      "[" + std::string(TIniFile::MaxLineLength + 10, 'x') + "]\nJobsDB=/x\n");
    TInstallPaths paths = Paths(ikSingleUser);
    std::string error = InitError(paths);
    EXPECT_NE(error.find("Line 1 of the INI file <" + paths.GetSettingsFolder() + "Crvnt.INI>"),
              std::string::npos)
        << error;
    EXPECT_FALSE(paths.DatabasePathsKnown());
}

TEST_F(InstallPathsTest, ProcessWideAccessors) {
    std::string jobs = Folder.MakeFolder("user/Corvanta/Corvanta SGL/Jobs");
    Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library");
    {
        TScopedInstallPaths scope(Paths(ikSingleUser));
        InitSettingsPaths();
        InitDatabasePaths();
        EXPECT_EQ(GetSettingsFolder(), UserInstall("Corvanta SGL") + "Settings/");
        EXPECT_EQ(GetJobsDatabaseFolder(), jobs + "/");
        EXPECT_EQ(GetLibraryDatabaseFolder(), UserInstall("Corvanta SGL") + "Library/");
        EXPECT_EQ(GetDBZipsFolder(), Folder / "common/Corvanta/Corvanta SGL/dbzips/");
        EXPECT_EQ(GetInstallDatabaseDirectory(), "");
        EXPECT_EQ(ProcessInstallPaths().ReportsFolder(), UserInstall("Corvanta SGL") + "Settings/Reports");
    }
    {
        TInstallPaths named = Paths(ikSingleUser);
        named.SetDatabaseFolders("/x/Jobs//", "/x/Library");
        TScopedInstallPaths scope(named);
        EXPECT_EQ(GetJobsDatabaseFolder(), "/x/Jobs/");
        EXPECT_EQ(GetLibraryDatabaseFolder(), "/x/Library/");
    }
}

// A folder named relative to the file that names it is taken from that file's folder, for every kind
// and every file: the installation can be moved and keeps finding its own databases.
TEST_F(InstallPathsTest, RelativeFoldersAreTakenFromTheFileThatNamesThem) {
    struct TCase {
        TInstallationKind Kind;
        std::vector<std::pair<std::string, std::string>> Files; // path under the folder, contents
        std::string Jobs, Library;                              // expected, under the folder
    };
    const std::string sgl = "user/Corvanta/Corvanta SGL/Settings/Crvnt.INI";
    const std::string ncl = "user/Corvanta/Corvanta NCL/Settings/Crvnt.INI";
    const std::vector<TCase> cases = {
        {ikSingleUser,
         {{sgl, "[Settings]\nJobsDB=../../../../db/Jobs/\nLibDB=../../../../db/./Library\n"}},
         "db/Jobs",
         "db/Library"},
        // The root relative to the settings folder, the shared file's folders relative to the root.
        {ikNetworkClient,
         {{ncl, "[Settings]\nNetworkRoot=../../../../net/\n"},
          {"net/Crvnt.INI", "[Settings]\nLibDB=shared/Library\n"}},
         "net/Jobs",
         "net/shared/Library"},
        {ikNetworkClient,
         {{ncl, "[Settings]\nJobsDB=../../../../db/Jobs\nLibDB=../../../../db/Library\n"}},
         "db/Jobs",
         "db/Library"},
        // The database directory relative to the installation file's folder (created there).
        {ikDatabaseServer,
         {{"common/Corvanta/Corvanta NSV/lib/crvnt_install.ini",
           "[InstallSettings]\nDatabaseDirectory=../../../../srv\n"}},
         "srv/Jobs",
         "srv/Library"},
    };
    for (const char* folder : {"db/Jobs", "db/Library", "net/Jobs", "net/shared/Library"})
        Folder.MakeFolder(folder);
    for (const TCase& c : cases) {
        for (const auto& file : c.Files)
            Folder.Write(file.first, file.second);
        TInstallPaths paths = Paths(c.Kind);
        ASSERT_EQ(InitError(paths), "") << c.Files[0].second;
        EXPECT_EQ(paths.GetJobsDatabaseFolder(), Folder / c.Jobs + "/") << c.Files[0].second;
        EXPECT_EQ(paths.GetLibraryDatabaseFolder(), Folder / c.Library + "/") << c.Files[0].second;
    }

    // A missing relative folder is named as it was resolved.
    WriteLocationFile("Corvanta SGL", "[Settings]\nJobsDB=Jobs\n");
    TInstallPaths missing = Paths(ikSingleUser);
    EXPECT_EQ(InitError(missing), "Corvanta Single-User: Jobs database folder <" +
                                      missing.GetSettingsFolder() + "Jobs> does not exist.");
}

} // namespace
} // namespace crvnt

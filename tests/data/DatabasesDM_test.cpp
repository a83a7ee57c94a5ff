// Opening the databases at start-up: the connections and session settings, the test tables and
// their three "Fatal Error" messages, the program-name rule of the structure updates, the version
// check, the table passwords from the settings, and the process's instance.
#include "data/DatabasesDM.h"

#include "data/CrvntExceptions.h"
#include "demo/OldSchema.h"
#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineCursor.h"
#include "tests/data/DatabasesTestSupport.h"

#include <gmock/gmock.h>

namespace crvnt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using DatabasesDMTest = TDatabasesTest;

TEST_F(DatabasesDMTest, StartupConnectsBothDatabasesAndHoldsNoTableAfterwards) {
    CreateCurrentDatabases();
    Session.ProgressSteps = 20;
    ASSERT_EQ(StartupError(), "");
    TDatabasesDM* dm = DatabasesDM();
    ASSERT_NE(dm, nullptr);
    EXPECT_TRUE(dm->Connected());
    EXPECT_FALSE(dm->JobTestTableOpen());
    EXPECT_FALSE(dm->LibTestTableOpen());
    EXPECT_EQ(Session.ProgressSteps, 80);
    EXPECT_EQ(Session.PrivateDir,
              IncludeTrailingPathDelimiter(std::filesystem::temp_directory_path().string()));
    EXPECT_EQ(Session.FindDatabase("jobsdatabase")->Directory(), JobsDir);
    EXPECT_EQ(Session.FindDatabase("LibraryDatabase")->Directory(), LibraryDir);
    EXPECT_THAT(Messages.Boxes, IsEmpty());
    EXPECT_THAT(dm->UpdateStatements(), IsEmpty()); // a current database needs no update
    // The check run can lock both databases.
    EXPECT_NO_THROW(Table(JobsDatabaseName, "Jobs"));
    EXPECT_NO_THROW(Table(LibraryDatabaseName, "Sections"));

    FreeDatabasesDM();
    EXPECT_EQ(DatabasesDM(), nullptr);
    EXPECT_EQ(Jobs->OpenTableCount(), 0);
    EXPECT_EQ(Library->OpenTableCount(), 0);
}

TEST_F(DatabasesDMTest, OpenKeepsTheTestTablesOpenUntilClose) {
    CreateCurrentDatabases();
    TDatabasesDM dm(Environment());
    dm.Open(false, false);
    EXPECT_TRUE(dm.JobTestTableOpen());
    EXPECT_TRUE(dm.LibTestTableOpen());
    // Shared opens: another shared user is welcome, an exclusive one (a check run's lock) is not.
    EXPECT_NO_THROW(Table(JobsDatabaseName, "Jobs", false));
    EXPECT_THROW(Table(JobsDatabaseName, "Jobs", true), EEngineError);
    dm.Close();
    EXPECT_FALSE(dm.JobTestTableOpen());
    EXPECT_FALSE(dm.Connected());
    EXPECT_NO_THROW(Table(JobsDatabaseName, "Jobs", true));
    dm.Close(); // twice is harmless
}

TEST_F(DatabasesDMTest, AMissingDatabaseFolderEndsStartupWithItsMessage) {
    std::filesystem::remove_all(JobsDir);
    try {
        InitDatabasePaths();
        FAIL() << "no error for a missing Jobs folder";
    } catch (const ECrvntException& e) {
        EXPECT_EQ(e.Message(), "Corvanta Single-User: Jobs database folder <" +
                                   ExcludeTrailingPathDelimiter(JobsDir) + "> does not exist.");
    }
    // A folder that goes missing after the paths were determined: the connection fails with the
    // engine's error and nothing is left connected.
    EXPECT_THAT(StartupError(), StartsWith("Engine Error # 11010"));
    ASSERT_NE(DatabasesDM(), nullptr);
    EXPECT_FALSE(DatabasesDM()->Connected());
    EXPECT_EQ(Library->OpenTableCount(), 0);
}

TEST_F(DatabasesDMTest, ReadOnlyJobsFilesAreAFatalErrorAndReadOnlyLibraryFilesAreNot) {
    CreateCurrentDatabases();
    {
        TUnwritableFiles readOnly({JobsDir + "Jobs.dat", JobsDir + "Jobs.idx", JobsDir + "Jobs.blb"});
        if (!readOnly.Works) {
            GTEST_SKIP() << "files cannot be made read-only here";
        }
        EXPECT_EQ(StartupError(),
                  "Fatal Error: The files of the Jobs database in folder " + JobsDir +
                      " are set Read-Only. Corvanta requires that they are writeable. Please use "
                      "Windows Explorer to remove the Read-Only attribute on all of these files.");
        EXPECT_FALSE(DatabasesDM()->JobTestTableOpen());
        FreeDatabasesDM();
    }
    {
        TUnwritableFiles readOnly({LibraryDir + "Sections.dat", LibraryDir + "Sections.idx"});
        EXPECT_EQ(StartupError(), "");
        FreeDatabasesDM();
    }
}

TEST_F(DatabasesDMTest, ADatabaseHeldByAnotherProgramIsLockedForMaintenance) {
    CreateCurrentDatabases();
    const struct {
        std::string Folder;
        const char* Table;
        const char* Caption;
    } cases[] = {{JobsDir, "Jobs", "Jobs"}, {LibraryDir, "Sections", "Library"}};
    for (const auto& c : cases) {
        TTableHeldElsewhere held(c.Folder, c.Table);
        ASSERT_TRUE(held.Holds());
        EXPECT_EQ(StartupError(),
                  std::string("Fatal Error: The ") + c.Caption + " database in folder " + c.Folder +
                      " is currently locked for maintenance. Please consult your system administrator and/or "
                      "go and have a coffee and come back later.");
        FreeDatabasesDM();
    }
    EXPECT_THAT(Messages.Boxes, IsEmpty());
    EXPECT_THAT(EndCodes, IsEmpty());
}

TEST_F(DatabasesDMTest, OtherEngineErrorsNameBothCodesAndTheEngineMessage) {
    CreateCurrentDatabases();
    PatchValue<char>(LibraryDir + "Sections.dat", 9, 0x55); // the file signature: not a table of this engine
    EXPECT_EQ(StartupError(),
              "Fatal Error: The Library database in folder " + LibraryDir +
                  " cannot be opened.\r\n\r\nThe error codes are 12036 and 0.\r\n\r\nThe database "
                  "engine error message is:\r\nThe table or backup file 'Sections' is not valid");
    FreeDatabasesDM();

    // An encrypted Jobs table and no password in the settings.
    std::filesystem::remove(JobsDir + "Jobs.dat");
    std::filesystem::remove(JobsDir + "Jobs.idx");
    std::filesystem::remove(JobsDir + "Jobs.blb");
    TTableDefinition jobs = JobsSchema::Jobs();
    jobs.Password = "SECRET1";
    Session.AddPassword("SECRET1");
    Jobs->CreateTable(jobs);
    Session.RemoveAllPasswords();
    ProgramName = "another program"; // the structure updates would meet the password first
    EXPECT_THAT(StartupError(), StartsWith("Fatal Error: The Jobs database in folder " + JobsDir +
                                           " cannot be opened.\r\n\r\nThe error codes are 10498 and 0."));
    // A password variable that is set but empty is read as none, and then pointed at.
    {
        TScopedEnv empty("CRVNT_JOBS_DB_PASSWORD", "");
        const std::string error = StartupError();
        EXPECT_THAT(error, StartsWith("Fatal Error: The Jobs database in folder " + JobsDir +
                                      " cannot be opened.\r\n\r\nThe error codes are 10498 and 0."));
        EXPECT_THAT(error, ::testing::EndsWith("a password is required\r\n\r\nThe environment variable "
                                               "CRVNT_JOBS_DB_PASSWORD is empty."));
    }
}

// A damaged table is what the tool exists to repair, so it must not keep the tool from starting: the
// table is left byte for byte as it is and named, with its database and folder, in one warning.
TEST_F(DatabasesDMTest, ADamagedTableDoesNotStopStartupAndIsNamedInAWarning) {
    const struct {
        std::string File; // damaged as below
        uint64_t CutTo;   // 0: not cut, byte 33 (the index count) set to 200 instead
        const char* Database;
        const char* Caption;
        const char* Table;
        const char* Damage;
    } cases[] = {
        // The test tables themselves.
        {"Jobs/Jobs.idx", 100, JobsDatabaseName, "Jobs", "Jobs",
         "Engine Error # 9217 Error reading from the table or backup file 'Jobs'"},
        {"Library/Sections.idx", 0, LibraryDatabaseName, "Library", "Sections",
         "Engine Error # 8961 Header information corrupt in the table 'Sections'"},
        // A table the structure updates read.
        {"Jobs/Items.idx", 100, JobsDatabaseName, "Jobs", "Items",
         "Engine Error # 9217 Error reading from the table or backup file 'Items'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        for (const std::string& dir : {JobsDir, LibraryDir}) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
        }
        CreateCurrentDatabases();
        const std::string file = Folder / ("user/Corvanta/Corvanta SGL/" + c.File);
        if (c.CutTo != 0)
            std::filesystem::resize_file(file, c.CutTo);
        else
            PatchValue<uint8_t>(file, 33, 200);
        const std::string before = ReadFile(file);
        Messages.Boxes.clear();

        ASSERT_EQ(StartupError(), "");
        TDatabasesDM* dm = DatabasesDM();
        ASSERT_EQ(dm->DamagedTables().size(), 1u);
        EXPECT_EQ(dm->DamagedTables()[0].DatabaseName, c.Database);
        EXPECT_EQ(dm->DamagedTables()[0].TableName, c.Table);
        EXPECT_FALSE(dm->JobTestTableOpen());
        EXPECT_FALSE(dm->LibTestTableOpen());
        const std::string folder = std::string(c.Caption) == "Jobs" ? JobsDir : LibraryDir;
        ASSERT_EQ(Messages.Boxes.size(), 1u);
        EXPECT_EQ(Messages.Boxes[0].Type, mtWarning);
        EXPECT_EQ(Messages.Boxes[0].Text,
                  std::string("The ") + c.Caption + " database in folder " + folder +
                      " has a damaged table: " + c.Table +
                      "\r\n\r\nThe database engine error message is:\r\n" + c.Damage +
                      "\r\n\r\nThe table has been left as it is. A \"Check, Repair and Optimize\" run "
                      "repairs it; until then a check of the " +
                      c.Caption + " database stops after its physical integrity check.");
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_THAT(EndCodes, IsEmpty());
        FreeDatabasesDM();
    }
}

// The structure updates leave a damaged table exactly as it is and bring the others up to date; the
// next start after a repair updates that table too.
TEST_F(DatabasesDMTest, TheStructureUpdatesLeaveADamagedTableAsItIsAndUpdateTheOthers) {
    CreateTables(*Jobs, OldSchema::JobsTables());
    CreateTables(*Library, OldSchema::LibraryTables());
    std::filesystem::resize_file(JobsDir + "Items.idx", 100);
    const std::string data = ReadFile(JobsDir + "Items.dat");

    ASSERT_EQ(StartupError(), "");
    ASSERT_EQ(DatabasesDM()->DamagedTables().size(), 1u);
    EXPECT_EQ(DatabasesDM()->DamagedTables()[0].TableName, "Items");
    // Only the Jobs database's Items table gains or loses fields in the updates.
    for (const std::string& statement : DatabasesDM()->UpdateStatements()) {
        EXPECT_NE(statement.rfind("Alter table Items add", 0), 0u) << statement;
        EXPECT_NE(statement.rfind("Alter table Items drop", 0), 0u) << statement;
    }
    EXPECT_EQ(ReadFile(JobsDir + "Items.dat"), data);
    EXPECT_EQ(std::filesystem::file_size(JobsDir + "Items.idx"), 100u);
    EXPECT_NE(FindFieldDefinition(ReadTableDefinition(*Jobs, "Material"), "Code"), nullptr);
    EXPECT_NE(FindFieldDefinition(ReadTableDefinition(*Jobs, "Jobs"), "CostTotal"), nullptr);
    EXPECT_THAT(EndCodes, IsEmpty());
    FreeDatabasesDM();
}

TEST_F(DatabasesDMTest, PasswordsComeFromTheEnvironmentOrTheSettingsFile) {
    TScopedEnv jobsEnv("CRVNT_JOBS_DB_PASSWORD", std::nullopt);
    TScopedEnv libraryEnv("CRVNT_LIBRARY_DB_PASSWORD", std::nullopt);
    ProgramName = "another program"; // the databases hold only the tables opened here
    TDatabasesDM dm(Environment());
    EXPECT_EQ(dm.GetJobsDBPassword(), "");
    Folder.Write("user/Corvanta/Corvanta SGL/Settings/Crvnt.INI",
                 "[Engine]\nJobsDBPassword=JOBS123\nLibraryDBPassword=LIB4567\n");
    EXPECT_EQ(dm.GetJobsDBPassword(), "JOBS123");
    EXPECT_EQ(dm.GetLibraryDBPassword(), "LIB4567");
    {
        TScopedEnv env("CRVNT_JOBS_DB_PASSWORD", "ENVPASS");
        EXPECT_EQ(dm.GetJobsDBPassword(), "ENVPASS");
    }

    // Encrypted databases open with the configured passwords; Close takes the Jobs password back.
    TTableDefinition jobs = JobsSchema::Jobs();
    jobs.Password = "JOBS123";
    TTableDefinition sections = LibrarySchema::Sections();
    sections.Password = "LIB4567";
    Session.AddPassword("JOBS123");
    Session.AddPassword("LIB4567");
    Jobs->CreateTable(jobs);
    Library->CreateTable(sections);
    Library->CreateTable(LibrarySchema::Items());
    Session.RemoveAllPasswords();
    dm.Open(false, false);
    EXPECT_TRUE(dm.JobTestTableOpen());
    EXPECT_TRUE(dm.LibTestTableOpen());
    dm.Close();
    EXPECT_EQ(Session.Passwords(), std::vector<std::string>{"LIB4567"});
}

TEST_F(DatabasesDMTest, OnlyTheToolItselfUpdatesTheStructuresButEveryProgramChecksTheVersion) {
    CreateTables(*Jobs, OldSchema::JobsTables());
    CreateTables(*Library, OldSchema::LibraryTables());
    Folder.Write("user/Corvanta/Corvanta SGL/Jobs/stray.dbk", "x");
    for (const char* name : {"Crvnt_dbrepair5", "crvnt_dbrepair5.exe", "crvnt_dbrepair", "data_tests"}) {
        ProgramName = name;
        TDatabasesDM dm(Environment());
        dm.Open(false, false);
        EXPECT_THAT(dm.UpdateStatements(), IsEmpty()) << name;
        EXPECT_TRUE(dm.JobTestTableOpen()) << name;
        dm.Close();
    }
    EXPECT_EQ(ReadTableDefinition(*Jobs, "Items").Fields.size(), OldSchema::JobsTables()[1].Fields.size());
    EXPECT_TRUE(std::filesystem::exists(JobsDir + "stray.dbk"));

    // The tool itself, told to leave the tables alone otherwise: the updates and the backup clean-up
    // run, the test tables are not opened.
    ProgramName = UpdatingProgramFileName;
    TDatabasesDM dm(Environment());
    PatchValue<char>(LibraryDir + "Sections.dat", 9, 0x55); // a test table that would not open
    dm.Open(false, true);
    EXPECT_FALSE(dm.UpdateStatements().empty());
    EXPECT_FALSE(dm.JobTestTableOpen());
    EXPECT_FALSE(std::filesystem::exists(JobsDir + "stray.dbk"));
    EXPECT_THAT(EndCodes, IsEmpty());
    dm.Close();
}

TEST_F(DatabasesDMTest, AVersionMismatchShowsTheJobsVersionAndEndsTheProcess) {
    CreateCurrentDatabases();
    const struct {
        std::string File;
        const char* JobsVersion;
    } cases[] = {{JobsDir + "Jobs.dat", "3.00"}, {LibraryDir + "Items.dat", "4.00"}};
    for (const auto& c : cases) {
        PatchValue<char>(c.File, 8, 5);
        Messages.Boxes.clear();
        EndCodes.clear();
        try {
            OpenDatabasesDM(Environment());
            ADD_FAILURE() << "start-up went on after a version mismatch";
        } catch (const EProcessEnded& e) {
            EXPECT_EQ(e.ExitCode, 1);
        }
        EXPECT_THAT(EndCodes, ElementsAre(1));
        ASSERT_EQ(Messages.Boxes.size(), 1u);
        EXPECT_EQ(Messages.Boxes[0].Type, mtInformation);
        EXPECT_EQ(Messages.Boxes[0].Text,
                  std::string("The database engine and the database do not have the same version.\r\n"
                              "Engine version is 4.00.\r\nDatabase VersionNum is ") +
                      c.JobsVersion +
                      ".\r\nProgram build number is 5.0.0.0.\r\n\r\nPlease contact Corvanta support to "
                      "resolve this.\r\nCorvanta will now close.");
        EXPECT_FALSE(DatabasesDM()->JobTestTableOpen());
        EXPECT_THAT(DatabasesDM()->UpdateStatements(), IsEmpty());
        FreeDatabasesDM();

        // A program that does not touch the tables does not check their version either.
        Messages.Boxes.clear();
        TDatabasesDM dm(Environment());
        dm.Open(false, true);
        EXPECT_THAT(Messages.Boxes, IsEmpty());
        dm.Close();
        PatchValue<char>(c.File, 8, 6);
    }
    EXPECT_EQ(StartupError(), "");
}

TEST_F(DatabasesDMTest, GUIDToStringGivesTheBracedForm) {
    TGUID g;
    g.D1 = 0x6F9619FF;
    g.D2 = 0x8B86;
    g.D3 = 0xD011;
    g.D4 = {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
    EXPECT_EQ(TDatabasesDM::GUIDToString(g), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_EQ(TDatabasesDM::GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(TDatabasesDM::GUIDToString(g).size(), 38u);
}

} // namespace
} // namespace crvnt::test

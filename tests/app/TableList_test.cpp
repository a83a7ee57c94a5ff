// The table utility's list verb, and the messages that tell a missing folder, a file that is not a
// folder, a permission problem and a lock apart, each naming the path.
#include "app/cli/AccessMessages.h"
#include "data/InstallPaths.h"
#include "engine/io/EngineError.h"
#include "tests/app/TableCommandFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace crvnt {
namespace {

using TableListTest = test::TTableCommandTest;

const char* NotesDefinition = R"({"name": "Notes", "fields": [{"name": "Text", "type": "MEMO"}]})";
const char* CodesDefinition =
    R"({"name": "Codes", "fields": [{"name": "Code", "type": "VARCHAR", "length": 8}]})";

// Holds an exclusive lock on a file, as another program holding a table open does.
class THeldFile {
public:
    explicit THeldFile(const std::string& path) : Fd(::open(path.c_str(), O_RDWR)) {
        EXPECT_GE(Fd, 0) << path;
        EXPECT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
    }
    ~THeldFile() { ::close(Fd); }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

private:
    int Fd;
};

TEST_F(TableListTest, ListsEveryTableWithRecordsAndFileSizes) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("notes.json", NotesDefinition)}), 0) << Err.str();
    ASSERT_EQ(Run({"table", "create", Dir, Write("codes.json", CodesDefinition)}), 0) << Err.str();
    ASSERT_EQ(
        Run({"table", "load", Dir, "codes", Write("codes.jsonl", "{\"Code\": \"A\"}\n{\"Code\": \"B\"}\n")}),
        0)
        << Err.str();
    auto size = [](const std::string& path) { return std::to_string(std::filesystem::file_size(path)); };

    ASSERT_EQ(Run({"table", "list", Dir}), 0) << Err.str();
    std::istringstream lines(Out.str());
    std::string heading, codes, notes, total;
    std::getline(lines, heading);
    std::getline(lines, codes);
    std::getline(lines, notes);
    std::getline(lines, total);
    EXPECT_EQ(heading, "Table     Records          Data         Index          BLOB         Total");
    // Name order; "-" for a file the table does not have.
    std::istringstream codeCells(codes);
    std::vector<std::string> cells{std::istream_iterator<std::string>(codeCells), {}};
    ASSERT_EQ(cells.size(), 6u) << codes;
    EXPECT_EQ(cells[0], "Codes");
    EXPECT_EQ(cells[1], "2");
    EXPECT_EQ(cells[2], size(Dir + "/Codes.dat"));
    EXPECT_EQ(cells[3], size(Dir + "/Codes.idx"));
    EXPECT_EQ(cells[4], "-");
    EXPECT_EQ(notes.rfind("Notes           0", 0), 0u) << notes;
    EXPECT_NE(notes.find(size(Dir + "/Notes.blb")), std::string::npos) << notes;
    EXPECT_EQ(total.rfind("2 tables, 2 records, ", 0), 0u) << total;
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest));
}

TEST_F(TableListTest, AnEmptyFolderAndATableThatCannotBeOpened) {
    ASSERT_EQ(Run({"table", "list", Dir}), 0) << Err.str();
    EXPECT_NE(Out.str().find("0 tables, 0 records, 0 bytes\n"), std::string::npos) << Out.str();

    ASSERT_EQ(Run({"table", "create", Dir, Write("codes.json", CodesDefinition)}), 0) << Err.str();
    Write("Broken.dat", "not a table");
    EXPECT_EQ(Run({"table", "list", Dir}), 8);
    EXPECT_NE(Out.str().find("Broken           ?            11             -             -            11\n"),
              std::string::npos)
        << Out.str();
    EXPECT_NE(Out.str().find("\nCodes            0 "), std::string::npos) << Out.str(); // the list goes on
    EXPECT_EQ(Err.str().rfind("Table Broken: Engine Error # ", 0), 0u) << Err.str();
}

// Every verb names a folder problem as such, before the engine gets to speak of table files.
TEST_F(TableListTest, FolderProblemsNameTheFolder) {
    const std::string missing = Dir + "/no-such-folder";
    const std::string file = Write("plain.txt", "x");
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    for (const TCase& c :
         {TCase{{"table", "list", missing}, "Database folder <" + missing + "> does not exist.\n"},
          TCase{{"table", "info", missing, "Jobs"}, "Database folder <" + missing + "> does not exist.\n"},
          TCase{{"table", "verify", missing + "/", "Jobs"},
                "Database folder <" + missing + "> does not exist.\n"},
          TCase{{"table", "list", file}, "Database folder <" + file + "> is not a folder.\n"},
          TCase{{"table", "dump", file, "Jobs"}, "Database folder <" + file + "> is not a folder.\n"}}) {
        EXPECT_EQ(Run(c.Args), 8) << c.Args[1];
        EXPECT_EQ(Err.str(), c.Message);
    }
    // A table that is missing from a folder that exists is still the engine's message.
    EXPECT_EQ(Run({"table", "info", Dir, "Jobs"}), 8);
    EXPECT_NE(Err.str().find("11010"), std::string::npos) << Err.str();
}

TEST(FolderProblemMessage, NamesTheFolderAndWhatIsWrong) {
    struct TCase {
        TAccessProblem Problem;
        const char* Message;
    };
    for (const TCase& c :
         {TCase{TAccessProblem::Missing, "Jobs database folder </d/Jobs> does not exist."},
          TCase{TAccessProblem::NotAFolder, "Jobs database folder </d/Jobs> is not a folder."},
          TCase{TAccessProblem::PermissionDenied,
                "Permission denied: Jobs database folder </d/Jobs> cannot be read."},
          TCase{TAccessProblem::None, ""}})
        EXPECT_EQ(FolderProblemMessage(c.Problem, "Jobs database", "/d/Jobs/"), c.Message);
    EXPECT_EQ(AccessProblemOfOSError(ENOENT), TAccessProblem::Missing);
    EXPECT_EQ(AccessProblemOfOSError(EROFS), TAccessProblem::PermissionDenied);
    EXPECT_EQ(AccessProblemOfOSError(EWOULDBLOCK), TAccessProblem::Locked);
    EXPECT_EQ(AccessProblemOfOSError(EIO), TAccessProblem::None);
}

TEST_F(TableListTest, StartUpFailuresNameTheDatabaseFolderThatCannotBeUsed) {
    const std::string file = Write("plain.txt", "x");
    TInstallPaths paths(ikSingleUser, TInstallRoots{Dir, Dir});
    {
        TScopedInstallPaths scope(paths);
        EXPECT_EQ(DatabaseFolderProblems(), ""); // not known yet
    }
    paths.SetDatabaseFolders(Dir + "/gone", file);
    TScopedInstallPaths scope(paths);
    EXPECT_EQ(DatabaseFolderProblems(), "\r\nJobs database folder <" + Dir +
                                            "/gone> does not exist.\r\nLibrary database folder <" + file +
                                            "> is not a folder.");
}

TEST_F(TableListTest, ALockedTableIsNamedAsLockedWithItsFile) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("codes.json", CodesDefinition)}), 0) << Err.str();
    THeldFile held(Dir + "/Codes.dat");
    EXPECT_EQ(Run({"table", "info", Dir, "codes"}), 8);
    EXPECT_EQ(Err.str(), "Engine Error # 11013 Access denied to table or backup file 'codes'\n<" + Dir +
                             "/Codes.dat> is locked: another program has it open.\n");
    EXPECT_EQ(Run({"table", "verify", Dir, "Codes"}), 8);
    EXPECT_NE(Err.str().find("<" + Dir + "/Codes.dat> is locked"), std::string::npos) << Err.str();
}

TEST_F(TableListTest, AccessDeniedIsToldApartByItsCause) {
    ASSERT_EQ(Run({"table", "create", Dir, Write("codes.json", CodesDefinition)}), 0) << Err.str();
    // The files open and lock fine here, so the error's own errno decides; none means a table held
    // within this process.
    EXPECT_EQ(ExplainAccessDenied(Dir + "/", "Codes", EACCES),
              "Permission denied: table Codes in <" + Dir + "> cannot be read or written.");
    EXPECT_EQ(ExplainAccessDenied(Dir, "Codes", EWOULDBLOCK),
              "Table Codes in <" + Dir + "> is locked: another program has it open.");
    EXPECT_EQ(ExplainAccessDenied(Dir, "Codes", 0),
              "Table Codes in <" + Dir + "> is locked: another program has it open.");
    EXPECT_EQ(ExplainAccessDenied(Dir, "Codes", ENOSPC), "");
    EXPECT_EQ(ExplainEngineError(EEngineError(11013, "Codes", {}, {}, {}, EPERM), Dir, "Codes"),
              "Permission denied: table Codes in <" + Dir + "> cannot be read or written.");
    EXPECT_EQ(ExplainEngineError(EEngineError(9729, "Codes"), Dir, "Codes"), "");
    EXPECT_EQ(ExplainEngineError(EEngineError(11010, "Codes"), Dir + "/gone", "Codes"),
              "Database folder <" + Dir + "/gone> does not exist.");

    // With real permissions (not for root, whom the system lets through).
    if (::geteuid() != 0) {
        std::filesystem::permissions(Dir + "/Codes.dat", std::filesystem::perms::none);
        EXPECT_EQ(Run({"table", "info", Dir, "Codes"}), 8);
        EXPECT_NE(Err.str().find("Permission denied: <" + Dir + "/Codes.dat> cannot be read or written."),
                  std::string::npos)
            << Err.str();
        std::filesystem::permissions(Dir + "/Codes.dat", std::filesystem::perms::owner_all);
    }
}

} // namespace
} // namespace crvnt

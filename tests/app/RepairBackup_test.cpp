// The repair backups over small folders of made-up table files: what goes into an archive, the
// free-space refusal, the kept-archives limit with its ordering, the setting, and the restore verb
// (byte-identical files back, the earlier files moved aside, refusals before any change).

#include "app/cli/CommandLine.h"
#include "app/cli/RestoreCommand.h"
#include "app/core/BackupDeflate.h"
#include "app/core/RepairBackup.h"
#include "engine/io/WorkerPool.h"
#include "platform/Folders.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace crvnt {
namespace {

using apptest::ArchiveContents;
using apptest::FileNames;
using apptest::ReadFile;
using apptest::TFiles;
using apptest::TTempFolder;

// The files of a folder (not its subfolders) and their bytes.
TFiles FolderContents(const std::string& folder) {
    TFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

class RepairBackupTest : public ::testing::Test {
protected:
    TTempFolder Dir;
    std::string Database;
    TRepairBackups Backups;

    void SetUp() override {
        Database = Dir.MakeFolder("Jobs");
        Dir.Write("Jobs/Jobs.dat", std::string(5000, 'j'));
        Dir.Write("Jobs/Jobs.IDX", "index pages");
        Dir.Write("Jobs/items.Blb", std::string("\0\1\2blob", 7));
        Dir.Write("Jobs/engine.lck", "");
        Dir.Write("Jobs/Jobs.dbk", "an optimize backup");
        Dir.Write("Jobs/notes.txt", "not a table file");
        Backups.Folder = Dir / "settings/Repair Backups";
        Backups.Keep = 3;
        Backups.FreeSpace = [](const std::string&) { return uintmax_t{1} << 40; };
    }
    std::string BackUpJobs(const std::string& stamp = "20260101 100000") {
        return Backups.BackUp({{"Jobs", Database}}, stamp).at(0);
    }
};

TEST_F(RepairBackupTest, ArchiveHoldsExactlyTheTableFilesAndNamesItsDatabase) {
    const std::string archive = BackUpJobs();
    EXPECT_EQ(archive, Dir / "settings/Repair Backups/Repair Backup Jobs 20260101 100000.zip");
    TFiles tables = FolderContents(Database);
    for (const char* other : {"engine.lck", "Jobs.dbk", "notes.txt"})
        tables.erase(other);
    EXPECT_EQ(ArchiveContents(archive), tables);
    EXPECT_EQ(RepairBackupDatabase(archive), "Jobs");
    // The folder itself is not touched.
    EXPECT_EQ(FileNames(Database).size(), 6u);
}

// Members are deflated in chunks on the worker pool and joined into one stream: files of several
// chunks, of exactly whole chunks and empty ones read back whole, with the CRC the archive records, the
// same archive for every number of threads.
TEST_F(RepairBackupTest, ChunkedMembersReadBackWholeWithTheirCrcForEveryThreadCount) {
    std::string mixed;
    for (size_t i = 0; mixed.size() < 3 * BackupDeflateChunk + 12345; ++i)
        mixed += i % 7 == 0 ? std::to_string(i * 2654435761u)
                            : std::string(1 + i % 13, static_cast<char>('a' + i % 26));
    Dir.Write("Jobs/Material.dat", mixed);
    Dir.Write("Jobs/Material.idx", std::string(2 * BackupDeflateChunk, '\x55'));
    Dir.Write("Jobs/Empty.blb", "");
    const TFiles expected = [&] {
        TFiles tables = FolderContents(Database);
        for (const char* other : {"engine.lck", "Jobs.dbk", "notes.txt"})
            tables.erase(other);
        return tables;
    }();

    TWorkerPool& pool = TWorkerPool::Process();
    const int32_t threads = pool.ThreadCount();
    std::vector<std::string> archives;
    for (uint32_t count : {1u, 3u, 8u}) {
        SCOPED_TRACE(count);
        pool.SetThreadCount(count);
        archives.push_back(BackUpJobs("20260101 10000" + std::to_string(count)));
        EXPECT_EQ(ArchiveContents(archives.back()), expected);

        int code = 0;
        zip_t* zip = zip_open(archives.back().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        ASSERT_NE(zip, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
            zip_stat_t stat;
            ASSERT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat), 0);
            const std::string& data = expected.at(stat.name);
            EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
            EXPECT_EQ(stat.crc,
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())))
                << stat.name;
            // Reading to the end makes libzip check the CRC of what it inflated.
            zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
            ASSERT_NE(file, nullptr);
            std::string back(data.size() + 1, '\0');
            EXPECT_EQ(zip_fread(file, back.data(), back.size()), static_cast<zip_int64_t>(data.size()))
                << stat.name;
            zip_fclose(file);
        }
        zip_discard(zip);
    }
    pool.SetThreadCount(static_cast<uint32_t>(threads));
    EXPECT_EQ(ReadFile(archives[0]), ReadFile(archives[1]));
    EXPECT_EQ(ReadFile(archives[0]), ReadFile(archives[2]));
}

TEST_F(RepairBackupTest, TooLittleFreeSpaceRefusesBeforeAnythingIsWritten) {
    uintmax_t needed = 0;
    Backups.FreeSpace = [&](const std::string& folder) {
        EXPECT_EQ(folder, Backups.Folder);
        return needed;
    };
    try {
        BackUpJobs();
        ADD_FAILURE() << "no refusal";
    } catch (const ERepairBackupRefused& e) {
        EXPECT_NE(std::string(e.what()).find("Not enough free space for the backup before the repair"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Nothing has been changed."), std::string::npos);
    }
    EXPECT_EQ(FileNames(Backups.Folder), std::vector<std::string>{});
    // The check errs on the safe side: the files' own size is never enough.
    needed = 5000 + 11 + 7;
    EXPECT_THROW(BackUpJobs(), ERepairBackupRefused);
    needed = 1 << 20;
    EXPECT_NO_THROW(BackUpJobs());
}

TEST_F(RepairBackupTest, OnlyTheNewestArchivesOfEachDatabaseAreKept) {
    Backups.Keep = 2;
    const std::string other = Dir.Write("settings/Repair Backups/my own notes.zip", "kept");
    const std::string library = Dir.MakeFolder("Library");
    Dir.Write("Library/Sections.dat", "sections");
    for (const char* stamp : {"20260101 100000", "20260102 090000", "20260102 090000", "20260102 090000"})
        Backups.BackUp({{"Jobs", Database}, {"Library", library}}, stamp);
    // Three runs in the same second are numbered, and the numbers order them.
    EXPECT_EQ(Backups.List("Jobs"), (std::vector<std::string>{"Repair Backup Jobs 20260102 090000 (2).zip",
                                                              "Repair Backup Jobs 20260102 090000 (3).zip"}));
    EXPECT_EQ(Backups.List("Library").size(), 2u);
    EXPECT_TRUE(FileExists(other));
}

TEST_F(RepairBackupTest, KeepSettingWithItsDefault) {
    const std::string settings = Dir / "settings";
    EXPECT_EQ(ReadKeepRepairBackups(settings), DefaultKeepRepairBackups);
    struct TCase {
        const char* Text;
        uint32_t Keep;
    };
    for (const TCase& c : {TCase{"[CheckAndRepair]\nKeepRepairBackups=0\n", 0},
                           TCase{"[checkandrepair]\nkeeprepairbackups= 7 \n", 7},
                           TCase{"[CheckAndRepair]\nKeepRepairBackups=\n", DefaultKeepRepairBackups},
                           TCase{"[Other]\nKeepRepairBackups=9\n", DefaultKeepRepairBackups}}) {
        Dir.Write("settings/Crvnt.INI", c.Text);
        EXPECT_EQ(ReadKeepRepairBackups(settings), c.Keep) << c.Text;
    }
    for (const char* bad : {"-1", "three", "2.5"}) {
        Dir.Write("settings/Crvnt.INI", std::string("[CheckAndRepair]\nKeepRepairBackups=") + bad + "\n");
        try {
            ReadKeepRepairBackups(settings);
            ADD_FAILURE() << bad;
        } catch (const ECrvntException& e) {
            EXPECT_NE(std::string(e.what()).find("KeepRepairBackups"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}

// --- restore ----------------------------------------------------------------------------------------

class RestoreTest : public RepairBackupTest {
protected:
    std::string Out;
    std::string Err;
    int Restore(const std::string& archive, bool yes = true) {
        std::ostringstream out;
        std::ostringstream err;
        TRestoreOptions options;
        options.Archive = archive;
        options.Yes = yes;
        const int code = RunRestoreCommand(
            options,
            [&](const std::string& database) {
                EXPECT_EQ(database, "Jobs");
                return Database;
            },
            out, err);
        Out = out.str();
        Err = err.str();
        return code;
    }
};

TEST_F(RestoreTest, PutsTheTableFilesBackAndMovesTheCurrentOnesAside) {
    const TFiles before = FolderContents(Database);
    const std::string archive = BackUpJobs();
    Dir.Write("Jobs/Jobs.dat", "rewritten by a repair");
    Dir.Write("Jobs/New.dat", "a table made after the backup");
    std::filesystem::remove(Dir / "Jobs/items.Blb");
    const TFiles changed = FolderContents(Database);

    ASSERT_EQ(Restore(archive), ExitNoErrors) << Err;
    EXPECT_EQ(FolderContents(Database), before);
    // The files it replaced, all of them, are in the one new subfolder.
    std::vector<std::string> subfolders;
    for (const auto& entry : std::filesystem::directory_iterator(Database))
        if (entry.is_directory())
            subfolders.push_back(entry.path().string());
    ASSERT_EQ(subfolders.size(), 1u);
    EXPECT_EQ(std::filesystem::path(subfolders[0]).filename().string().rfind("Before Restore ", 0), 0u);
    TFiles aside = FolderContents(subfolders[0]);
    EXPECT_EQ(aside, (TFiles{{"Jobs.dat", changed.at("Jobs.dat")},
                             {"Jobs.IDX", changed.at("Jobs.IDX")},
                             {"New.dat", changed.at("New.dat")}}));
    EXPECT_NE(Out.find("is restored from <" + archive + ">"), std::string::npos) << Out;
}

TEST_F(RestoreTest, RefusalsChangeNothing) {
    const std::string archive = BackUpJobs();
    Dir.Write("Jobs/Jobs.dat", "after the repair");
    const TFiles current = FolderContents(Database);

    // Not confirmed.
    EXPECT_EQ(Restore(archive, false), ExitUsageError);
    EXPECT_EQ(FolderContents(Database), current);

    // A table file open in a program (the engine locks the files of its open tables).
    {
        const int fd = ::open((Dir / "Jobs/Jobs.IDX").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
        EXPECT_EQ(Restore(archive), ExitOperationalError);
        EXPECT_NE(Err.find("is in use (<Jobs.IDX> is open in a program)"), std::string::npos) << Err;
        ::close(fd);
    }
    EXPECT_EQ(FolderContents(Database), current);

    // A zip that is no repair backup, and one whose member would land outside the folder.
    const std::string plain = Dir / "plain.zip";
    const std::string escaping = Dir / "escaping.zip";
    for (const std::string& path : {plain, escaping}) {
        int code = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        const std::string data = "x";
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        zip_file_add(zip, path == plain ? "Jobs.dat" : "../Jobs.dat", source, 0);
        if (path == escaping)
            zip_set_archive_comment(zip, "Jobs", 4);
        ASSERT_EQ(zip_close(zip), 0);
    }
    EXPECT_EQ(Restore(plain), ExitOperationalError);
    EXPECT_NE(Err.find("is not a repair backup"), std::string::npos) << Err;
    EXPECT_EQ(Restore(escaping), ExitOperationalError);
    EXPECT_NE(Err.find("holds <../Jobs.dat>, which is not a table file"), std::string::npos) << Err;
    EXPECT_EQ(Restore(Dir / "missing.zip"), ExitOperationalError);
    EXPECT_EQ(FolderContents(Database), current);
    EXPECT_EQ(FileNames(Database).size(), current.size());
}

} // namespace
} // namespace crvnt

#pragma once
// Fixtures of the database opening and structure update tests: an installation in a temporary folder
// (single-user, databases in its "Jobs" and "Library" folders) put in place of the process's paths,
// a private engine session with both database names bound, a message service that records its
// boxes, an end-of-process function that records its exit code, and files made unwritable even for
// the super-user. A table held open by another process comes from the engine tests' helper.

#include "data/DatabaseVersion.h"
#include "data/DatabasesDM.h"
#include "data/InstallPaths.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"
#include "platform/MessageService.h"
#include "tests/engine/TableHeldElsewhere.h"
#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace crvnt::test {

struct TRecordedBox {
    std::string Text;
    TMsgDlgType Type;
};

class TRecordingMessages final : public IMessageService {
public:
    TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        Boxes.push_back({std::string(text), type});
        return buttons == mbOK ? mrOk : mrNo;
    }
    std::vector<TRecordedBox> Boxes;
};

// Files that no process may write or delete until the object goes: the immutable attribute (which
// binds the super-user too) or, for an ordinary user, the permissions. Works is false when neither
// could be set.
class TUnwritableFiles {
public:
    explicit TUnwritableFiles(std::vector<std::string> paths) : Paths(std::move(paths)) {
        Works = true;
        for (const auto& p : Paths) {
            Works = Set(p, true) && Works;
        }
    }
    ~TUnwritableFiles() {
        for (const auto& p : Paths) {
            Set(p, false);
        }
    }
    TUnwritableFiles(const TUnwritableFiles&) = delete;
    TUnwritableFiles& operator=(const TUnwritableFiles&) = delete;

    bool Works = false;

private:
    static bool Set(const std::string& path, bool on) {
        if (::geteuid() != 0) {
            // A folder keeps its listing; its entries can no longer be added or removed.
            const bool folder = std::filesystem::is_directory(path);
            return ::chmod(path.c_str(), on ? (folder ? 0555 : 0444) : (folder ? 0755 : 0644)) == 0;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::vector<std::string> Paths;
};

// A single-user installation in a temporary folder, its two databases in
// <folder>/user/Corvanta/Corvanta SGL/Jobs and .../Library.
class TDatabasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        JobsDir = Folder.MakeFolder("user/Corvanta/Corvanta SGL/Jobs") + "/";
        LibraryDir = Folder.MakeFolder("user/Corvanta/Corvanta SGL/Library") + "/";
        SettingsDir = Folder / "user/Corvanta/Corvanta SGL/Settings/";
        TInstallPaths paths(ikSingleUser, TInstallRoots{Folder / "user", Folder / "common"});
        Paths = std::make_unique<TScopedInstallPaths>(std::move(paths));
        InitSettingsPaths();
        InitDatabasePaths();
        Jobs = &Session.AddDatabase(JobsDatabaseName, JobsDir);
        Library = &Session.AddDatabase(LibraryDatabaseName, LibraryDir);
    }
    void TearDown() override {
        FreeDatabasesDM();
        Paths.reset();
    }

    TDatabasesDMEnvironment Environment() {
        TDatabasesDMEnvironment env;
        env.Session = &Session;
        env.Messages = &Messages;
        env.ProgramFileName = [this] { return ProgramName; };
        env.ProgramBuildNumber = "5.0.0.0";
        env.EndProcess = [this](int code) { EndCodes.push_back(code); };
        return env;
    }

    void CreateTables(TEngineDatabase& db, const std::vector<TTableDefinition>& tables) {
        for (const auto& t : tables) {
            db.CreateTable(t);
        }
    }
    void CreateCurrentDatabases() {
        CreateTables(*Jobs, JobsSchema::Tables());
        CreateTables(*Library, LibrarySchema::Tables());
    }

    // The error message of start-up's database part ("" when it succeeds).
    std::string StartupError() {
        try {
            OpenDatabasesDM(Environment());
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    std::unique_ptr<TEngineTable> Table(const std::string& database, const std::string& name,
                                        bool exclusive = true) {
        auto t = std::make_unique<TEngineTable>(Session);
        t->DatabaseName = database;
        t->TableName = name;
        t->Exclusive = exclusive;
        t->Open();
        return t;
    }

    TTestFolder Folder;
    std::string JobsDir;
    std::string LibraryDir;
    std::string SettingsDir;
    std::unique_ptr<TScopedInstallPaths> Paths;
    TEngineSession Session{TTableEngine::Instance()};
    TEngineDatabase* Jobs = nullptr;
    TEngineDatabase* Library = nullptr;
    TRecordingMessages Messages;
    std::vector<int> EndCodes;
    std::string ProgramName = UpdatingProgramFileName;
};

} // namespace crvnt::test

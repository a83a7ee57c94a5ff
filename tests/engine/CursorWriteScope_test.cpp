// The write frame of the cursor's record operations on a shared table: a refused operation releases
// the table's write lock, so that another process can write the table at once.
//
// The write lock is a byte-range lock of the database's lock file, which another session of the same
// process would never see held: the writer that proves the lock free is a child process.
#include "EngineErrorCode.h"
#include "TableTestSupport.h"

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace crvnt::test {

namespace {

void AppendName(TEngineCursor& c, const std::string& name) {
    std::vector<uint8_t> rec = c.NewRecord();
    SetFieldString(c.Fields()[1], rec.data(), name);
    c.AppendRecord(rec, {});
}

// Appends a record through a shared cursor of a child process that waits at most a second for the
// write lock; true when it could.
bool AnotherProcessCanAppend(const std::string& dir, const std::string& name) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        int rc = 0;
        try {
            TTableEngine::Instance().Settings().TableWriteLockTimeout = 1;
            TEngineSession session(TTableEngine::Instance());
            TEngineCursor c(session.AddDatabase("TestDB", dir), "Customer", false, false);
            c.Open();
            AppendName(c, name);
            c.Close();
        } catch (...) {
            rc = 1;
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class CursorWriteScopeTest : public TTableTest {
protected:
    void SetUp() override {
        TTableTest::SetUp();
        Db->CreateTable(CustomerDefinition());
    }
};

TEST_F(CursorWriteScopeTest, ARefusedOperationReleasesTheSharedWriteLock) {
    TEngineCursor c(*Db, "Customer", false, false);
    c.Open();
    AppendName(c, "Ames");
    AppendName(c, "Bell");
    const int nameField = c.FieldIndex("Name");
    struct TCase {
        const char* What;
        std::function<void()> Refused;
        uint16_t Code;
    };
    const TCase cases[] = {
        {"append with a duplicate unique key", [&] { AppendName(c, "AMES"); }, ERR_KEY_VIOLATION},
        {"append without a required value", [&] { c.AppendRecord(c.NewRecord(), {}); }, ERR_REQUIRED},
        {"modify onto another record's unique key",
         [&] {
             ASSERT_TRUE(c.Locate({nameField}, {std::string("Bell")}, false, false));
             std::vector<uint8_t> rec = c.CurrentRecord();
             SetFieldString(c.Fields()[1], rec.data(), "ames");
             c.ModifyRecord(rec, {});
         },
         ERR_KEY_VIOLATION},
    };
    int written = 0;
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.What);
        EXPECT_EQ(CodeOf(t.Refused), t.Code);
        EXPECT_TRUE(AnotherProcessCanAppend(Dir, "Writer " + std::to_string(++written)));
    }
    EXPECT_EQ(c.RecordCount(), 2 + written);
    c.Close();
    ExpectTableConsistent(*Db, "Customer");
}

} // namespace crvnt::test

#pragma once
// A table held exclusively by another process: a child process opens it in a session of its own and
// keeps it open until Release (or the end of the object), so that a test can check what this process
// is refused meanwhile.

#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace crvnt::test {

class TTableHeldElsewhere {
public:
    // Starts the child on table of the database folder dir and waits until it has opened the table
    // (or failed to).
    TTableHeldElsewhere(const std::string& dir, const std::string& table) {
        if (::pipe(ToChild) != 0 || ::pipe(ToParent) != 0) {
            throw std::runtime_error("cannot create the pipes to the child process");
        }
        Child = ::fork();
        if (Child < 0) {
            throw std::runtime_error("cannot start the child process");
        }
        if (Child == 0) {
            ::_exit(HoldInChild(dir, table));
        }
        char answer = 0;
        Holding = ::read(ToParent[0], &answer, 1) == 1 && answer == 'o';
    }
    ~TTableHeldElsewhere() {
        Release();
        for (int fd : {ToChild[0], ToChild[1], ToParent[0], ToParent[1]}) {
            ::close(fd);
        }
    }
    TTableHeldElsewhere(const TTableHeldElsewhere&) = delete;
    TTableHeldElsewhere& operator=(const TTableHeldElsewhere&) = delete;

    // Whether the child holds the table.
    bool Holds() const { return Holding; }

    // Tells the child to close the table and waits for it to end: true when it opened and closed the
    // table without an error.
    bool Release() {
        if (Child <= 0) {
            return Released;
        }
        const char go = 'x';
        (void)!::write(ToChild[1], &go, 1);
        int status = 0;
        ::waitpid(Child, &status, 0);
        Child = 0;
        Released = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return Released;
    }

private:
    // The child's part: 'o' to the parent once the table is open, 'f' when it cannot be opened.
    int HoldInChild(const std::string& dir, const std::string& table) {
        char signal = 'o';
        try {
            TEngineSession session(TTableEngine::Instance());
            session.AddDatabase("TestDB", dir);
            TEngineTable t(session);
            t.DatabaseName = "TestDB";
            t.TableName = table;
            t.Exclusive = true;
            t.Open();
            (void)!::write(ToParent[1], &signal, 1);
            (void)!::read(ToChild[0], &signal, 1);
            t.Close();
            return 0;
        } catch (...) {
            signal = 'f';
            (void)!::write(ToParent[1], &signal, 1);
            return 1;
        }
    }

    int ToChild[2] = {-1, -1};
    int ToParent[2] = {-1, -1};
    pid_t Child = 0;
    bool Holding = false;
    bool Released = false;
};

} // namespace crvnt::test

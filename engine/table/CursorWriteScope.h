#pragma once
// One write operation of a cursor, from BeginWrite to EndWrite.
//
// BeginWrite refuses a read-only table and, on a shared table, takes the table's write lock and
// catches up with the changes of other sessions. EndWrite writes the changes out (a shared table at
// once, with new update stamps; an exclusive one unless in a bulk update) and releases the lock.
// Commit ends the operation as succeeded: errors of writing it out are raised. Leaving the scope
// without Commit (the operation raised) ends it as failed: the lock is released and the operation's
// own error is the one the caller sees, so the destructor raises nothing.

#include "engine/table/EngineCursor.h"

namespace crvnt {

class TCursorWriteScope {
public:
    explicit TCursorWriteScope(TEngineCursor& cursor) : Cursor(cursor) { Cursor.BeginWrite(); }
    ~TCursorWriteScope() {
        if (!Ended) {
            Cursor.EndWrite(false); // reports nothing after a failed operation
        }
    }
    TCursorWriteScope(const TCursorWriteScope&) = delete;
    TCursorWriteScope& operator=(const TCursorWriteScope&) = delete;

    // Ends the operation as succeeded. When writing it out fails, the error is raised and the scope
    // is over all the same (the lock was released).
    void Commit() {
        Ended = true;
        Cursor.EndWrite(true);
    }

private:
    TEngineCursor& Cursor;
    bool Ended = false;
};

} // namespace crvnt

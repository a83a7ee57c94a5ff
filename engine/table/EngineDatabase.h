#pragma once
// A named database bound to a directory; opens or creates "engine.lck" there and resolves, creates,
// renames and deletes the tables' files.

#include "engine/record/TableDefinition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TEngineSession;

class TEngineDatabase {
public:
    TEngineDatabase(TEngineSession& session, std::string databaseName, std::string directory);
    ~TEngineDatabase();
    TEngineDatabase(const TEngineDatabase&) = delete;
    TEngineDatabase& operator=(const TEngineDatabase&) = delete;

    const std::string& DatabaseName() const;
    const std::string& Directory() const; // with exactly one trailing "/"
    void SetDirectory(const std::string& directory);
    TEngineSession& Session();

    // Opens the database: the lock file is created or opened in the directory (a database whose lock
    // file can be neither created nor opened is treated as read-only). Reference counted by the tables.
    void Open();
    void Close();
    bool Connected() const;
    bool IsReadOnly() const;
    int OpenTableCount() const; // references held by open tables (and explicit Opens)

    // Table files: the path of a table's file with the given extension, resolved in the directory
    // without regard to case (an existing "supplier.dat" is table "Supplier"); new files take the name
    // as given.
    std::string TableFilePath(const std::string& tableName, const std::string& extension) const;
    bool TableExists(const std::string& tableName) const;
    // Creates a table from its definition (error 13060 when it exists and overwrite is false).
    void CreateTable(const TTableDefinition& spec, bool overwrite = false);
    void DeleteTable(const std::string& tableName);
    void RenameTable(const std::string& oldName, const std::string& newName);
    std::vector<std::string> TableNames() const;
    // The table write lock of shared tables: a byte-range lock in the lock file, waited for up to the
    // engine's TableWriteLockTimeout (10227 / 10228). Exclusive tables never take it.
    void WriteLockTable(const std::string& tableName);
    void WriteUnlockTable(const std::string& tableName);
    // The caller holds the database locked against every other program (the check run holds a table
    // of it open exclusively, and every program of the suite opens that table first): shared cursors
    // then skip reading the files' update stamps before each call. Changes made by this process's
    // other cursors are still caught (the engine's register counts them), and the first call of each
    // cursor after the lock was taken reads the stamps once. Moving the database to another directory
    // ends it.
    void SetLockedExclusively(bool locked);
    // 0 while not locked; else a number that is new for each lock taken.
    uint64_t ExclusiveLockNumber() const;
    // The key of a table in the engine's register of open tables.
    std::string TableUseKey(const std::string& tableName) const;
    // Raises an engine error when a table name could not name a file of this directory (empty, a
    // path separator, "." or "..").
    static void CheckTableName(const std::string& tableName);

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    friend class TEngineTable;
    friend class TEngineCursor;
};

} // namespace crvnt

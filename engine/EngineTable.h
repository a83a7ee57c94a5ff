#pragma once
// The table component and the objects it is bound to.
//
//   TTableEngine       process-wide engine object: settings (TEngineSettings), the sessions
//   TEngineSession     ProgressSteps, PrivateDir, known passwords, lock protocol settings; its databases
//   TEngineDatabase    a named database bound to a directory; opens/creates "engine.lck" there
//   TEngineTable       a table component bound by DatabaseName to a database: open/close, dataset
//                      navigation in index order, ranges, locate, field access, the edit state machine,
//                      record operations, and the maintenance calls VerifyTable / RepairTable /
//                      OptimizeTable with their events.
//
// Strings are the engine's 8-bit text (Windows-1252 bytes); the front ends convert at their boundary.
// Every failure raises EEngineError with its code, except the dataset-layer errors (operating on a
// closed table, "Cannot perform this operation on an open dataset", field not found) which raise
// EDatasetError with a user-readable message.

#include "engine/EngineError.h"
#include "engine/TableDefinition.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace crvnt {

struct TEngineSettings;
class TEngineCursor;
class TEngineSession;
class TEngineDatabase;

// Errors of the dataset layer (not engine errors: they have no engine code).
class EDatasetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field value handed to or from the dataset layer: null, integer, float, Boolean or text.
using TEngineValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

enum class TDatasetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// One field of the open table's current record buffer.
class TEngineField {
public:
    virtual ~TEngineField() = default;
    virtual const std::string& FieldName() const = 0;
    virtual uint8_t DataType() const = 0;
    virtual uint8_t SubType() const = 0;
    virtual int Size() const = 0; // declared length for strings, else 0

    virtual bool IsNull() const = 0;
    virtual void Clear() = 0; // sets null (table must be in edit or insert state)

    virtual int64_t AsInteger() const = 0; // null reads as 0
    virtual double AsFloat() const = 0;
    virtual double AsCurrency() const { return AsFloat(); }
    virtual bool AsBoolean() const = 0;
    virtual std::string AsString() const = 0; // memo BLOBs read their whole text
    virtual double AsDateTime() const = 0;    // days since 1899-12-30, fraction = time of day
    virtual std::string AsBlob() const = 0;   // raw BLOB bytes (decompressed)
    virtual TEngineValue Value() const = 0;

    virtual void SetInteger(int64_t v) = 0;
    virtual void SetFloat(double v) = 0;
    virtual void SetCurrency(double v) { SetFloat(v); }
    virtual void SetBoolean(bool v) = 0;
    virtual void SetString(const std::string& v) = 0;
    virtual void SetDateTime(double v) = 0;
    virtual void SetBlob(const std::string& bytes) = 0;
    virtual void SetValue(const TEngineValue& v) = 0;
};

enum TLocateOption : unsigned { loNone = 0, loCaseInsensitive = 1, loPartialKey = 2 };

class TTableEngine {
public:
    // The process-wide engine (created on first use).
    static TTableEngine& Instance();

    TEngineSettings& Settings();
    // The default session, which the tool uses.
    TEngineSession& DefaultSession();

    // In-process register of open tables, keyed by the data file's canonical path: a second open of
    // a table fails with 11013 when either of the two opens is exclusive.
    void AcquireTableUse(const std::string& key, bool exclusive, const std::string& tableName);
    void ReleaseTableUse(const std::string& key);
    bool TableInUse(const std::string& key) const;

    TTableEngine();
    ~TTableEngine();
    TTableEngine(const TTableEngine&) = delete;
    TTableEngine& operator=(const TTableEngine&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

class TEngineSession {
public:
    explicit TEngineSession(TTableEngine& engine);
    ~TEngineSession();
    TEngineSession(const TEngineSession&) = delete;
    TEngineSession& operator=(const TEngineSession&) = delete;

    int ProgressSteps = 20; // 0..100
    std::string PrivateDir; // temporary location for optimize; empty = system temp folder
    enum class TLockProtocol { lpPessimistic, lpOptimistic } LockProtocol = TLockProtocol::lpPessimistic;
    int LockRetryCount = 15;
    int LockWaitTime = 100;

    // Known table passwords (never logged). Encrypted tables open when one matches their digest.
    void AddPassword(const std::string& password);
    void RemoveAllPasswords();
    const std::vector<std::string>& Passwords() const;

    // Binds a database name to a directory (creates the database object, or re-points it when it
    // exists and no table of it is open). Names compare without regard to case.
    TEngineDatabase& AddDatabase(const std::string& databaseName, const std::string& directory);
    TEngineDatabase* FindDatabase(const std::string& databaseName);
    void RemoveDatabase(const std::string& databaseName);

    TTableEngine& Engine();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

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
    void CreateTable(const TTableSpec& spec, bool overwrite = false);
    void DeleteTable(const std::string& tableName);
    void RenameTable(const std::string& oldName, const std::string& newName);
    std::vector<std::string> TableNames() const;
    // The table write lock of shared tables: a byte-range lock in the lock file, waited for up to the
    // engine's TableWriteLockTimeout (10227 / 10228). Exclusive tables never take it.
    void WriteLockTable(const std::string& tableName);
    void WriteUnlockTable(const std::string& tableName);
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

class TEngineTable {
public:
    TEngineTable();
    explicit TEngineTable(TEngineSession& session);
    ~TEngineTable(); // closes the table
    TEngineTable(const TEngineTable&) = delete;
    TEngineTable& operator=(const TEngineTable&) = delete;

    // Properties (set while closed).
    std::string DatabaseName;
    std::string TableName;
    bool Exclusive = false;
    bool ReadOnly = false;
    // The index navigation follows: "" = primary index, else a secondary index name (any case).
    // May be changed while open (the current record is kept when possible).
    void SetIndexName(const std::string& indexName);
    const std::string& IndexName() const;

    // Events of the maintenance operations.
    std::function<void(TEngineTable& sender, const std::string& step, int percentDone)> OnVerifyProgress;
    std::function<void(TEngineTable& sender, const std::string& logMessage)> OnVerifyLog;
    std::function<void(TEngineTable& sender, const std::string& step, int percentDone)> OnRepairProgress;
    std::function<void(TEngineTable& sender, const std::string& logMessage)> OnRepairLog;
    std::function<void(TEngineTable& sender, int percentDone)> OnOptimizeProgress;

    // Open: the database named DatabaseName must have been added to the session. Errors 11010 (missing),
    // 11013 (held elsewhere / exclusive conflict), 12035, 12036, 10498, 8961 ...
    void Open();
    void Close();
    bool Active() const;
    TDatasetState State() const;

    // Navigation in the selected index order, restricted to the current range.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    // Number of records in the current range (all active records without a range).
    int64_t RecordCount() const;

    // Range on the leading key fields of the selected index; both ends inclusive.
    void SetRange(const std::vector<TEngineValue>& startValues, const std::vector<TEngineValue>& endValues);
    void CancelRange();
    // Exact find on the leading key fields of the selected index; positions on the first match.
    bool FindKey(const std::vector<TEngineValue>& keyValues);
    // Locate by one or several fields ("ParentID;Name"); uses an index whose leading fields match when
    // one exists, else scans in the current order. Positions on the first match.
    bool Locate(const std::string& fieldNames, const std::vector<TEngineValue>& values,
                unsigned options = loNone);

    // Fields of the current record (or of the record being edited/inserted).
    TEngineField& FieldByName(const std::string& fieldName);
    TEngineField* FindField(const std::string& fieldName);
    int FieldCount() const;
    TEngineField& Fields(int index);
    int32_t RecordID() const; // record ID of the current record
    int32_t PhysicalRecordNumber() const;

    // Edit state machine.
    void Edit();
    void Insert();
    void Append();
    void Post(); // writes; errors 9729, 9730, 9731, 9732 leave the table unchanged (state stays)
    void Cancel();
    // Posts a modified record being edited or inserted (cancels an unmodified one); navigation,
    // ranges and searches do this first.
    void CheckBrowseMode();
    void Delete(); // deletes the current record; 8709 when there is none

    void EmptyTable(); // exclusive only (10253)
    // Exclusive tables write every change at the end of its record operation; in a bulk update (a
    // load of many records) changes are written when the bulk update ends and at Close.
    void SetBulkUpdate(bool bulk);
    int32_t GetLastAutoIncValue() const;

    // Maintenance (the component must be closed, else EDatasetError
    // "Cannot perform this operation on an open dataset").
    bool VerifyTable();
    bool RepairTable(bool forceIndexRebuild);
    void OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups);

    // Structure of the open table (for "table info" and restructuring).
    TTableSpec Structure() const;

    struct TImpl; // implementation (engine/EngineTable.cpp)

private:
    std::unique_ptr<TImpl> Impl;
};

} // namespace crvnt

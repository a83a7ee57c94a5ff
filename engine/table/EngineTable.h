#pragma once
// The table component TEngineTable: bound by DatabaseName to a database of a session (TEngineSession,
// TEngineDatabase), it opens and closes a table, navigates it in index order, with ranges and locate,
// gives field access, runs the edit state machine and the record operations, and the maintenance calls
// VerifyTable / RepairTable / OptimizeTable with their events.
//
// Strings are the engine's 8-bit text (Windows-1252 bytes); the front ends convert at their boundary.
// Every failure raises EEngineError with its code, except the dataset-layer errors (operating on a
// closed table, "Cannot perform this operation on an open dataset", field not found) which raise
// EDatasetError with a user-readable message.

#include "engine/io/EngineError.h"
#include "engine/record/TableDefinition.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineField.h"
#include "engine/table/RemovedRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TEngineSession;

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
    // RepairTable: each record the repair removes, before it is removed (TMaintenanceEvents).
    std::function<void(TEngineTable& sender, const TRemovedRecord& record)> OnRepairRecordRemoved;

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
    // load of many records) changes are written when the bulk update ends and at Close. deferKeys:
    // into empty trees the appends' keys go in bulk (TEngineCursor::SetBulkUpdate).
    void SetBulkUpdate(bool bulk, bool deferKeys = false);
    int32_t GetLastAutoIncValue() const;

    // Maintenance (the component must be closed, else EDatasetError
    // "Cannot perform this operation on an open dataset").
    bool VerifyTable();
    bool RepairTable(bool forceIndexRebuild);
    void OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups);

    // Structure of the open table (for "table info" and restructuring).
    TTableDefinition Structure() const;

    struct TImpl; // implementation (engine/table/EngineTableImpl.h)

private:
    std::unique_ptr<TImpl> Impl;
};

} // namespace crvnt

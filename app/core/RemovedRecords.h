#pragma once
// Records a repair removes are kept. The engine hands each one over before it is removed
// (TEngineTable::OnRepairRecordRemoved); the physical stage writes it, with its values and BLOBs, as
// one line of the table utility's record form (app/core/RecordJson.h) to
//
//     <Repair Backups folder>/<database> <table> removed <yyyymmdd hhmmss>.jsonl
//
// ("Jobs Items removed 20240505 101010.jsonl"), so that `crvnt_dbrepair5 table load DIR TABLE FILE`
// can put it back once the conflict is resolved. The file and its folder are created with the first
// record; every line is written out before the engine goes on, and a line that cannot be written
// raises, which ends the table's repair with the record kept.

#include "app/core/RecordJson.h"
#include "engine/table/RemovedRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

// The name of a removed-records file ("Jobs Items removed 20240505 101010.jsonl").
std::string RemovedRecordsFileName(const std::string& database, const std::string& table,
                                   const std::string& timeStamp);

// A removed record's fields, read-only, for RecordToJson. A field whose bytes lie outside the record
// and a BLOB that could not be read are null.
class TRemovedRecordFields final : public IRecordFields {
public:
    explicit TRemovedRecordFields(const TRemovedRecord& record);
    ~TRemovedRecordFields() override;
    int32_t RecordID() const override { return Record.RecordID; }
    int FieldCount() const override { return static_cast<int>(FieldObjects.size()); }
    TEngineField& Fields(int index) override { return *FieldObjects[static_cast<size_t>(index)]; }

private:
    const TRemovedRecord& Record;
    std::vector<std::unique_ptr<TEngineField>> FieldObjects;
};

// One table's removed-records file, written as records arrive.
class TRemovedRecordsFile {
public:
    // folder: the Repair Backups folder (created when the first record arrives).
    TRemovedRecordsFile(std::string folder, const std::string& database, const std::string& table,
                        const std::string& timeStamp);
    // Appends the record as one JSON line and writes it out; raises std::runtime_error naming the
    // file when it cannot.
    void Write(const TRemovedRecord& record);
    const std::string& Path() const { return FilePath; }
    int64_t Count() const { return Written; }

private:
    std::string Folder;
    std::string FilePath;
    int64_t Written = 0;
};

} // namespace crvnt

// The table component's maintenance calls: VerifyTable, RepairTable and OptimizeTable run on a cursor
// of their own, with the component's events connected to the cursor's for the length of the call.
#include "engine/table/EngineTableImpl.h"

#include <functional>
#include <string>

namespace crvnt {

namespace {

// The pattern shared by the three maintenance calls: closed component, database opened for the
// call, a fresh exclusive cursor that the operation opens itself, events connected for the call and
// disconnected (with the cursor freed) on every way out.
template <typename TOperation>
auto RunMaintenance(TEngineTable& table, TEngineTable::TImpl& impl, const TMaintenanceEvents& events,
                    TOperation operation) {
    if (table.Active()) {
        throw EDatasetError("Cannot perform this operation on an open dataset");
    }
    TEngineDatabase& db = impl.Database(table.DatabaseName);
    db.Open();
    struct TRelease {
        TEngineDatabase& Db;
        ~TRelease() { Db.Close(); }
    } release{db};
    TEngineCursor cursor(db, table.TableName, true, table.ReadOnly);
    cursor.Events = events;
    struct TDisconnect {
        TEngineCursor& C;
        ~TDisconnect() { C.Events = TMaintenanceEvents{}; }
    } disconnect{cursor};
    return operation(cursor);
}

using TLogEvent = decltype(TEngineTable::OnVerifyLog); // the same type as OnRepairLog
using TProgressEvent = decltype(TEngineTable::OnVerifyProgress);

// A verify or repair call: the component's log and progress events (those of verify or those of
// repair) connected to the cursor's, and the options that report through exactly the events set.
struct TRepairCall {
    TMaintenanceEvents Events;
    TRepairOptions Options;
};

TRepairCall ConnectRepairEvents(TEngineTable& table, const TLogEvent& onLog,
                                const TProgressEvent& onProgress) {
    TRepairCall call;
    if (onLog) {
        call.Events.Log = [&table, &onLog](const std::string& text) { onLog(table, text); };
    }
    if (onProgress) {
        call.Events.Progress = [&table, &onProgress](const std::string& step, int percent) {
            onProgress(table, step, percent);
        };
    }
    call.Options.SendProgress = static_cast<bool>(onProgress);
    call.Options.SendLog = static_cast<bool>(onLog);
    return call;
}

} // namespace

bool TEngineTable::VerifyTable() {
    TRepairCall call = ConnectRepairEvents(*this, OnVerifyLog, OnVerifyProgress);
    call.Options.VerifyOnly = true;
    return RunMaintenance(*this, *Impl, call.Events,
                          [&](TEngineCursor& c) { return c.RepairTable(call.Options); });
}

bool TEngineTable::RepairTable(bool forceIndexRebuild) {
    TRepairCall call = ConnectRepairEvents(*this, OnRepairLog, OnRepairProgress);
    call.Options.ForceIndexRebuild = forceIndexRebuild;
    if (OnRepairRecordRemoved) {
        call.Events.RecordRemoved = [this](const TRemovedRecord& record) {
            OnRepairRecordRemoved(*this, record);
        };
    }
    return RunMaintenance(*this, *Impl, call.Events,
                          [&](TEngineCursor& c) { return c.RepairTable(call.Options); });
}

void TEngineTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
    TMaintenanceEvents events;
    if (OnOptimizeProgress) {
        events.OptimizeProgress = [this](int percent) { OnOptimizeProgress(*this, percent); };
    }
    const bool sendProgress = static_cast<bool>(OnOptimizeProgress);
    RunMaintenance(*this, *Impl, events, [&](TEngineCursor& c) {
        return c.OptimizeTable(optimizeIndexName, suppressBackups, sendProgress);
    });
}

} // namespace crvnt

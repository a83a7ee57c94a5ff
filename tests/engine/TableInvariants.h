#pragma once
// What verify and repair promise about a table, checked on a table of a database of a session (the
// engine tests and the fuzz target share these checks; no test framework is needed here):
//   - a verify and a check-only run change no byte of the table's files;
//   - a verify that finds nothing means that the table opens and every active record reads, with its
//     BLOBs, in the order of every index;
//   - after a repair that fixed everything it found: (a) the table opens, (b) every active record
//     reads with its BLOBs, (c) a verify finds nothing and (d) a second repair finds nothing.
// A repair that says a finding "cannot be fixed" makes no promise; a run refused with an engine error
// (a file that is not a table file at all) changes nothing either.
// Each check returns "" when the promise holds, else what broke it.

#include "engine/io/EngineError.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace crvnt::test {

// The bytes of every file of a folder by name, but the lock file, whose byte-range locks say who
// holds a table and are no part of it.
inline std::map<std::string, std::string> FolderBytes(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "engine.lck") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string& bytes = files[name];
        bytes.resize(static_cast<size_t>(entry.file_size()));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    return files;
}

// One verify or repair run: its result and log, or the error that refused it.
struct TMaintenanceRun {
    bool Result = false;
    bool Refused = false;
    std::string Error;
    std::vector<std::string> Lines;

    bool Says(const std::string& text) const {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // The log, one line each, for a failure message.
    std::string Log() const {
        std::string s = Error.empty() ? "" : "refused: " + Error + "\n";
        for (const auto& l : Lines) {
            s += "  " + l + "\n";
        }
        return s;
    }
};

inline TMaintenanceRun RunMaintenance(TEngineSession& session, const std::string& database,
                                      const std::string& table, bool repair) {
    TMaintenanceRun run;
    TEngineTable t(session);
    t.DatabaseName = database;
    t.TableName = table;
    auto log = [&](TEngineTable&, const std::string& m) { run.Lines.push_back(m); };
    t.OnVerifyLog = log;
    t.OnRepairLog = log;
    try {
        run.Result = repair ? t.RepairTable(false) : t.VerifyTable();
    } catch (const EEngineError& e) {
        run.Refused = true;
        run.Error = e.what();
    }
    return run;
}

// Opens the table normally and reads every active record with every field (BLOBs whole) in primary
// order, then counts them in the order of each secondary index.
inline std::string ReadEveryRecord(TEngineSession& session, const std::string& database,
                                   const std::string& table) {
    std::string index = "primary index";
    try {
        TEngineTable t(session);
        t.DatabaseName = database;
        t.TableName = table;
        t.ReadOnly = true;
        t.Open();
        const TTableDefinition def = t.Structure();
        int64_t count = 0;
        for (t.First(); !t.Eof(); t.Next()) {
            for (int i = 0; i < t.FieldCount(); ++i) {
                if (!t.Fields(i).IsNull()) {
                    (void)t.Fields(i).AsString();
                }
            }
            ++count;
        }
        if (count != t.RecordCount()) {
            return "the primary index leads to " + std::to_string(count) + " records, the table counts " +
                   std::to_string(t.RecordCount());
        }
        for (const auto& secondary : def.Indexes) {
            index = "index " + secondary.Name;
            t.SetIndexName(secondary.Name);
            int64_t n = 0;
            for (t.First(); !t.Eof(); t.Next()) {
                ++n;
            }
            if (n != count) {
                return index + " leads to " + std::to_string(n) + " records, the primary index to " +
                       std::to_string(count);
            }
        }
        t.Close();
    } catch (const std::exception& e) {
        return "reading in the order of the " + index + " failed: " + e.what();
    }
    return "";
}

// A verify changes nothing, and when it finds nothing the table reads. The run is returned in run.
// read is what ReadEveryRecord says of the table as it lies, when the caller has read it already:
// the verify changes no byte, so it is not read again.
inline std::string CheckVerify(TEngineSession& session, const std::string& database, const std::string& dir,
                               const std::string& table, TMaintenanceRun& run,
                               const std::string* read = nullptr) {
    const auto before = FolderBytes(dir);
    run = RunMaintenance(session, database, table, false);
    if (FolderBytes(dir) != before) {
        return "the verify changed the table's files\n" + run.Log();
    }
    if (run.Result && !run.Refused) {
        const std::string fault = read != nullptr ? *read : ReadEveryRecord(session, database, table);
        if (!fault.empty()) {
            return "a verify found nothing, but " + fault + "\n" + run.Log();
        }
    }
    return "";
}

// The whole promise on a table as it lies: the normal open and reads, verify, repair, reads, verify,
// repair again.
inline std::string CheckVerdicts(TEngineSession& session, const std::string& database, const std::string& dir,
                                 const std::string& table) {
    const std::string damaged = ReadEveryRecord(session, database, table);
    TMaintenanceRun verify;
    if (std::string broken = CheckVerify(session, database, dir, table, verify, &damaged); !broken.empty()) {
        return broken;
    }
    const TMaintenanceRun repair = RunMaintenance(session, database, table, true);
    if (repair.Refused || repair.Says("cannot be fixed")) {
        return "";
    }
    const std::string repaired = ReadEveryRecord(session, database, table);
    if (!repaired.empty()) {
        return "after a repair " + repaired + "\n" + repair.Log();
    }
    TMaintenanceRun again;
    if (std::string broken = CheckVerify(session, database, dir, table, again, &repaired); !broken.empty()) {
        return "after a repair " + broken;
    }
    if (!again.Result) {
        return "a verify after a repair still finds\n" + again.Log() + "the repair:\n" + repair.Log();
    }
    const TMaintenanceRun second = RunMaintenance(session, database, table, true);
    if (!second.Result || second.Refused) {
        return "a second repair still finds\n" + second.Log() + "the first:\n" + repair.Log();
    }
    return "";
}

} // namespace crvnt::test

#pragma once
// The process-wide engine object: the engine settings (TEngineSettings), the sessions, and the
// in-process register of open tables.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace crvnt {

struct TEngineSettings;
class TEngineSession;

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
    // The count of write operations that cursors of this process finished on a shared table (each
    // one bumps it). A cursor that skips reading the files' update stamps (the database is locked
    // exclusively) still catches up when this count moved. The reference stays valid while the
    // caller holds a use of the table.
    std::atomic<uint64_t>& TableWriteCount(const std::string& key);

    TTableEngine();
    ~TTableEngine();
    TTableEngine(const TTableEngine&) = delete;
    TTableEngine& operator=(const TTableEngine&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

} // namespace crvnt

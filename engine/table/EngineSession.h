#pragma once
// A session of the engine: ProgressSteps, PrivateDir, known passwords, lock protocol settings, and
// its databases.

#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TTableEngine;
class TEngineDatabase;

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

} // namespace crvnt

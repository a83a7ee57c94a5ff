// The engine object.
//
// One TTableEngine per process holds the engine settings, the default session and the register of
// tables open in this process. The register is what makes a second open of a table held
// exclusively fail with 11013 inside one process, independently of what the operating system's
// advisory locks say about descriptors of the same process.
#include "engine/table/TableEngine.h"

#include "engine/io/EngineError.h"
#include "engine/io/EngineSettings.h"
#include "engine/table/EngineSession.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace crvnt {

struct TTableEngine::TImpl {
    TEngineSettings Settings;
    std::unique_ptr<TEngineSession> DefaultSession;
    struct TUse {
        int Count = 0;
        bool Exclusive = false;
        std::atomic<uint64_t> Writes{0};
    };
    std::mutex Guard; // the engine is shared by all sessions of the process
    std::map<std::string, TUse> OpenTables;
};

TTableEngine& TTableEngine::Instance() {
    static TTableEngine engine;
    return engine;
}

TTableEngine::TTableEngine() : Impl(std::make_unique<TImpl>()) {}

TTableEngine::~TTableEngine() = default;

TEngineSettings& TTableEngine::Settings() {
    return Impl->Settings;
}

TEngineSession& TTableEngine::DefaultSession() {
    std::lock_guard lock(Impl->Guard);
    if (!Impl->DefaultSession) {
        Impl->DefaultSession = std::make_unique<TEngineSession>(*this);
    }
    return *Impl->DefaultSession;
}

void TTableEngine::AcquireTableUse(const std::string& key, bool exclusive, const std::string& tableName) {
    std::lock_guard lock(Impl->Guard);
    auto it = Impl->OpenTables.find(key);
    if (it != Impl->OpenTables.end() && it->second.Count > 0 && (exclusive || it->second.Exclusive)) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, tableName);
    }
    TImpl::TUse& use = Impl->OpenTables[key];
    ++use.Count;
    use.Exclusive = exclusive;
}

void TTableEngine::ReleaseTableUse(const std::string& key) {
    std::lock_guard lock(Impl->Guard);
    auto it = Impl->OpenTables.find(key);
    if (it == Impl->OpenTables.end()) {
        return;
    }
    if (--it->second.Count <= 0) {
        Impl->OpenTables.erase(it);
    }
}

std::atomic<uint64_t>& TTableEngine::TableWriteCount(const std::string& key) {
    std::lock_guard lock(Impl->Guard);
    // Map nodes stay where they are while the entry exists, and it exists while the caller's use does.
    return Impl->OpenTables[key].Writes;
}

bool TTableEngine::TableInUse(const std::string& key) const {
    std::lock_guard lock(Impl->Guard);
    auto it = Impl->OpenTables.find(key);
    return it != Impl->OpenTables.end() && it->second.Count > 0;
}

} // namespace crvnt

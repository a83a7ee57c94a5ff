// A session of the engine: its settings, known passwords and databases.
#include "engine/table/EngineSession.h"

#include "engine/record/FieldDefinition.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/TableEngine.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace crvnt {

struct TEngineSession::TImpl {
    explicit TImpl(TTableEngine& engine) : Engine(engine) {}
    TTableEngine& Engine;
    std::vector<std::string> Passwords;
    std::vector<std::unique_ptr<TEngineDatabase>> Databases;
};

TEngineSession::TEngineSession(TTableEngine& engine) : Impl(std::make_unique<TImpl>(engine)) {}

TEngineSession::~TEngineSession() = default;

TTableEngine& TEngineSession::Engine() {
    return Impl->Engine;
}

void TEngineSession::AddPassword(const std::string& password) {
    if (password.empty()) {
        return;
    }
    auto& list = Impl->Passwords;
    if (std::find(list.begin(), list.end(), password) == list.end()) {
        list.push_back(password);
    }
}

void TEngineSession::RemoveAllPasswords() {
    Impl->Passwords.clear();
}

const std::vector<std::string>& TEngineSession::Passwords() const {
    return Impl->Passwords;
}

TEngineDatabase& TEngineSession::AddDatabase(const std::string& databaseName, const std::string& directory) {
    if (TEngineDatabase* existing = FindDatabase(databaseName)) {
        existing->SetDirectory(directory);
        return *existing;
    }
    Impl->Databases.push_back(std::make_unique<TEngineDatabase>(*this, databaseName, directory));
    return *Impl->Databases.back();
}

TEngineDatabase* TEngineSession::FindDatabase(const std::string& databaseName) {
    for (auto& db : Impl->Databases) {
        if (SameEngineName(db->DatabaseName(), databaseName)) {
            return db.get();
        }
    }
    return nullptr;
}

void TEngineSession::RemoveDatabase(const std::string& databaseName) {
    auto& list = Impl->Databases;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (SameEngineName((*it)->DatabaseName(), databaseName)) {
            if ((*it)->OpenTableCount() > 0) {
                throw EDatasetError("Cannot remove the database '" + databaseName +
                                    "' while tables of it are open");
            }
            list.erase(it);
            return;
        }
    }
}

} // namespace crvnt

// The demo generator's table writer (see DemoTable.h).

#include "demo/DemoTable.h"

#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"

#include <stdexcept>

namespace crvnt {

TDemoTable::TDemoTable(TEngineSession& session, const std::string& databaseName, TDatabaseKind kind,
                       const std::string& tableName)
    : Table(session), Kind(kind) {
    Table.DatabaseName = databaseName;
    Table.TableName = tableName;
    Table.Exclusive = true;
    Table.Open();
    Table.SetBulkUpdate(true);
}

TEngineField* TDemoTable::Field(const char* name) {
    auto it = Cache.find(name);
    if (it != Cache.end())
        return it->second;
    TEngineField* f = Table.FindField(name);
    if (f == nullptr) {
        const auto current = Kind == dkJobs ? JobsSchema::FindTable(Table.TableName)
                                            : LibrarySchema::FindTable(Table.TableName);
        if (!current || FindFieldDefinition(*current, name) == nullptr)
            throw std::logic_error("Demo generator: table " + Table.TableName + " has no field " + name);
    }
    Cache.emplace(name, f);
    return f;
}

} // namespace crvnt

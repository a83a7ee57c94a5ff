// Empty databases from the schema definitions. The tables are created through a session of their
// own, so that building a blank database never re-points the database names the rest of the
// program has bound.

#include "demo/BlankDatabases.h"

#include "data/CrvntExceptions.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "demo/OldSchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <system_error>

namespace crvnt {

const char* DatabaseNameOf(TDatabaseKind kind) {
    return kind == dkJobs ? JobsDatabaseName : LibraryDatabaseName;
}

const char* DatabaseCaption(TDatabaseKind kind) {
    return kind == dkJobs ? "Jobs" : "Library";
}

std::vector<TTableDefinition> BlankTableDefinitions(TDatabaseKind kind, TStructureKind structure) {
    if (structure == skOld)
        return kind == dkJobs ? OldSchema::JobsTables() : OldSchema::LibraryTables();
    return kind == dkJobs ? JobsSchema::Tables() : LibrarySchema::Tables();
}

void CreateBlankDatabase(TDatabaseKind kind, TStructureKind structure, const std::string& folder,
                         bool overwrite) {
    std::error_code ec;
    if (!ForceDirectories(folder, &ec))
        throw ECrvntException("Unable to create the " + std::string(DatabaseCaption(kind)) +
                              " database folder <" + folder + ">: " + ec.message());

    const std::vector<TTableDefinition> specs = BlankTableDefinitions(kind, structure);
    TEngineSession session(TTableEngine::Instance());
    TEngineDatabase& database = session.AddDatabase("BlankDatabase", folder);
    // Refuse before the first table is written: a half-built database beside existing tables would
    // be worse than none.
    if (!overwrite)
        for (const auto& spec : specs)
            if (database.TableExists(spec.Name))
                throw EEngineError(ERR_TABLE_EXISTS, spec.Name);
    for (const auto& spec : specs)
        database.CreateTable(spec, overwrite);
}

} // namespace crvnt

#include "data/DamagedTables.h"

#include "engine/io/EngineError.h"
#include "engine/record/FieldDefinition.h"

#include <algorithm>
#include <fmt/format.h>

namespace crvnt {

void NoteDamagedTable(std::vector<TDamagedTable>& tables, const std::string& databaseName,
                      const std::string& tableName, const EEngineError& e) {
    NoteDamagedTable(tables, databaseName, tableName, std::string(e.what()));
}

void NoteDamagedTable(std::vector<TDamagedTable>& tables, const std::string& databaseName,
                      const std::string& tableName, const std::string& damage) {
    if (!IsNotedDamaged(tables, databaseName, tableName))
        tables.push_back({databaseName, tableName, damage});
}

bool IsNotedDamaged(const std::vector<TDamagedTable>& tables, const std::string& databaseName,
                    const std::string& tableName) {
    return std::any_of(tables.begin(), tables.end(), [&](const TDamagedTable& t) {
        return SameEngineName(t.DatabaseName, databaseName) && SameEngineName(t.TableName, tableName);
    });
}

std::string DamagedTableMessage(const std::string& caption, const std::string& folder,
                                const TDamagedTable& table) {
    return fmt::format("The {0} database in folder {1} has a damaged table: {2}\r\n\r\nThe database engine "
                       "error message is:\r\n{3}\r\n\r\nThe table has been left as it is. A \"Check, Repair "
                       "and Optimize\" run repairs it; until then a check of the {0} database stops after "
                       "its physical integrity check.",
                       caption, folder, table.TableName, table.Damage);
}

std::string DamagedTableLogLine(const TDamagedTable& table) {
    return fmt::format("Table <{}> found damaged at start-up and left as it is: {}", table.TableName,
                       table.Damage);
}

} // namespace crvnt

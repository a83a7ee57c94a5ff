#pragma once
// The Library database: library sections, the material, labour, plant and sub-contract resource
// libraries with their categories and suppliers, and the item library whose items carry their own
// resource lines. One function per table returns its current structure as a table definition;
// Tables() lists them all in the order in which the physical check processes them, followed by
// "Groups" and "LinkItemCatsGroups", which the structure updates create and the physical check leaves
// alone.

#include "data/SchemaTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace crvnt {

inline constexpr const char* LibraryDatabaseName = "LibraryDatabase";

namespace LibrarySchema {

TTableSpec Sections();
TTableSpec Material();
TTableSpec Labour();
TTableSpec Plant();
TTableSpec SubCon();
TTableSpec MCats();
TTableSpec LCats();
TTableSpec PCats();
TTableSpec SCats();
TTableSpec Supplier();
TTableSpec Items();
TTableSpec Item_M();
TTableSpec Item_L();
TTableSpec Item_P();
TTableSpec Item_S();
TTableSpec ItemCats();
TTableSpec Groups();
TTableSpec LinkItemCatsGroups();

// Every table of the database: the sixteen of the physical check in its order, then "Groups" and
// "LinkItemCatsGroups".
std::vector<TTableSpec> Tables();

// The table of that name (compared as the engine compares names), if the database has one.
std::optional<TTableSpec> FindTable(const std::string& name);

// The physical check's table list, in processing order (sixteen tables).
const std::vector<TTableInfoRec>& PhysicalCheckTables();

} // namespace LibrarySchema
} // namespace crvnt

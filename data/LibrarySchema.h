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

TTableDefinition Sections();
TTableDefinition Material();
TTableDefinition Labour();
TTableDefinition Plant();
TTableDefinition SubCon();
TTableDefinition MCats();
TTableDefinition LCats();
TTableDefinition PCats();
TTableDefinition SCats();
TTableDefinition Supplier();
TTableDefinition Items();
TTableDefinition Item_M();
TTableDefinition Item_L();
TTableDefinition Item_P();
TTableDefinition Item_S();
TTableDefinition ItemCats();
TTableDefinition Groups();
TTableDefinition LinkItemCatsGroups();

// Every table of the database: the sixteen of the physical check in its order, then "Groups" and
// "LinkItemCatsGroups".
std::vector<TTableDefinition> Tables();

// The table of that name (compared as the engine compares names), if the database has one.
std::optional<TTableDefinition> FindTable(const std::string& name);

// The physical check's table list, in processing order (sixteen tables).
const std::vector<TTableInfoRec>& PhysicalCheckTables();

} // namespace LibrarySchema
} // namespace crvnt

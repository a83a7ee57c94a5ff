#pragma once
// JSON shapes of the command line's table utility: a table definition (fields, indexes, options) here,
// one record per JSON line in app/core/RecordJson.h (the run core writes records in that form too).
// Texts are UTF-8 in JSON; narrow engine texts are Windows-1252 (converted here, and refused when the
// code page lacks a character), wide text is UTF-8 at the engine too.

#include "app/core/RecordJson.h"
#include "engine/record/TableDefinition.h"

#include <nlohmann/json.hpp>
#include <string>

namespace crvnt {

// The type name of a field in the JSON shape ("VARCHAR", "AUTOINC", "MEMO" ...), and back.
std::string FieldTypeJsonName(uint8_t dataType, uint8_t subType);
// Sets DataType and SubType from a type name (any case); false when the name is unknown.
bool FieldTypeFromJsonName(const std::string& name, uint8_t& dataType, uint8_t& subType);

// Definition <-> JSON. The password never appears in JSON: "encrypted" tells whether there is one.
nlohmann::json TableDefinitionToJson(const TTableDefinition& spec);
// Reads a definition; raises ETableJsonError. The password is not read (the caller supplies it).
TTableDefinition TableDefinitionFromJson(const nlohmann::json& j);

} // namespace crvnt

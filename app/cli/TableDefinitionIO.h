#pragma once
// JSON shapes of the command line's table utility: a table definition (fields, indexes, options) and
// one record per JSON line. Texts are UTF-8 in JSON and Windows-1252 in the engine; the conversion
// happens here.

#include "engine/record/TableDefinition.h"
#include "engine/table/EngineTable.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace crvnt {

// A JSON document that does not describe what it should; the message names the member at fault.
class ETableJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The type name of a field in the JSON shape ("VARCHAR", "AUTOINC", "MEMO" ...), and back.
std::string FieldTypeJsonName(uint8_t dataType, uint8_t subType);
// Sets DataType and SubType from a type name (any case); false when the name is unknown.
bool FieldTypeFromJsonName(const std::string& name, uint8_t& dataType, uint8_t& subType);

// Definition <-> JSON. The password never appears in JSON: "encrypted" tells whether there is one.
nlohmann::json TableDefinitionToJson(const TTableDefinition& spec);
// Reads a definition; raises ETableJsonError. The password is not read (the caller supplies it).
TTableDefinition TableDefinitionFromJson(const nlohmann::json& j);

// The current record of an open table as a JSON object: "RecordID" and every field by name. BLOB
// values are included: memo text as a string, binary data (and bytes fields) base64-encoded.
nlohmann::json RecordToJson(TEngineTable& table);
// Sets the fields of the record being inserted from a JSON object (members matched to fields by
// name without regard to case; "RecordID" is ignored, the engine assigns it). Raises
// ETableJsonError for unknown members and values of the wrong kind.
void RecordFromJson(TEngineTable& table, const nlohmann::json& j);

std::string Base64Encode(const std::string& bytes);
// False when the text is not valid base64.
bool Base64Decode(const std::string& text, std::string& out);

} // namespace crvnt

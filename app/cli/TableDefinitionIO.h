#pragma once
// JSON shapes of the command line's table utility: a table definition (fields, indexes, options) and
// one record per JSON line. Texts are UTF-8 in JSON; narrow engine texts are Windows-1252 (converted
// here, and refused when the code page lacks a character), wide text is UTF-8 at the engine too.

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

// A text the engine cannot store: a character that Windows-1252 does not have.
class EUnstorableTextError : public ETableJsonError {
public:
    using ETableJsonError::ETableJsonError;
};

// The type name of a field in the JSON shape ("VARCHAR", "AUTOINC", "MEMO" ...), and back.
std::string FieldTypeJsonName(uint8_t dataType, uint8_t subType);
// Sets DataType and SubType from a type name (any case); false when the name is unknown.
bool FieldTypeFromJsonName(const std::string& name, uint8_t& dataType, uint8_t& subType);

// Definition <-> JSON. The password never appears in JSON: "encrypted" tells whether there is one.
nlohmann::json TableDefinitionToJson(const TTableDefinition& spec);
// Reads a definition; raises ETableJsonError. The password is not read (the caller supplies it).
TTableDefinition TableDefinitionFromJson(const nlohmann::json& j);

// The current record of an open table as a JSON object: "RecordID" and every field by name (hidden
// fields too). Narrow strings and memos are their Windows-1252 text as UTF-8; wide strings and wide
// memos the UTF-8 of their UTF-16 units, or {"utf16le": base64 of the stored bytes} when they hold a
// surrogate without its partner (or a wide memo an odd number of bytes); binary BLOBs and bytes fields
// are base64. Usable by anything that writes records in this form.
nlohmann::json RecordToJson(TEngineTable& table);
// Sets the fields of the record being inserted from a JSON object (members matched to fields by
// name without regard to case; "RecordID" is ignored, the engine assigns it). Raises
// ETableJsonError for unknown members, values of the wrong kind and narrow text with a character
// Windows-1252 does not have.
void RecordFromJson(TEngineTable& table, const nlohmann::json& j);
// The checks of RecordFromJson that need no record buffer, without storing anything (an open table,
// in any state).
void CheckRecordJson(TEngineTable& table, const nlohmann::json& j);

// Raises EUnstorableTextError "<what>: the character "Ω" (U+03A9) cannot be stored in Windows-1252" for the
// first character of utf8 that the code page does not have.
void RequireWin1252(const std::string& utf8, const std::string& what);

std::string Base64Encode(const std::string& bytes);
// Padding ("=") may be left out. False when the text is not valid base64.
bool Base64Decode(const std::string& text, std::string& out);

} // namespace crvnt

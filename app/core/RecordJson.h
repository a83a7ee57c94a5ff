#pragma once
// The record form of the table utility (README, "Table utility"): one record as one JSON object,
// "RecordID" and every field by name. `table dump` writes it, `table load` reads it, and a repair run
// writes each record it removes in it, so that `table load` can put the record back. Texts are UTF-8
// in JSON; narrow engine texts are Windows-1252 (converted here, and refused when the code page lacks
// a character), wide text is UTF-8 at the engine too.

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

// A record to write as JSON when it is not the current record of an open table: its record ID and
// its fields, read-only (TRemovedRecordFields gives one for a record a repair removes).
class IRecordFields {
public:
    virtual ~IRecordFields() = default;
    virtual int32_t RecordID() const = 0;
    virtual int FieldCount() const = 0;
    virtual TEngineField& Fields(int index) = 0;
};

// The current record of an open table as a JSON object: "RecordID" and every field by name (hidden
// fields too). Narrow strings and memos are their Windows-1252 text as UTF-8; wide strings and wide
// memos the UTF-8 of their UTF-16 units, or {"utf16le": base64 of the stored bytes} when they hold a
// surrogate without its partner (or a wide memo an odd number of bytes); binary BLOBs and bytes fields
// are base64. Dates, times, timestamps and decimals are exact text.
nlohmann::json RecordToJson(TEngineTable& table);
// The same for any record.
nlohmann::json RecordToJson(IRecordFields& record);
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

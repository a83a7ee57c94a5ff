#pragma once
// The record form of the table utility (README, "Table utility"): one record as one JSON object,
// "RecordID" and every field by name. `table dump` writes it, `table load` reads it, and a repair run
// writes each record it removes in it, so that `table load` can put the record back. Texts are UTF-8
// in JSON and Windows-1252 in the engine; the conversion happens here.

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

// A record to write as JSON when it is not the current record of an open table: its record ID and
// its fields, read-only (TRemovedRecordFields gives one for a record a repair removes).
class IRecordFields {
public:
    virtual ~IRecordFields() = default;
    virtual int32_t RecordID() const = 0;
    virtual int FieldCount() const = 0;
    virtual TEngineField& Fields(int index) = 0;
};

// The current record of an open table as a JSON object: "RecordID" and every field by name. BLOB
// values are included: memo text as a string, binary data (and bytes fields) base64-encoded.
nlohmann::json RecordToJson(TEngineTable& table);
// The same for any record.
nlohmann::json RecordToJson(IRecordFields& record);
// Sets the fields of the record being inserted from a JSON object (members matched to fields by
// name without regard to case; "RecordID" is ignored, the engine assigns it). Raises
// ETableJsonError for unknown members and values of the wrong kind.
void RecordFromJson(TEngineTable& table, const nlohmann::json& j);

std::string Base64Encode(const std::string& bytes);
// False when the text is not valid base64.
bool Base64Decode(const std::string& text, std::string& out);

} // namespace crvnt

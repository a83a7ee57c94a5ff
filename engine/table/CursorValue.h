#pragma once
// The values a cursor is given for ranges, FindKey and Locate, and their conversion to the fields of
// a record buffer (from which the keys are then built).

#include "engine/record/FieldDefinition.h"

#include <cstdint>
#include <string>
#include <variant>

namespace crvnt {

// A value given to ranges, FindKey and Locate: null, integer, float, Boolean or text. (The same
// alternatives as the table component's TEngineValue.)
using TCursorValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// Stores a dataset value into a field of a record buffer, converting between the value's kind and the
// field's type; EDatasetError when the value does not suit the field.
void StoreCursorValue(const TEngineFieldDefinition& field, uint8_t* record, const TCursorValue& value);

// A value as text: a float with 17 significant digits, a Boolean as TRUE / FALSE, null as "".
std::string CursorValueText(const TCursorValue& value);

} // namespace crvnt

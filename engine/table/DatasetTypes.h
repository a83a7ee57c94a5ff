#pragma once
// The dataset layer's own types: its error, the value it hands to and from fields, the states of the
// edit state machine and the options of Locate.
//
// Strings are the engine's 8-bit text (Windows-1252 bytes); the front ends convert at their boundary.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace crvnt {

// Errors of the dataset layer (not engine errors: they have no engine code): operating on a closed
// table, "Cannot perform this operation on an open dataset", field not found.
class EDatasetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field value handed to or from the dataset layer: null, integer, float, Boolean or text.
using TEngineValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

enum class TDatasetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption : unsigned { loNone = 0, loCaseInsensitive = 1, loPartialKey = 2 };

} // namespace crvnt

#pragma once
// TLibDM: the Library tables as the suite holds them, in a form without a user interface: the table
// components (table, index, filter), the sizes its create handler gives the persistent text fields
// so that they match the widened tables, and the value rules applied whenever a value is assigned to
// a field. A null value always passes and comparisons are exact.
//
//   Rate of Material, Labour,  > 999999999999999   ERateMaxValueException
//   Plant, SubCon                                     "Maximum value is 999999999999999.0."
//   Material.DefaultWaste      > 999999            EDefaultWasteMaxValueException
//                                                     "Maximum value is 999999.0."
//   Material.Discount          > 99.9              EDiscountMaxValueException
//                                                     "Maximum value is 99.9."
// (each message followed by the validation exception's CR LF "Press Escape to cancel."). Plant's
// DefaultWaste has no limit here.

#include "data/JobDM.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

class TLibDM {
public:
    static constexpr const char* DatabaseName = "LibraryDatabase";

    static constexpr uint16_t DescriptionSize = 200;
    static constexpr uint16_t CodeSize = 20;

    static constexpr double RateMaximum = 999999999999999.0;
    static constexpr double DefaultWasteMaximum = 999999;
    static constexpr double DiscountMaximum = 99.9;

    // Creating the data module sets the persistent field sizes; it opens no table.
    TLibDM();

    static const std::vector<TDMTableComponent>& TableComponents();

    const std::vector<TDMFieldSize>& FieldSizes() const { return FFieldSizes; }
    std::optional<uint16_t> FieldSize(const std::string& component, const std::string& field) const;

    static void ValidateResourceRate(std::optional<double> value); // Material, Labour, Plant, SubCon
    static void ValidateMaterialDefaultWaste(std::optional<double> value);
    static void ValidateMaterialDiscount(std::optional<double> value);

    // Runs the rule of a table's field, if it has one; a field without a rule accepts every value.
    static void ValidateField(const std::string& table, const std::string& field,
                              std::optional<double> value);

private:
    std::vector<TDMFieldSize> FFieldSizes;
};

} // namespace crvnt

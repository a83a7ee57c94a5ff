#pragma once
// TJobDM: the job tables as the suite holds them, in a form without a user interface: which table
// components there are (table, index, master link), the sizes its create handler gives the
// persistent text fields so that they match the widened tables, and the value rules that the data
// module applies whenever a value is assigned to a field. The rules raise the program's validation
// exceptions with their exact messages; a null value always passes, comparisons are exact and the
// maximum is tested before the minimum.
//
//   Items.Frequency         > 5000     EItemsFrequencyMaxValueException   "Maximum value is 5000."
//   Items.Frequency         < 1        EItemsFrequencyMinValueException   "Minimum value is 1."
//   Jobs.Discount           > 99.9     EDiscountMaxValueException         "Maximum value is 99.9."
//   Jobs.HoursPerDay        > 24       EJobHoursPerDayMaxValueException   "Maximum value is 24.0."
//   Jobs.HoursPerDay        < 1        EJobHoursPerDayMinValueException   "Minimum value is 1.0."
//   Material.DefaultWaste,  > 999999   EDefaultWasteMaxValueException     "Maximum value is 999999.0."
//   Plant.DefaultWaste
// (each message followed by the validation exception's CR LF "Press Escape to cancel.").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

// One table component of a data module.
struct TDMTableComponent {
    std::string Component;    // e.g. "tblItems"
    std::string TableName;    // e.g. "Items"
    std::string IndexName;    // empty: the primary index
    std::string MasterSource; // data source it is linked to, empty when none
    std::string MasterFields; // linking fields, ";"-separated
    std::string Filter;       // fixed filter, empty when none
    bool ReadOnly = false;
};

// The size that the create handler gives one persistent text field of a component.
struct TDMFieldSize {
    std::string Component;
    std::string Field;
    uint16_t Size = 0;
};

class TJobDM {
public:
    static constexpr const char* DatabaseName = "JobsDatabase";

    // Sizes of the widened text fields.
    static constexpr uint16_t DescriptionSize = 200;
    static constexpr uint16_t SubJobDescriptionSize = 200;
    static constexpr uint16_t CodeSize = 20;

    // Value limits of the field rules.
    static constexpr int32_t FrequencyMaximum = 5000;
    static constexpr int32_t FrequencyMinimum = 1;
    static constexpr double DiscountMaximum = 99.9;
    static constexpr double HoursPerDayMaximum = 24;
    static constexpr double HoursPerDayMinimum = 1;
    static constexpr double DefaultWasteMaximum = 999999;

    // Creating the data module sets the persistent field sizes; it opens no table.
    TJobDM();

    static const std::vector<TDMTableComponent>& TableComponents();

    // The persistent field sizes as the create handler leaves them.
    const std::vector<TDMFieldSize>& FieldSizes() const { return FFieldSizes; }
    // The size of one component's field, if the create handler sets it (names compared as the
    // engine compares names).
    std::optional<uint16_t> FieldSize(const std::string& component, const std::string& field) const;

    // The field rules; each raises its validation exception when the value breaks it.
    static void ValidateItemsFrequency(std::optional<int32_t> value);
    static void ValidateJobsDiscount(std::optional<double> value);
    static void ValidateJobsHoursPerDay(std::optional<double> value);
    static void ValidateDefaultWaste(std::optional<double> value); // Material and Plant

    // Runs the rule of a table's field, if it has one (table and field names compared as the engine
    // compares names); a field without a rule accepts every value.
    static void ValidateField(const std::string& table, const std::string& field,
                              std::optional<double> value);

private:
    std::vector<TDMFieldSize> FFieldSizes;
};

} // namespace crvnt

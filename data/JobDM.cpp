#include "data/JobDM.h"

#include "data/CrvntExceptions.h"
#include "engine/record/FieldDefinition.h"

#include <fmt/format.h>

namespace crvnt {

namespace {

// The messages are formatted with "." as the decimal separator whatever the locale, so that a
// message reads the same on every installation.
std::string MaxMessage(double limit) {
    return fmt::format("Maximum value is {:.1f}.", limit);
}
std::string MinMessage(double limit) {
    return fmt::format("Minimum value is {:.1f}.", limit);
}

} // namespace

TJobDM::TJobDM() {
    for (const char* component : {"tblJob", "tblMaterial", "tblLabour", "tblPlant", "tblSubCon"})
        FFieldSizes.push_back({component, "Description", DescriptionSize});
    FFieldSizes.push_back({"tblSubJobs", "SubJobDescription", SubJobDescriptionSize});
    for (const char* component : {"tblItems", "tblMaterial", "tblLabour", "tblPlant", "tblSubCon"})
        FFieldSizes.push_back({component, "Code", CodeSize});
}

const std::vector<TDMTableComponent>& TJobDM::TableComponents() {
    static const std::vector<TDMTableComponent> list = {
        {"tblJob", "Jobs", "", "", ""},
        {"tblItems", "Items", "DisplayOrderIX", "dsJob", "JobID"},
        {"tblMaterial", "Material", "DisplayOrderIX", "dsItems", "JobID;ItemID"},
        {"tblLabour", "Labour", "DisplayOrderIX", "dsItems", "JobID;ItemID"},
        {"tblPlant", "Plant", "DisplayOrderIX", "dsItems", "JobID;ItemID"},
        {"tblSubCon", "SubCon", "DisplayOrderIX", "dsItems", "JobID;ItemID"},
        {"tblSubJobs", "SubJobs", "DisplayOrderIX", "dsJob", "JobID"},
        {"tblJobStatusValues", "JobStatusValues", "DisplayOrderIX", "", ""},
    };
    return list;
}

std::optional<uint16_t> TJobDM::FieldSize(const std::string& component, const std::string& field) const {
    for (const auto& s : FFieldSizes)
        if (SameEngineName(s.Component, component) && SameEngineName(s.Field, field))
            return s.Size;
    return std::nullopt;
}

void TJobDM::ValidateItemsFrequency(std::optional<int32_t> value) {
    if (!value)
        return;
    if (*value > FrequencyMaximum)
        throw EItemsFrequencyMaxValueException(fmt::format("Maximum value is {}.", FrequencyMaximum));
    if (*value < FrequencyMinimum)
        throw EItemsFrequencyMinValueException(fmt::format("Minimum value is {}.", FrequencyMinimum));
}

void TJobDM::ValidateJobsDiscount(std::optional<double> value) {
    if (value && *value > DiscountMaximum)
        throw EDiscountMaxValueException(MaxMessage(DiscountMaximum));
}

void TJobDM::ValidateJobsHoursPerDay(std::optional<double> value) {
    if (!value)
        return;
    if (*value > HoursPerDayMaximum)
        throw EJobHoursPerDayMaxValueException(MaxMessage(HoursPerDayMaximum));
    if (*value < HoursPerDayMinimum)
        throw EJobHoursPerDayMinValueException(MinMessage(HoursPerDayMinimum));
}

void TJobDM::ValidateDefaultWaste(std::optional<double> value) {
    if (value && *value > DefaultWasteMaximum)
        throw EDefaultWasteMaxValueException(MaxMessage(DefaultWasteMaximum));
}

void TJobDM::ValidateField(const std::string& table, const std::string& field, std::optional<double> value) {
    auto is = [&](const char* t, const char* f) {
        return SameEngineName(table, t) && SameEngineName(field, f);
    };
    if (is("Items", "Frequency")) {
        if (!value)
            return;
        // An integer field: compare the value as it is, without rounding it into range first.
        if (*value > FrequencyMaximum)
            ValidateItemsFrequency(FrequencyMaximum + 1);
        else if (*value < FrequencyMinimum)
            ValidateItemsFrequency(FrequencyMinimum - 1);
    } else if (is("Jobs", "Discount")) {
        ValidateJobsDiscount(value);
    } else if (is("Jobs", "HoursPerDay")) {
        ValidateJobsHoursPerDay(value);
    } else if (is("Material", "DefaultWaste") || is("Plant", "DefaultWaste")) {
        ValidateDefaultWaste(value);
    }
}

} // namespace crvnt

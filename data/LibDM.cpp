#include "data/LibDM.h"

#include "data/CrvntExceptions.h"
#include "engine/record/FieldDefinition.h"

#include <fmt/format.h>

namespace crvnt {

namespace {

// "." as the decimal separator whatever the locale, as in the job data module's messages.
std::string MaxMessage(double limit) {
    return fmt::format("Maximum value is {:.1f}.", limit);
}

} // namespace

TLibDM::TLibDM() {
    // The read-only labour look-up table keeps its Description as declared; only the tables below
    // are given the widened size.
    for (const char* component :
         {"tblMaterial", "tblLabour", "tblPlant", "tblSubCon", "tblCMaterial", "tblCPlant", "tblCSubCon",
          "tblItem_M", "tblItem_L", "tblItem_P", "tblItem_S"})
        FFieldSizes.push_back({component, "Description", DescriptionSize});
    for (const char* component : {"tblMaterial", "tblLabour", "tblPlant", "tblSubCon", "tblCMaterial",
                                  "tblCLabour", "tblCPlant", "tblCSubCon", "tblItems", "tblItem_L"})
        FFieldSizes.push_back({component, "Code", CodeSize});
}

const std::vector<TDMTableComponent>& TLibDM::TableComponents() {
    static const std::vector<TDMTableComponent> list = [] {
        std::vector<TDMTableComponent> l;
        auto add = [&](const char* component, const char* table, const char* index, const char* master = "",
                       const char* masterFields = "", const char* filter = "", bool readOnly = false) {
            l.push_back({component, table, index, master, masterFields, filter, readOnly});
        };
        add("tblSections", "Sections", "UniqueNamesIX");
        for (const char* t : {"Material", "Labour", "Plant", "SubCon"})
            add((std::string("tbl") + t).c_str(), t, "DescriptionIX");
        for (const char* t : {"MCats", "LCats", "PCats", "SCats", "ItemCats"})
            add((std::string("tbl") + t).c_str(), t, "UniqueNamesIX");
        for (const char* code : {"M", "L", "P", "S"})
            add((std::string("tbl") + code + "Supplier").c_str(), "Supplier", "UniqueNameResTypeIX", "", "",
                (std::string("ResType='") + code + "'").c_str());
        add("tblSupplier", "Supplier", "UniqueNameResTypeIX");
        add("tblCSupplier", "Supplier", "", "", "", "", true);
        for (const char* t : {"Material", "Labour", "Plant", "SubCon"})
            add((std::string("tblC") + t).c_str(), t, "", "", "", "", true);
        add("tblItems", "Items", "UnitIX");
        for (const char* t : {"Item_M", "Item_L", "Item_P", "Item_S"})
            add((std::string("tbl") + t).c_str(), t, "", "dsItems", "LibItemID");
        add("tblItemsCatChk", "Items", "", "", "", "", true);
        return l;
    }();
    return list;
}

std::optional<uint16_t> TLibDM::FieldSize(const std::string& component, const std::string& field) const {
    for (const auto& s : FFieldSizes)
        if (SameEngineName(s.Component, component) && SameEngineName(s.Field, field))
            return s.Size;
    return std::nullopt;
}

void TLibDM::ValidateResourceRate(std::optional<double> value) {
    if (value && *value > RateMaximum)
        throw ERateMaxValueException(MaxMessage(RateMaximum));
}

void TLibDM::ValidateMaterialDefaultWaste(std::optional<double> value) {
    if (value && *value > DefaultWasteMaximum)
        throw EDefaultWasteMaxValueException(MaxMessage(DefaultWasteMaximum));
}

void TLibDM::ValidateMaterialDiscount(std::optional<double> value) {
    if (value && *value > DiscountMaximum)
        throw EDiscountMaxValueException(MaxMessage(DiscountMaximum));
}

void TLibDM::ValidateField(const std::string& table, const std::string& field, std::optional<double> value) {
    auto isTable = [&](const char* t) { return SameEngineName(table, t); };
    const bool resource = isTable("Material") || isTable("Labour") || isTable("Plant") || isTable("SubCon");
    if (resource && SameEngineName(field, "Rate"))
        ValidateResourceRate(value);
    else if (isTable("Material") && SameEngineName(field, "DefaultWaste"))
        ValidateMaterialDefaultWaste(value);
    else if (isTable("Material") && SameEngineName(field, "Discount"))
        ValidateMaterialDiscount(value);
}

} // namespace crvnt

// The Library database checks: records outside any section, suppliers of no resource type, and
// item resource lines whose item is gone.

#include "checks/LibraryChecks.h"

namespace crvnt {

bool IsItemResourceTable(const std::string& tableName) {
    for (const char* name : ItemResourceTables)
        if (tableName == name)
            return true;
    return false;
}

bool IsResTypeCode(const std::string& code) {
    return code == "M" || code == "L" || code == "P" || code == "S";
}

void TSectionNumbers::Add(int32_t sectionID) {
    auto it = Position.find(sectionID);
    if (it != Position.end() && !Order[it->second].Removed)
        return;
    Position[sectionID] = Order.size();
    Order.push_back({sectionID, false});
    ++Held;
}

void TSectionNumbers::Remove(int32_t sectionID) {
    auto it = Position.find(sectionID);
    if (it == Position.end() || Order[it->second].Removed)
        return;
    Order[it->second].Removed = true;
    --Held;
}

std::vector<int32_t> TSectionNumbers::Numbers() const {
    std::vector<int32_t> numbers;
    numbers.reserve(Held);
    for (const auto& entry : Order)
        if (!entry.Removed)
            numbers.push_back(entry.SectionID);
    return numbers;
}

} // namespace crvnt

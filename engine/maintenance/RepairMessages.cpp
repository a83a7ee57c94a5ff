// The texts of verify and repair (see RepairMessages.h).
#include "engine/maintenance/RepairMessages.h"

namespace crvnt {

void ThrowNoVerifyForm(const char* repairText) {
    throw std::logic_error(std::string("A verify run has no message \"") + repairText +
                           "\": only repair gives it");
}

std::string PrintableLogLine(std::string message) {
    for (char& c : message) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '?';
        }
    }
    return message;
}

const char* RepairStepName(TRepairStep step, bool verifyOnly) {
    const TRepairStepText& row = RepairStepTexts[static_cast<size_t>(step)];
    if (verifyOnly && row.Verify == nullptr) {
        throw std::logic_error(std::string("A verify run has no step \"") + row.Repair +
                               "\": only repair has it");
    }
    return verifyOnly ? row.Verify : row.Repair;
}

} // namespace crvnt

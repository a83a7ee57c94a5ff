#include "data/CrvntExceptions.h"

namespace crvnt {

ECrvntException::ECrvntException(const std::string& text) : std::runtime_error(text) {}

EReportTypeErrorException::EReportTypeErrorException(const std::string& text) : ECrvntException(text) {}

EDatabaseValidateException::EDatabaseValidateException(const std::string& text)
    : ECrvntException(text + "\r\n" + "Press Escape to cancel.") {}

EItemsFrequencyMaxValueException::EItemsFrequencyMaxValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Frequency maximum value";
}

EItemsFrequencyMinValueException::EItemsFrequencyMinValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Frequency minimum value";
}

EDiscountMaxValueException::EDiscountMaxValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Discount maximum value";
}

EJobHoursPerDayMaxValueException::EJobHoursPerDayMaxValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Hours Per Day maximum value";
}

EJobHoursPerDayMinValueException::EJobHoursPerDayMinValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Hours Per Day minimum value";
}

EDefaultWasteMaxValueException::EDefaultWasteMaxValueException(const std::string& text)
    : EDatabaseValidateException(text) {
    FTitle = "Default Waste maximum value";
}

ERateMaxValueException::ERateMaxValueException(const std::string& text) : EDatabaseValidateException(text) {
    FTitle = "Rate maximum value";
}

EDBRepairLockException::EDBRepairLockException(const std::string& text) : ECrvntException(text) {
    FTitle = "Database access problem";
}

} // namespace crvnt

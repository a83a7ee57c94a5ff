#include "data/CrvntExceptions.h"

#include <gtest/gtest.h>
#include <memory>

namespace crvnt {
namespace {

TEST(CrvntExceptions, TitlesMessagesAndParents) {
    struct TCase {
        std::shared_ptr<ECrvntException> Error;
        const char* Title;
        bool Validation;
    };
    const TCase cases[] = {
        {std::make_shared<ECrvntException>("text"), "", false},
        {std::make_shared<EReportTypeErrorException>("text"), "", false},
        {std::make_shared<EDatabaseValidateException>("text"), "", true},
        {std::make_shared<EItemsFrequencyMaxValueException>("text"), "Frequency maximum value", true},
        {std::make_shared<EItemsFrequencyMinValueException>("text"), "Frequency minimum value", true},
        {std::make_shared<EDiscountMaxValueException>("text"), "Discount maximum value", true},
        {std::make_shared<EJobHoursPerDayMaxValueException>("text"), "Hours Per Day maximum value", true},
        {std::make_shared<EJobHoursPerDayMinValueException>("text"), "Hours Per Day minimum value", true},
        {std::make_shared<EDefaultWasteMaxValueException>("text"), "Default Waste maximum value", true},
        {std::make_shared<ERateMaxValueException>("text"), "Rate maximum value", true},
        {std::make_shared<EDBRepairLockException>("text"), "Database access problem", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Error->Title(), c.Title);
        EXPECT_EQ(dynamic_cast<EDatabaseValidateException*>(c.Error.get()) != nullptr, c.Validation)
            << c.Title;
        // A validation message always ends with a line break and the way out of the edit.
        EXPECT_EQ(c.Error->Message(), c.Validation ? "text\r\nPress Escape to cancel." : "text") << c.Title;
        EXPECT_STREQ(c.Error->what(), c.Error->Message().c_str());
    }
}

TEST(CrvntExceptions, CaughtAsTheRootAndAsStandardErrors) {
    try {
        throw EDBRepairLockException("The Jobs database is in use.");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The Jobs database is in use.");
    }
}

} // namespace
} // namespace crvnt

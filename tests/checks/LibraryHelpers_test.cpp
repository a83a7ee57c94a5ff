// The small predicates and the section list of the Library checks.

#include "checks/LibraryChecks.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

TEST(LibraryHelpers, IsItemResourceTableMatchesExactlyTheFourTables) {
    for (const char* name : {"Item_M", "Item_L", "Item_P", "Item_S"})
        EXPECT_TRUE(IsItemResourceTable(name)) << name;
    for (const char* name : {"item_m", "ITEM_L", "Item_X", "Item_", "Items", "Item_M ", "", "Material"})
        EXPECT_FALSE(IsItemResourceTable(name)) << name;
}

TEST(LibraryHelpers, IsResTypeCodeIsExactAndCaseSensitive) {
    for (const char* code : {"M", "L", "P", "S"})
        EXPECT_TRUE(IsResTypeCode(code)) << code;
    for (const char* code : {"m", "l", "", " ", "MM", "M ", "X", "ML"})
        EXPECT_FALSE(IsResTypeCode(code)) << code;
}

TEST(SectionNumbers, KeepsFirstMetOrderWithoutRepeats) {
    TSectionNumbers numbers;
    EXPECT_TRUE(numbers.Empty());
    for (int32_t n : {7, 3, 7, 0, 9, 3, -2})
        numbers.Add(n);
    EXPECT_EQ(numbers.Count(), 5u);
    EXPECT_EQ(numbers.Numbers(), (std::vector<int32_t>{7, 3, 0, 9, -2}));

    numbers.Remove(3);
    numbers.Remove(42); // not held: nothing happens
    numbers.Remove(3);
    EXPECT_EQ(numbers.Count(), 4u);
    EXPECT_EQ(numbers.Numbers(), (std::vector<int32_t>{7, 0, 9, -2}));

    // A removed number that is met again goes to the end.
    numbers.Add(3);
    EXPECT_EQ(numbers.Numbers(), (std::vector<int32_t>{7, 0, 9, -2, 3}));
    for (int32_t n : {7, 0, 9, -2, 3})
        numbers.Remove(n);
    EXPECT_TRUE(numbers.Empty());
    EXPECT_TRUE(numbers.Numbers().empty());
}

} // namespace
} // namespace crvnt

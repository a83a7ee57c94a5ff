// The renumbering plan of an ordering sequence, without tables: which records of a set get which
// DisplayOrder.

#include "checks/SequenceChecks.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace crvnt {
namespace {

std::vector<TCDORec> Records(const std::vector<int32_t>& displayOrders) {
    std::vector<TCDORec> records;
    int64_t key = 1;
    for (int32_t order : displayOrders) {
        TCDORec& record = records.emplace_back();
        record.DisplayOrder = order;
        record.KeyValue = key++;
    }
    return records;
}

// The DisplayOrder of every record (by key) once the plan is applied.
std::map<int64_t, int32_t> Applied(const std::vector<int32_t>& displayOrders,
                                   const std::vector<TDisplayOrderFix>& fixes) {
    std::map<int64_t, int32_t> result;
    for (size_t i = 0; i < displayOrders.size(); ++i)
        result[static_cast<int64_t>(i + 1)] = displayOrders[i];
    for (const auto& fix : fixes)
        result[std::get<int64_t>(fix.KeyValue)] = fix.DisplayOrder;
    return result;
}

struct TPlanCase {
    const char* Name;
    std::vector<int32_t> Before;
    size_t Corrected;
};

void PrintTo(const TPlanCase& c, std::ostream* out) {
    *out << c.Name << " {";
    for (size_t i = 0; i < c.Before.size(); ++i)
        *out << (i ? ", " : "") << c.Before[i];
    *out << "}, " << c.Corrected << " corrected";
}

class SequencePlan : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(SequencePlan, RenumbersToOneToNWithTheExpectedNumberOfWrites) {
    const auto& c = GetParam();
    auto records = Records(c.Before);
    const auto fixes = PlanDisplayOrderSequence(records);
    EXPECT_EQ(fixes.size(), c.Corrected);

    // Afterwards the set holds exactly 1..n, and every written record really changed.
    std::set<int32_t> after;
    for (const auto& [key, order] : Applied(c.Before, fixes))
        after.insert(order);
    std::set<int32_t> wanted;
    for (size_t i = 1; i <= c.Before.size(); ++i)
        wanted.insert(static_cast<int32_t>(i));
    EXPECT_EQ(after, wanted);
    for (const auto& fix : fixes)
        EXPECT_NE(c.Before[static_cast<size_t>(std::get<int64_t>(fix.KeyValue) - 1)], fix.DisplayOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequencePlan,
    ::testing::Values(TPlanCase{.Name = "Sound", .Before = {1, 2, 3}, .Corrected = 0},
                      TPlanCase{.Name = "SoundButReadOutOfOrder", .Before = {3, 1, 2}, .Corrected = 0},
                      TPlanCase{.Name = "Gap", .Before = {1, 3, 4}, .Corrected = 2},
                      TPlanCase{.Name = "StartsAtTwo", .Before = {2, 3, 4}, .Corrected = 3},
                      TPlanCase{.Name = "Duplicate", .Before = {1, 1, 2}, .Corrected = 2},
                      TPlanCase{.Name = "NullReadAsZero", .Before = {0, 1, 2}, .Corrected = 3},
                      TPlanCase{.Name = "ContainerItem", .Before = {100000}, .Corrected = 1},
                      TPlanCase{.Name = "Negative", .Before = {-5, 1}, .Corrected = 2},
                      TPlanCase{.Name = "Extremes", .Before = {INT32_MAX, INT32_MIN}, .Corrected = 2},
                      TPlanCase{.Name = "Empty", .Before = {}, .Corrected = 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SequencePlanDetail, GapKeepsTheFirstAndShiftsTheRest) {
    auto records = Records({1, 3, 4});
    const auto fixes = PlanDisplayOrderSequence(records);
    EXPECT_EQ(Applied({1, 3, 4}, fixes), (std::map<int64_t, int32_t>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(SequencePlanDetail, DuplicatesKeepTheOrderInWhichTheyWereRead) {
    // Keys 1 and 2 both hold 1: the first read keeps 1, the second becomes 2, and 2 becomes 3.
    auto records = Records({1, 1, 2});
    const auto fixes = PlanDisplayOrderSequence(records);
    EXPECT_EQ(Applied({1, 1, 2}, fixes), (std::map<int64_t, int32_t>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(SequencePlanDetail, OrderFollowsTheOldValuesNotTheReadingOrder) {
    auto records = Records({30, 10, 20});
    const auto fixes = PlanDisplayOrderSequence(records);
    EXPECT_EQ(Applied({30, 10, 20}, fixes), (std::map<int64_t, int32_t>{{1, 3}, {2, 1}, {3, 2}}));
}

TEST(SequencePlanDetail, KeepsKeyValuesOfAnyKind) {
    std::vector<TCDORec> records{{5, TEngineValue(std::string("b"))}, {2, TEngineValue(std::string("a"))}};
    const auto fixes = PlanDisplayOrderSequence(records);
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(std::get<std::string>(fixes[0].KeyValue), "a");
    EXPECT_EQ(fixes[0].DisplayOrder, 1);
    EXPECT_EQ(std::get<std::string>(fixes[1].KeyValue), "b");
    EXPECT_EQ(fixes[1].DisplayOrder, 2);
}

} // namespace
} // namespace crvnt

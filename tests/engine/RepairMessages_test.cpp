// The texts of verify and repair as the table in RepairMessages.h formats them: the messages no run
// of the other tests brings about, the irregular ones, values that must come through as they are, the
// messages and steps only repair has, and the sink shared by the run and its header checks.
#include "engine/maintenance/RepairMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt::test {

namespace {

struct TFormatCase {
    const char* What;
    std::string Verify; // as formatted
    std::string Repair;
    std::string ExpectedVerify;
    std::string ExpectedRepair;
};

} // namespace

TEST(RepairMessages, FormatsBothFormsByteForByte) {
    const std::string name("Na{}me\xE9\xFF",
                           8);       // braces and bytes that are no UTF-8 come through as they are
    const uint8_t keyFieldCount = 7; // a count of one byte is a number, not a character
    const TFormatCase cases[] = {
        {"recursive chain", FormatRepairMessage<TRepairMessage::BlobRecursivePointer>(true, 12, 34),
         FormatRepairMessage<TRepairMessage::BlobRecursivePointer>(false, 12, 34),
         "Recursive intra-block pointer in BLOB file for physical record # 12 (logical record ID of 34)",
         "Recursive intra-block pointer in BLOB file for physical record # 12 (logical record ID of 34), "
         "error fixed"},
        {"no space before the record ID in the repair form",
         FormatRepairMessage<TRepairMessage::BlobOffsetIntoFile>(true, 5, 6),
         FormatRepairMessage<TRepairMessage::BlobOffsetIntoFile>(false, 5, 6),
         "Invalid BLOB offset into BLOB file for physical record # 5 (logical record ID of 6)",
         "Invalid BLOB offset into BLOB file for physical record # 5(logical record ID of 6), error fixed"},
        {"unexpected error in the scan",
         FormatRepairMessage<TRepairMessage::RecordUnexpectedError>(true, "disk gone", 3, 4),
         FormatRepairMessage<TRepairMessage::RecordUnexpectedError>(false, "disk gone", 3, 4),
         "Unexpected error 'disk gone' during verification for physical record # 3 (logical record ID of 4), "
         "continuing with verification",
         "Unexpected error 'disk gone' during repair for physical record # 3 (logical record ID of 4), "
         "continuing with repair"},
        {"field length that cannot be fixed",
         FormatRepairMessage<TRepairMessage::FieldLengthZero>(true, name, uint16_t{0}),
         FormatRepairMessage<TRepairMessage::FieldLengthZero>(false, name, uint16_t{0}),
         "Invalid field length for field " + name + " in table header (0)",
         "Invalid field length for field " + name + " in table header (0), error cannot be fixed"},
        {"key field count of one byte",
         FormatRepairMessage<TRepairMessage::KeyFieldCount>(true, keyFieldCount, name),
         FormatRepairMessage<TRepairMessage::KeyFieldCount>(false, keyFieldCount, name),
         "Invalid key field count of 7 for index " + name,
         "Invalid key field count of 7 for index " + name + ", error fixed"},
        {"same text in both forms", FormatRepairMessage<TRepairMessage::RecordCountAdjusted>(true),
         FormatRepairMessage<TRepairMessage::RecordCountAdjusted>(false),
         "Record count adjusted to reflect undeleted records",
         "Record count adjusted to reflect undeleted records"},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Verify, c.ExpectedVerify);
        EXPECT_EQ(c.Repair, c.ExpectedRepair);
    }
}

TEST(RepairMessages, RepairOnlyTextsAndTheSharedSink) {
    // Only repair rebuilds indexes: a verify run asking for those texts is a fault of the caller.
    EXPECT_EQ(
        FormatRepairMessage<TRepairMessage::RebuildUnexpectedError>(false, "full", 9, 10),
        "Unexpected error 'full' during rebuild of index keys for physical record # 9 (logical record ID "
        "of 10), continuing with repair");
    EXPECT_THROW(FormatRepairMessage<TRepairMessage::IndexesFixed>(true), std::logic_error);
    EXPECT_STREQ(RepairStepName(TRepairStep::Records, true), "Verifying record, index, and BLOB data");
    EXPECT_STREQ(RepairStepName(TRepairStep::IndexRebuild, false), "Rebuilding indexes");
    EXPECT_THROW(RepairStepName(TRepairStep::IndexRepair, true), std::logic_error);

    // The sink counts every message, with or without a log behind it, and logs in the run's form.
    std::vector<std::string> logged;
    TRepairMessages repair(false, [&](const std::string& text) { logged.push_back(text); });
    repair.Log<TRepairMessage::FreePagePointer>();
    repair.Log<TRepairMessage::TotalRecordCount>(-1);
    TRepairMessages silent(true, TRepairLog{});
    silent.Log<TRepairMessage::FreePagePointer>();
    EXPECT_EQ(logged, (std::vector<std::string>{"Invalid free index page pointer, error fixed",
                                                "Invalid total record count of -1, error fixed"}));
    EXPECT_EQ(repair.Count(), 2u);
    EXPECT_EQ(silent.Count(), 1u);
    EXPECT_TRUE(silent.VerifyOnly());
}

} // namespace crvnt::test

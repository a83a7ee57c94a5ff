#include "engine/io/EngineError.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace crvnt;

TEST(EngineError, MessagesFillNamesInTheOrderTheTextMentionsThem) {
    struct Case {
        EEngineError Error;
        const char* Expected;
    } cases[] = {
        {EEngineError::Table(11013, "Jobs"),
         "Engine Error # 11013 Access denied to table or backup file 'Jobs'"},
        {EEngineError::Index(9729, "Primary", "Jobs"),
         "Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'Jobs'"},
        {EEngineError::Field(9732, "Name", "Users"),
         "Engine Error # 9732 A value must be provided for the field 'Name' in the table 'Users'"},
        {EEngineError::Database(9480, "/db/jobs"),
         "Engine Error # 9480 The database '/db/jobs' is full and cannot contain any more tables"},
        {EEngineError::Table(15001, "X"), "Engine Error # 15001 Error compressing data"},
        {EEngineError::Table(1234, "X"), "Engine Error # 1234 An unknown error occurred"},
        {EEngineError(11047, "T", {}, {}, {}, 77), "Engine Error # 11047 An unknown operating system error "
                                                   "77 occurred with the table or backup file 'T'"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.Error.what(), c.Expected);
    }
}

TEST(EngineError, OperatingSystemFailuresMapToCodes) {
    EXPECT_EQ(EEngineError::FromOS(ENOENT, "T").ErrorCode, 11010);
    EXPECT_EQ(EEngineError::FromOS(EMFILE, "T").ErrorCode, 11012);
    EXPECT_EQ(EEngineError::FromOS(EACCES, "T").ErrorCode, 11013);
    EXPECT_EQ(EEngineError::FromOS(EWOULDBLOCK, "T").ErrorCode, 11013);
    EXPECT_EQ(EEngineError::FromOS(EEXIST, "T").ErrorCode, 11013);
    EXPECT_EQ(EEngineError::FromOS(EBADF, "T").ErrorCode, 11014);
    EXPECT_EQ(EEngineError::FromOS(ENOMEM, "T").ErrorCode, 11016);
    EXPECT_EQ(EEngineError::FromOS(EXDEV, "T").ErrorCode, 11025);
    auto other = EEngineError::FromOS(EIO, "T");
    EXPECT_EQ(other.ErrorCode, 11047);
    EXPECT_EQ(other.OSErrorCode, EIO);
}

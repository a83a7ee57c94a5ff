#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"

#include <gtest/gtest.h>
#include <string>

using namespace crvnt;

// A field or index name begins with a letter, "_" or a byte 128..254; the bytes next to each range
// do not qualify.
TEST(FieldDefinitionRules, NameStart) {
    const struct {
        std::string Name;
        bool Ok;
    } cases[] = {{"Name", true},
                 {"zeta", true},
                 {"_1", true},
                 {"\x80x", true},
                 {"\xFE", true},
                 {"A", true},
                 {"Z", true},
                 {"a", true},
                 {"z", true},
                 {"", false},
                 {"1abc", false},
                 {" Name", false},
                 {"@", false},
                 {"[", false},
                 {"`", false},
                 {"{", false},
                 {"\x7F", false},
                 {"\xFF", false},
                 {std::string(1, '\0'), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ValidEngineNameStart(c.Name), c.Ok) << c.Name;
    }
}

// String, bytes and var-bytes fields declare 1 up to 256 (wide strings) or 512 characters or bytes;
// such a definition, or one of any other known type, determines the value's size in the record.
TEST(FieldDefinitionRules, DeclaredLengthLimits) {
    const struct {
        uint8_t Type;
        uint8_t SubType;
        uint16_t Length;
        bool Sized;
        uint16_t Max;
        bool Determined;
    } cases[] = {
        {dtString, stNone, 1, true, 512, true},       {dtString, stNone, 0, true, 512, false},
        {dtString, stNone, 512, true, 512, true},     {dtString, stNone, 513, true, 512, false},
        {dtString, stWideChar, 256, true, 256, true}, {dtString, stWideChar, 257, true, 256, false},
        {dtBytes, stNone, 512, true, 512, true},      {dtVarBytes, stNone, 513, true, 512, false},
        {dtVarBytes, stNone, 0, true, 512, false},    {dtInteger, stNone, 0, false, 512, true},
        {dtBlob, stMemo, 0, false, 512, true},        {dtUnknown, stNone, 0, false, 512, false},
    };
    for (const auto& c : cases) {
        TEngineFieldDefinition f;
        f.DataType = c.Type;
        f.SubType = c.SubType;
        f.Length = c.Length;
        EXPECT_EQ(IsSizedType(c.Type), c.Sized) << int{c.Type};
        EXPECT_EQ(MaxLengthFor(f), c.Max) << int{c.Type};
        EXPECT_EQ(f.DeterminesDataSize(), c.Determined) << int{c.Type} << " " << c.Length;
    }
}

// Records are padded to 8 bytes after the last field; the header counts the BLOB fields.
TEST(FieldDefinitionRules, RecordLengthAndBlobFieldCount) {
    EXPECT_EQ(PaddedRecordLength(25), 32u);
    EXPECT_EQ(PaddedRecordLength(32), 32u);
    EXPECT_EQ(PaddedRecordLength(33), 40u);
    EXPECT_EQ(PaddedRecordLength(65533), 65536u);
    std::vector<TEngineFieldDefinition> fields(4);
    fields[0].DataType = dtString;
    fields[0].Length = 6; // 25 + 7 + 1 = 33
    fields[1].DataType = dtBlob;
    fields[2].DataType = dtBlob;
    fields[2].SubType = stMemo;
    fields[3].DataType = dtInteger;
    EXPECT_EQ(LayoutFields(fields), PaddedRecordLength(33 + 9 + 9 + 5));
    EXPECT_EQ(CountBlobFields(fields), 2u);
    EXPECT_EQ(CountBlobFields({}), 0u);
}

// The table-wide values travel unchanged from a data header to a table definition, the options of a
// new data file and back into a header; nothing else is copied.
TEST(FieldDefinitionRules, TableWideValuesCopyUnchanged) {
    TEngineDataHeader header;
    header.Description = "Estimates";
    header.LocaleID = 7;
    header.UserMajorVersion = 3;
    header.UserMinorVersion = 14;
    header.IndexPageSize = 8192;
    header.BlobBlockSize = 1024;
    header.LastAutoIncID = 2147483647;
    header.RecordCount = 5;
    TTableDefinition spec;
    CopyTableWideValues(header, spec);
    TDataFileOptions options;
    CopyTableWideValues(spec, options);
    TEngineDataHeader back;
    CopyTableWideValues(options, back);
    EXPECT_EQ(back.Description, "Estimates");
    EXPECT_EQ(back.LocaleID, 7);
    EXPECT_EQ(back.UserMajorVersion, 3);
    EXPECT_EQ(back.UserMinorVersion, 14);
    EXPECT_EQ(back.IndexPageSize, 8192);
    EXPECT_EQ(back.BlobBlockSize, 1024);
    EXPECT_EQ(back.LastAutoIncID, 2147483647);
    EXPECT_EQ(back.RecordCount, 0);
    EXPECT_TRUE(spec.Password.empty());
    EXPECT_FALSE(options.Overwrite);
}

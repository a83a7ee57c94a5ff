// Structural checks of the two database schemas and of the older structure the start-up updates
// upgrade from. They catch transcription slips: a table or index the physical check or the logical
// checks name that does not exist, a key field that is not a field, a definition the engine would
// refuse (names, sizes, record length, key size), and an older structure that the updates would not
// bring to the current one.

#include "data/CrvntExceptions.h"
#include "data/JobDM.h"
#include "data/JobsSchema.h"
#include "data/LibDM.h"
#include "data/LibrarySchema.h"
#include "demo/OldSchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <stdlib.h> // mkdtemp

namespace crvnt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------------------
// Helpers

std::vector<TEngineFieldDefinition> ToFieldDefinitions(const TTableDefinition& t) {
    std::vector<TEngineFieldDefinition> defs;
    for (const auto& f : t.Fields) {
        TEngineFieldDefinition d;
        d.FieldName = f.Name;
        d.Description = f.Description;
        d.DataType = f.DataType;
        d.SubType = f.SubType;
        d.Length = f.Length;
        d.Decimals = f.Decimals;
        d.Required = f.Required;
        d.CharCase = f.CharCase;
        d.Minimum = f.Minimum;
        d.Maximum = f.Maximum;
        d.Default = f.Default;
        d.Compression = f.Compression;
        defs.push_back(d);
    }
    return defs;
}

uint32_t RecordLength(const TTableDefinition& t) {
    auto defs = ToFieldDefinitions(t);
    return LayoutFields(defs);
}

std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsPseudoField(const std::string& name) {
    return SameEngineName(name, RecordIDFieldName) || SameEngineName(name, RecordHashFieldName);
}

// Bytes of one key of the index, by the index file's key size rule.
unsigned KeySize(const TTableDefinition& t, const TIndexDefinition& ix) {
    unsigned size = 0;
    for (const auto& name : ix.Fields) {
        if (SameEngineName(name, RecordIDFieldName)) {
            size += 4 + 1;
        } else if (SameEngineName(name, RecordHashFieldName)) {
            size += 16 + 1;
        } else {
            const TFieldDefinition* f = FindFieldDefinition(t, name);
            const unsigned width =
                f->DataType == dtBCD
                    ? 8u
                    : TEngineFieldDefinition::DerivedDataSize(f->DataType, f->SubType, f->Length);
            size += width + 1;
        }
    }
    return ix.Unique ? size : size + 4;
}

bool ValidDefault(const TFieldDefinition& f) {
    if (f.Default.empty())
        return true;
    switch (f.DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
        return true;
    case dtBlob:
        return false;
    case dtBoolean:
        return Upper(f.Default) == "TRUE" || Upper(f.Default) == "FALSE";
    case dtFloat:
    case dtBCD: {
        double v = 0;
        auto [p, ec] = std::from_chars(f.Default.data(), f.Default.data() + f.Default.size(), v);
        return ec == std::errc() && p == f.Default.data() + f.Default.size();
    }
    case dtInteger:
    case dtSmallInt:
    case dtWord:
    case dtLargeInt: {
        long long v = 0;
        auto [p, ec] = std::from_chars(f.Default.data(), f.Default.data() + f.Default.size(), v);
        return ec == std::errc() && p == f.Default.data() + f.Default.size();
    }
    default:
        return true; // date and time texts are not used by the schemas
    }
}

// Every problem the engine would find with a table definition, as readable lines.
std::vector<std::string> StructureProblems(const TTableDefinition& t) {
    std::vector<std::string> problems;
    auto add = [&](const std::string& s) { problems.push_back(t.Name + ": " + s); };

    if (t.Fields.empty() || t.Fields.size() > static_cast<size_t>(MaxFieldCount))
        add("field count out of range");
    int blobs = 0;
    for (size_t i = 0; i < t.Fields.size(); ++i) {
        const auto& f = t.Fields[i];
        const auto first = f.Name.empty() ? 0 : static_cast<unsigned char>(f.Name[0]);
        if (f.Name.empty() || f.Name.size() > MaxFieldNameLength ||
            !(std::isalpha(first) || first == '_' || (first >= 128 && first <= 254)))
            add("bad field name <" + f.Name + ">");
        for (size_t j = 0; j < i; ++j)
            if (SameEngineName(t.Fields[j].Name, f.Name))
                add("duplicate field " + f.Name);
        if (f.DataType == dtUnknown)
            add(f.Name + " has no type");
        const bool sized = f.DataType == dtString || f.DataType == dtBytes || f.DataType == dtVarBytes;
        if (sized && (f.Length == 0 || f.Length > (f.SubType == stWideChar ? 256 : 512)))
            add(f.Name + " length out of range");
        if (!sized && f.Length != 0)
            add(f.Name + " has a length but is not a sized type");
        if (f.Decimals != 0 && f.DataType != dtBCD)
            add(f.Name + " has decimals");
        if (!ValidDefault(f))
            add(f.Name + " default <" + f.Default + "> does not suit its type");
        if (f.DataType == dtBlob)
            ++blobs;
    }
    if (blobs > MaxBlobFieldCount)
        add("too many BLOB fields");
    if (RecordLength(t) > MaxRecordLength)
        add("record length " + std::to_string(RecordLength(t)) + " above the limit");

    if (t.IndexPageSize == 0 || t.IndexPageSize % 8 != 0)
        add("index page size not a multiple of 8");
    const unsigned maxKey = (t.IndexPageSize - 13) / 3;

    auto checkIndex = [&](const TIndexDefinition& ix, const std::string& label) {
        if (ix.Descending.size() > ix.Fields.size())
            add(label + " has more descending flags than fields");
        for (const auto& name : ix.Fields) {
            if (IsPseudoField(name))
                continue;
            const TFieldDefinition* f = FindFieldDefinition(t, name);
            if (f == nullptr)
                add(label + " names no field <" + name + ">");
            else if (f->DataType == dtBlob)
                add(label + " has the BLOB field " + name + " as key");
        }
        if (std::all_of(ix.Fields.begin(), ix.Fields.end(), [&](const std::string& n) {
                return IsPseudoField(n) || FindFieldDefinition(t, n);
            })) {
            const unsigned size = KeySize(t, ix);
            if (size == 0 || size > maxKey)
                add(label + " key size " + std::to_string(size) + " out of range");
        }
        if (ix.Compression > 3)
            add(label + " bad compression");
    };

    if (!t.Primary.Unique)
        add("primary index not unique");
    if (!t.Primary.Name.empty())
        add("primary index has a name");
    TIndexDefinition primary = t.Primary;
    if (primary.Fields.empty())
        primary.Fields = {RecordIDFieldName}; // the primary index on the record ID alone
    checkIndex(primary, "primary index");
    if (t.Indexes.size() > 30)
        add("more than 30 secondary indexes");
    for (size_t i = 0; i < t.Indexes.size(); ++i) {
        const auto& ix = t.Indexes[i];
        if (ix.Name.empty() || ix.Name.size() > 60)
            add("bad index name <" + ix.Name + ">");
        if (ix.Fields.empty())
            add("index " + ix.Name + " has no key field");
        for (size_t j = 0; j < i; ++j)
            if (SameEngineName(t.Indexes[j].Name, ix.Name))
                add("duplicate index " + ix.Name);
        checkIndex(ix, "index " + ix.Name);
    }
    for (const auto& name : t.TextIndexFields) {
        const TFieldDefinition* f = FindFieldDefinition(t, name);
        if (f == nullptr || !(f->DataType == dtString || (f->DataType == dtBlob && f->SubType == stMemo)))
            add("full-text field <" + name + "> is not a string or memo field");
    }
    return problems;
}

std::vector<std::string> Names(const std::vector<TTableDefinition>& tables) {
    std::vector<std::string> names;
    for (const auto& t : tables)
        names.push_back(t.Name);
    return names;
}

// ---------------------------------------------------------------------------------------------------
// Every table definition is one the engine accepts

struct TNamedTables {
    const char* Label;
    std::vector<TTableDefinition> Tables;
};

std::vector<TNamedTables> AllDefinitions() {
    return {{"Jobs", JobsSchema::Tables()},
            {"Library", LibrarySchema::Tables()},
            {"old Jobs", OldSchema::JobsTables()},
            {"old Library", OldSchema::LibraryTables()},
            {"intermediate",
             {OldSchema::JobsBqFilesBeforeWidening(), OldSchema::LibraryGroupsBeforeNameIndex()}}};
}

TEST(SchemaStructure, EveryTableIsAValidEngineDefinition) {
    for (const auto& set : AllDefinitions()) {
        std::vector<std::string> problems;
        std::set<std::string> seen;
        for (const auto& t : set.Tables) {
            auto p = StructureProblems(t);
            problems.insert(problems.end(), p.begin(), p.end());
            if (!seen.insert(Upper(t.Name)).second)
                problems.push_back("duplicate table " + t.Name);
        }
        EXPECT_THAT(problems, IsEmpty()) << set.Label;
    }
}

TEST(SchemaStructure, ProblemFinderCatchesTheSlipsItLooksFor) {
    // The checks above are only worth something if they fail on a broken definition.
    TTableDefinition t = JobsSchema::Items();
    t.Indexes.push_back(schema::Index("BadIX", {"NoSuchField"}));
    t.Indexes.push_back(schema::Index("BlobIX", {"Pad"}));
    t.Fields.push_back(schema::String("jobid", 5));
    t.Fields.push_back(schema::WithDefault(schema::Boolean("Flag"), "maybe"));
    t.Fields.push_back(schema::String("Huge", 512));
    for (int i = 0; i < 130; ++i)
        t.Fields.push_back(schema::String("Wide" + std::to_string(i), 500));
    const auto problems = StructureProblems(t);
    auto has = [&](const std::string& text) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& p) { return p.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("names no field <NoSuchField>"));
    EXPECT_TRUE(has("BLOB field Pad"));
    EXPECT_TRUE(has("duplicate field jobid"));
    EXPECT_TRUE(has("Flag default <maybe>"));
    EXPECT_TRUE(has("record length"));

    TTableDefinition wideKey = LibrarySchema::Supplier();
    wideKey.Indexes.push_back(schema::Index("WideIX", {"Address 1", "Address 2", "Town", "Contact Name"}));
    for (auto& f : wideKey.Fields)
        if (f.DataType == dtString)
            f.Length = 400;
    const auto wideProblems = StructureProblems(wideKey);
    EXPECT_TRUE(std::any_of(wideProblems.begin(), wideProblems.end(),
                            [](const std::string& p) { return p.find("key size") != std::string::npos; }));
}

TEST(SchemaStructure, DatabaseNames) {
    EXPECT_STREQ(JobsDatabaseName, "JobsDatabase");
    EXPECT_STREQ(LibraryDatabaseName, "LibraryDatabase");
}

// ---------------------------------------------------------------------------------------------------
// The physical check's table lists

TEST(PhysicalCheckTables, JobsListInProcessingOrder) {
    const auto& list = JobsSchema::PhysicalCheckTables();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : list)
        got.emplace_back(e.TableName, e.OptimizeIX);
    EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::string>{"Jobs", ""},
                                 std::pair<std::string, std::string>{"Items", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"Material", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"Labour", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"Plant", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"SubCon", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"SubJobs", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"Folders", ""},
                                 std::pair<std::string, std::string>{"FolderContents", ""},
                                 std::pair<std::string, std::string>{"JobStatusValues", "DisplayOrderIX"},
                                 std::pair<std::string, std::string>{"JobLocks", ""},
                                 std::pair<std::string, std::string>{"Users", ""}));
}

TEST(PhysicalCheckTables, LibraryListInProcessingOrder) {
    const auto& list = LibrarySchema::PhysicalCheckTables();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : list)
        got.emplace_back(e.TableName, e.OptimizeIX);
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(got, ElementsAre(P{"Sections", ""}, P{"Material", "DescriptionIX"},
                                 P{"Labour", "DescriptionIX"}, P{"Plant", "DescriptionIX"},
                                 P{"SubCon", "DescriptionIX"}, P{"MCats", "UniqueNamesIX"},
                                 P{"LCats", "UniqueNamesIX"}, P{"PCats", "UniqueNamesIX"},
                                 P{"SCats", "UniqueNamesIX"}, P{"Supplier", "UniqueNameResTypeIX"},
                                 P{"Items", "UnitIX"}, P{"Item_M", ""}, P{"Item_L", ""}, P{"Item_P", ""},
                                 P{"Item_S", ""}, P{"ItemCats", "UniqueNamesIX"}));
}

// Each listed table exists with exactly that name, its optimize index is one of its indexes, and the
// database's full table list starts with the physical check's list (the rest are the tables that the
// structure updates create).
TEST(PhysicalCheckTables, EveryEntryNamesAnExistingTableAndIndex) {
    struct TCase {
        const std::vector<TTableInfoRec>& List;
        std::vector<TTableDefinition> Tables;
        std::vector<std::string> Extra;
    };
    const TCase cases[] = {
        {JobsSchema::PhysicalCheckTables(), JobsSchema::Tables(), {"bqfiles"}},
        {LibrarySchema::PhysicalCheckTables(), LibrarySchema::Tables(), {"Groups", "LinkItemCatsGroups"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.Tables.size(), c.List.size() + c.Extra.size());
        for (size_t i = 0; i < c.List.size(); ++i) {
            const auto& entry = c.List[i];
            // Exact spelling: the physical check compares a table name with the lock table's
            // case-sensitively.
            EXPECT_EQ(c.Tables[i].Name, entry.TableName);
            if (!entry.OptimizeIX.empty()) {
                EXPECT_NE(FindIndexDefinition(c.Tables[i], entry.OptimizeIX), nullptr)
                    << entry.TableName << " lacks " << entry.OptimizeIX;
            }
        }
        for (size_t i = 0; i < c.Extra.size(); ++i)
            EXPECT_EQ(c.Tables[c.List.size() + i].Name, c.Extra[i]);
    }
    EXPECT_EQ(JobsSchema::PhysicalCheckTables().size(), 12u);
    EXPECT_EQ(LibrarySchema::PhysicalCheckTables().size(), 16u);
}

TEST(SchemaLookup, FindTableIgnoresCase) {
    ASSERT_TRUE(LibrarySchema::FindTable("supplier").has_value());
    EXPECT_EQ(LibrarySchema::FindTable("supplier")->Name, "Supplier");
    ASSERT_TRUE(JobsSchema::FindTable("BQFILES").has_value());
    EXPECT_EQ(JobsSchema::FindTable("BQFILES")->Name, "bqfiles");
    EXPECT_FALSE(JobsSchema::FindTable("Sections").has_value());
    EXPECT_FALSE(LibrarySchema::FindTable("Jobs").has_value());
}

// ---------------------------------------------------------------------------------------------------
// Fields and keys the checks, the updates and the data modules rely on

struct TFieldExpectation {
    bool Library;
    const char* Table;
    const char* Field;
    uint8_t Type;
    uint8_t SubType;
    uint16_t Length; // 0: not checked
    bool Required;
};

constexpr bool J = false;
constexpr bool L = true;
// The Required column.
constexpr bool NotNull = true;
constexpr bool Nullable = false;

const TFieldExpectation kFields[] = {
    // Jobs database (checks of the folders, users, jobs, orphans, sequences, folder contents)
    {J, "Jobs", "JobID", dtInteger, stAutoInc, 0, Nullable},
    {J, "Jobs", "IsMasterJob", dtBoolean, stNone, 0, Nullable},
    {J, "Jobs", "Description", dtString, stNone, 200, NotNull},
    {J, "Jobs", "Level", dtSmallInt, stNone, 0, NotNull},
    {J, "Jobs", "HoursPerDay", dtFloat, stNone, 0, NotNull},
    {J, "Jobs", "LabourRate", dtFloat, stMoney, 0, Nullable},
    {J, "Jobs", "Discount", dtFloat, stNone, 0, Nullable},
    {J, "Jobs", "Comment", dtBlob, stMemo, 0, Nullable},
    {J, "Jobs", "CreateDate", dtDate, stNone, 0, Nullable},
    {J, "Jobs", "CreateUser", dtString, stNone, 15, Nullable},
    {J, "Jobs", "OpenDate", dtTimeStamp, stNone, 0, Nullable},
    {J, "Jobs", "ViewItemsProps", dtBlob, stMemo, 0, Nullable},
    {J, "Jobs", "CostTotal", dtFloat, stMoney, 0, Nullable},
    {J, "Items", "JobID", dtInteger, stNone, 0, Nullable},
    {J, "Items", "ItemID", dtInteger, stNone, 0, Nullable},
    {J, "Items", "DisplayOrder", dtInteger, stNone, 0, Nullable},
    {J, "Items", "Description", dtBlob, stMemo, 0, Nullable},
    {J, "Items", "Code", dtString, stNone, 20, Nullable},
    {J, "Items", "MarkupTypeM", dtString, stNone, 1, Nullable},
    {J, "Items", "MarkupTypeL", dtString, stNone, 1, Nullable},
    {J, "Items", "MarkupTypeP", dtString, stNone, 1, Nullable},
    {J, "Items", "MarkupTypeS", dtString, stNone, 1, Nullable},
    {J, "Items", "Frequency", dtInteger, stNone, 0, Nullable},
    {J, "Items", "Qualification", dtBlob, stMemo, 0, Nullable},
    {J, "Material", "ResID", dtInteger, stNone, 0, Nullable},
    {J, "Material", "Description", dtString, stNone, 200, Nullable},
    {J, "Material", "Code", dtString, stNone, 20, Nullable},
    {J, "Material", "Quantity", dtFloat, stNone, 0, Nullable},
    {J, "Material", "Rate", dtFloat, stMoney, 0, Nullable},
    {J, "Material", "DefaultWaste", dtFloat, stNone, 0, Nullable},
    {J, "Labour", "Unit", dtString, stNone, 1, Nullable},
    {J, "Labour", "Rate", dtFloat, stMoney, 0, Nullable},
    {J, "Labour", "Men", dtFloat, stNone, 0, Nullable},
    {J, "Labour", "LibResID", dtInteger, stNone, 0, Nullable},
    {J, "Plant", "DefaultWaste", dtFloat, stNone, 0, Nullable},
    {J, "SubCon", "Supplier", dtString, stNone, 50, Nullable},
    {J, "SubCon", "Code", dtString, stNone, 20, Nullable},
    {J, "SubJobs", "UniqueID", dtInteger, stNone, 0, Nullable},
    {J, "SubJobs", "SubJobID", dtInteger, stNone, 0, Nullable},
    {J, "SubJobs", "SubJobDescription", dtString, stNone, 200, Nullable},
    {J, "SubJobs", "SubJobFolderPath", dtString, stNone, 240, Nullable},
    {J, "Folders", "FolderID", dtInteger, stAutoInc, 0, Nullable},
    {J, "Folders", "Name", dtString, stNone, 30, NotNull},
    {J, "Folders", "ParentID", dtInteger, stNone, 0, NotNull},
    {J, "Folders", "IsUserRootFolder", dtBoolean, stNone, 0, Nullable},
    {J, "FolderContents", "FolderID", dtInteger, stNone, 0, Nullable},
    {J, "FolderContents", "JobID", dtInteger, stNone, 0, Nullable},
    {J, "JobStatusValues", "Name", dtString, stNone, 30, NotNull},
    {J, "JobLocks", "JobID", dtInteger, stNone, 0, Nullable},
    {J, "Users", "Name", dtString, stNone, 0, NotNull},
    {J, "Users", "Level", dtInteger, stNone, 0, Nullable},
    {J, "Users", "LibMaintainer", dtBoolean, stNone, 0, Nullable},
    {J, "Users", "Administrator", dtBoolean, stNone, 0, Nullable},
    {J, "bqfiles", "Filename", dtString, stFixedChar, 250, NotNull},
    {J, "bqfiles", "ReportType", dtInteger, stNone, 0, NotNull},
    // Library database (section, supplier and item-resource checks)
    {L, "Sections", "SectionID", dtInteger, stAutoInc, 0, Nullable},
    {L, "Sections", "Name", dtString, stNone, 30, NotNull},
    {L, "Material", "LibResID", dtInteger, stAutoInc, 0, Nullable},
    {L, "Material", "Description", dtString, stNone, 200, NotNull},
    {L, "Material", "Rate", dtFloat, stMoney, 0, Nullable},
    {L, "Material", "Discount", dtFloat, stNone, 0, Nullable},
    {L, "Labour", "Code", dtString, stNone, 20, NotNull},
    {L, "Labour", "Unit", dtString, stNone, 1, Nullable},
    {L, "Supplier", "Name", dtString, stNone, 50, NotNull},
    {L, "Supplier", "ResType", dtString, stNone, 1, NotNull},
    {L, "Supplier", "Address 1", dtString, stNone, 50, Nullable},
    {L, "Supplier", "Contact Surname", dtString, stNone, 20, Nullable},
    {L, "Supplier", "Email", dtString, stNone, 80, Nullable},
    {L, "Items", "LibItemID", dtInteger, stAutoInc, 0, Nullable},
    {L, "Items", "Description", dtBlob, stMemo, 0, NotNull},
    {L, "Items", "Quantity", dtFloat, stNone, 0, NotNull},
    {L, "Items", "OriginalJob", dtString, stNone, 200, Nullable},
    {L, "Item_M", "LibItemID", dtInteger, stNone, 0, Nullable},
    {L, "Item_M", "Description", dtString, stNone, 200, Nullable},
    {L, "Item_L", "Code", dtString, stNone, 20, Nullable},
    {L, "Item_L", "Men", dtFloat, stNone, 0, Nullable},
    {L, "Item_S", "Supplier", dtString, stNone, 50, Nullable},
    {L, "ItemCats", "GUID", dtString, stNone, 38, Nullable},
    {L, "Groups", "ID", dtInteger, stAutoInc, 0, NotNull},
    {L, "Groups", "Guid", dtString, stNone, 38, Nullable},
    {L, "LinkItemCatsGroups", "CategoryId", dtInteger, stNone, 0, NotNull},
};

TEST(SchemaFields, FieldsTheProgramUsesHaveTheirTypes) {
    for (const auto& e : kFields) {
        const auto table = e.Library ? LibrarySchema::FindTable(e.Table) : JobsSchema::FindTable(e.Table);
        ASSERT_TRUE(table.has_value()) << e.Table;
        const TFieldDefinition* f = FindFieldDefinition(*table, e.Field);
        ASSERT_NE(f, nullptr) << e.Table << "." << e.Field;
        EXPECT_EQ(f->Name, e.Field) << e.Table; // spelled as the program spells it
        EXPECT_EQ(f->DataType, e.Type) << e.Table << "." << e.Field;
        EXPECT_EQ(f->SubType, e.SubType) << e.Table << "." << e.Field;
        if (e.Length != 0) {
            EXPECT_EQ(f->Length, e.Length) << e.Table << "." << e.Field;
        }
        EXPECT_EQ(f->Required, e.Required) << e.Table << "." << e.Field;
    }
}

// The section check reads SectionID from these eleven tables.
TEST(SchemaFields, EveryLibraryRecordBelongsToASection) {
    for (const char* name : {"Material", "Labour", "Plant", "SubCon", "MCats", "LCats", "PCats", "SCats",
                             "Supplier", "Items", "ItemCats"}) {
        const auto t = LibrarySchema::FindTable(name);
        ASSERT_TRUE(t.has_value());
        const TFieldDefinition* f = FindFieldDefinition(*t, "SectionID");
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->DataType, dtInteger) << name;
    }
}

// The four resource tables of each database share their leading fields; labour differs by its
// one-character unit.
TEST(SchemaFields, ResourceTablesShareTheirLayout) {
    for (const char* name : {"Material", "Labour", "Plant", "SubCon"}) {
        const auto t = JobsSchema::FindTable(name);
        ASSERT_TRUE(t.has_value());
        for (const char* f : {"JobID", "ItemID", "ResID", "DisplayOrder", "Description", "Code", "Quantity",
                              "Unit", "Rate", "Comment", "LibResID"})
            EXPECT_NE(FindFieldDefinition(*t, f), nullptr) << name << "." << f;
        EXPECT_EQ(FindFieldDefinition(*t, "Pad") != nullptr,
                  std::string(name) == "Material" || std::string(name) == "Plant")
            << name;
    }
    for (const char* name : {"Item_M", "Item_L", "Item_P", "Item_S"}) {
        const auto t = LibrarySchema::FindTable(name);
        ASSERT_TRUE(t.has_value());
        for (const char* f :
             {"LibItemID", "DisplayOrder", "Description", "Quantity", "Unit", "Rate", "LibResID"})
            EXPECT_NE(FindFieldDefinition(*t, f), nullptr) << name << "." << f;
        EXPECT_EQ(FindFieldDefinition(*t, "Code") != nullptr, std::string(name) == "Item_L") << name;
    }
}

struct TIndexExpectation {
    bool Library = false; // false: the Jobs database
    const char* Table;
    const char* Index = ""; // "" = the primary index
    std::vector<std::string> Fields;
    bool Unique = false;
    bool CaseInsensitive = false;
    uint8_t Compression = 0;
};

TEST(SchemaIndexes, IndexesTheProgramUsesHaveTheirFieldsAndOptions) {
    const std::vector<TIndexExpectation> cases = {
        {.Table = "Jobs", .Fields = {"JobID"}, .Unique = true},
        {.Table = "Items", .Fields = {"JobID", "ItemID"}, .Unique = true},
        {.Table = "Items", .Index = "DisplayOrderIX", .Fields = {"JobID", "DisplayOrder"}},
        {.Table = "Material", .Fields = {"JobID", "ItemID", "ResID"}, .Unique = true},
        {.Table = "Labour", .Index = "DisplayOrderIX", .Fields = {"JobID", "ItemID", "DisplayOrder"}},
        {.Table = "SubJobs", .Fields = {"JobID", "UniqueID"}, .Unique = true},
        {.Table = "SubJobs", .Index = "DisplayOrderIX", .Fields = {"JobID", "DisplayOrder"}},
        {.Table = "JobStatusValues", .Index = "DisplayOrderIX", .Fields = {"DisplayOrder"}},
        {.Table = "Folders", .Fields = {"FolderID"}, .Unique = true},
        {.Table = "Folders",
         .Index = "ParentNameIX",
         .Fields = {"ParentID", "Name"},
         .Unique = true,
         .CaseInsensitive = true},
        {.Table = "FolderContents", .Fields = {"FolderID", "JobID"}, .Unique = true},
        {.Table = "Users", .Fields = {"Name"}, .Unique = true, .CaseInsensitive = true},
        {.Table = "bqfiles", .Fields = {}, .Unique = true},
        {.Table = "bqfiles", .Index = "idxJobID", .Fields = {"JobID"}},
        {.Table = "bqfiles", .Index = "idxJobIDReportType", .Fields = {"JobID", "ReportType"}},
        {.Library = true, .Table = "Sections", .Fields = {"SectionID"}, .Unique = true},
        {.Library = true,
         .Table = "Sections",
         .Index = "UniqueNamesIX",
         .Fields = {"Name"},
         .CaseInsensitive = true},
        {.Library = true,
         .Table = "Plant",
         .Index = "DescriptionIX",
         .Fields = {"Description"},
         .CaseInsensitive = true},
        {.Library = true,
         .Table = "ItemCats",
         .Index = "UniqueNamesIX",
         .Fields = {"Name"},
         .CaseInsensitive = true},
        {.Library = true,
         .Table = "Supplier",
         .Index = "UniqueNameResTypeIX",
         .Fields = {"Email", "Name", "ResType", "SectionID"},
         .Unique = true,
         .CaseInsensitive = true,
         .Compression = 1},
        {.Library = true,
         .Table = "Supplier",
         .Index = "idxName",
         .Fields = {"Name"},
         .CaseInsensitive = true},
        {.Library = true, .Table = "Items", .Fields = {"LibItemID"}, .Unique = true},
        {.Library = true, .Table = "Items", .Index = "UnitIX", .Fields = {"Unit"}, .CaseInsensitive = true},
        {.Library = true,
         .Table = "Items",
         .Index = "CodeIX",
         .Fields = {"Code", "Unit"},
         .CaseInsensitive = true,
         .Compression = 1},
        {.Library = true,
         .Table = "Items",
         .Index = "QuantityIX",
         .Fields = {"Quantity", "Unit"},
         .CaseInsensitive = true,
         .Compression = 1},
        {.Library = true, .Table = "Item_P", .Fields = {"LibItemID", "DisplayOrder"}, .Unique = true},
        {.Library = true, .Table = "Groups", .Fields = {"ID"}, .Unique = true},
        {.Library = true,
         .Table = "Groups",
         .Index = "idxName",
         .Fields = {"Name"},
         .Unique = true,
         .CaseInsensitive = true},
        {.Library = true, .Table = "LinkItemCatsGroups", .Fields = {"GroupID", "CategoryId"}, .Unique = true},
    };
    for (const auto& e : cases) {
        const auto table = e.Library ? LibrarySchema::FindTable(e.Table) : JobsSchema::FindTable(e.Table);
        ASSERT_TRUE(table.has_value()) << e.Table;
        const TIndexDefinition* ix = *e.Index ? FindIndexDefinition(*table, e.Index) : &table->Primary;
        ASSERT_NE(ix, nullptr) << e.Table << " " << e.Index;
        EXPECT_EQ(ix->Fields, e.Fields) << e.Table << " " << e.Index;
        EXPECT_EQ(ix->Unique, e.Unique) << e.Table << " " << e.Index;
        EXPECT_EQ(ix->CaseInsensitive, e.CaseInsensitive) << e.Table << " " << e.Index;
        EXPECT_EQ(ix->Compression, e.Compression) << e.Table << " " << e.Index;
        EXPECT_TRUE(std::none_of(ix->Descending.begin(), ix->Descending.end(), [](bool d) { return d; }));
    }
}

TEST(SchemaIndexes, EveryOtherCategoryTableMatchesItemCats) {
    const auto itemCats = LibrarySchema::ItemCats();
    for (const auto& t :
         {LibrarySchema::MCats(), LibrarySchema::LCats(), LibrarySchema::PCats(), LibrarySchema::SCats()}) {
        ASSERT_EQ(t.Fields.size() + 1, itemCats.Fields.size()) << t.Name; // ItemCats adds GUID
        for (size_t i = 0; i < t.Fields.size(); ++i)
            EXPECT_EQ(t.Fields[i].Name, itemCats.Fields[i].Name) << t.Name;
        ASSERT_NE(FindIndexDefinition(t, "UniqueNamesIX"), nullptr) << t.Name;
    }
}

TEST(SchemaDefaults, UpdateAddedFieldsCarryTheirDefaults) {
    const auto jobs = JobsSchema::Jobs();
    EXPECT_EQ(FindFieldDefinition(jobs, "CostTotal")->Default, "0");
    const auto items = JobsSchema::Items();
    for (const char* f : {"MarkupMIncludeOverhead", "MarkupLIncludeOverhead", "MarkupPIncludeOverhead",
                          "MarkupSIncludeOverhead", "IsSubTotal", "IsLastSubTotal", "IsEndTotal"})
        EXPECT_EQ(Upper(FindFieldDefinition(items, f)->Default), "FALSE") << f;
    const auto bq = JobsSchema::BqFiles();
    EXPECT_EQ(bq.LocaleID, 0);
    EXPECT_EQ(bq.UserMajorVersion, 1);
}

// ---------------------------------------------------------------------------------------------------
// The older structure and the start-up structure updates
//
// The updates are replayed here on table definitions in memory: each step tests its condition with
// the same probes as the start-up code (field present, declared size, index for a list of fields) and
// makes its change the way the engine's restructuring does (an added field is appended, a dropped
// field removed, a redefined field keeps everything but its size).

using TDatabase = std::vector<TTableDefinition>;

TTableDefinition* Table(TDatabase& db, const char* name) {
    for (auto& t : db)
        if (SameEngineName(t.Name, name))
            return &t;
    return nullptr;
}

bool HasField(TDatabase& db, const char* table, const char* field) {
    TTableDefinition* t = Table(db, table);
    return t && FindFieldDefinition(*t, field);
}

uint16_t FieldSize(TDatabase& db, const char* table, const char* field) {
    TTableDefinition* t = Table(db, table);
    const TFieldDefinition* f = t ? FindFieldDefinition(*t, field) : nullptr;
    return f ? f->Length : 0;
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string s;
    for (const auto& f : fields)
        s += (s.empty() ? "" : ";") + Upper(f);
    return s;
}

// Index probe: only ascending, case-insensitive indexes count; an exact field list matches, else one
// that begins with the wanted list.
bool HasIndexFor(TDatabase& db, const char* table, const std::string& fields) {
    TTableDefinition* t = Table(db, table);
    if (!t)
        return false;
    std::vector<const TIndexDefinition*> candidates;
    if (t->Primary.CaseInsensitive)
        candidates.push_back(&t->Primary);
    for (const auto& ix : t->Indexes)
        if (ix.CaseInsensitive &&
            std::none_of(ix.Descending.begin(), ix.Descending.end(), [](bool d) { return d; }))
            candidates.push_back(&ix);
    const std::string wanted = Upper(fields);
    for (const auto* ix : candidates)
        if (JoinFields(ix->Fields) == wanted)
            return true;
    for (const auto* ix : candidates) {
        const std::string have = JoinFields(ix->Fields);
        if (have.compare(0, wanted.size(), wanted) == 0 &&
            (have.size() == wanted.size() || have[wanted.size()] == ';'))
            return true;
    }
    return false;
}

struct TUpdateRun {
    int Statements = 0;
};

void AddField(TDatabase& db, const char* table, TFieldDefinition f, TUpdateRun& run) {
    Table(db, table)->Fields.push_back(std::move(f));
    ++run.Statements;
}

void DropField(TDatabase& db, const char* table, const char* field, TUpdateRun& run) {
    auto& fields = Table(db, table)->Fields;
    fields.erase(std::find_if(fields.begin(), fields.end(),
                              [&](const TFieldDefinition& f) { return SameEngineName(f.Name, field); }));
    ++run.Statements;
}

void Redefine(TDatabase& db, const char* table, const char* field, uint8_t subType, uint16_t length,
              TUpdateRun& run) {
    for (auto& f : Table(db, table)->Fields)
        if (SameEngineName(f.Name, field)) {
            f.SubType = subType;
            f.Length = length;
        }
    ++run.Statements;
}

TUpdateRun RunJobsUpdates(TDatabase& db) {
    using namespace schema;
    TUpdateRun run;
    if (!HasField(db, "Items", "Pad"))
        AddField(db, "Items", Memo("Pad"), run);
    if (!HasField(db, "Items", "Comment"))
        AddField(db, "Items", Memo("Comment"), run);
    if (HasField(db, "Items", "MarkupTypeLIncludeOverhead"))
        for (const char* f :
             {"MarkupTypeLIncludeOverhead", "MarkupTypePIncludeOverhead", "MarkupTypeSIncludeOverhead"})
            DropField(db, "Items", f, run);
    for (const char* f : {"MarkupMIncludeOverhead", "MarkupLIncludeOverhead", "MarkupSIncludeOverhead",
                          "MarkupPIncludeOverhead", "IsSubTotal", "IsLastSubTotal", "IsEndTotal"})
        if (!HasField(db, "Items", f))
            AddField(db, "Items", WithDefault(Boolean(f), "false"), run);
    for (const char* t : {"Material", "Plant", "Subcon"})
        if (!HasField(db, t, "Code"))
            AddField(db, t, String("Code", 12), run);
    if (!HasField(db, "Jobs", "OpenDate"))
        AddField(db, "Jobs", TimeStamp("OpenDate"), run);
    if (!HasField(db, "Jobs", "ViewItemsProps"))
        AddField(db, "Jobs", Memo("ViewItemsProps"), run);
    if (!Table(db, "bqfiles")) {
        TTableDefinition bq;
        bq.Name = "bqfiles";
        for (const char* f : {"JobID", "BeforeOrAfter", "DisplayOrder", "ReportType"})
            bq.Fields.push_back(Integer(f, true));
        bq.Fields.push_back(FixedChar("Filename", 250, true));
        bq.Primary = schema::Primary({});
        bq.LocaleID = 0;
        bq.UserMajorVersion = 1;
        bq.Indexes.push_back(Index("idxJobID", {"JobID"}));
        bq.Indexes.push_back(Index("idxJobIDReportType", {"JobID", "ReportType"}));
        db.push_back(bq);
        ++run.Statements;
    }
    if (HasField(db, "bqfiles", "Filename") && FieldSize(db, "bqfiles", "Filename") != 250)
        Redefine(db, "bqfiles", "Filename", stFixedChar, 250, run);
    if (!HasField(db, "Items", "Qualification"))
        AddField(db, "Items", Memo("Qualification"), run);
    if (!HasField(db, "Jobs", "CostTotal"))
        AddField(db, "Jobs", WithDefault(Money("CostTotal"), "0"), run);
    for (const char* t : {"Material", "Labour", "Plant", "Subcon"})
        if (HasField(db, t, "Description") && FieldSize(db, t, "Description") != 200)
            Redefine(db, t, "Description", stNone, 200, run);
    for (const char* t : {"Material", "Labour", "Plant", "Subcon", "Items"})
        if (HasField(db, t, "Code") && FieldSize(db, t, "Code") != 20)
            Redefine(db, t, "Code", stNone, 20, run);
    return run;
}

TUpdateRun RunLibraryUpdates(TDatabase& db) {
    using namespace schema;
    TUpdateRun run;
    if (!Table(db, "Groups")) {
        TTableDefinition g;
        g.Name = "Groups";
        g.Fields = {AutoInc("ID", true), String("Name", 50, true), String("Guid", 38)};
        g.Primary = schema::Primary({"ID"});
        db.push_back(g);
        ++run.Statements;
    }
    if (!Table(db, "LinkItemCatsGroups")) {
        TTableDefinition l;
        l.Name = "LinkItemCatsGroups";
        l.Fields = {Integer("GroupID", true), Integer("CategoryId", true), Integer("SortField")};
        l.Primary = schema::Primary({"GroupId", "CategoryID"});
        db.push_back(l);
        ++run.Statements;
    }
    if (!HasField(db, "ItemCats", "GUID"))
        AddField(db, "ItemCats", String("GUID", 38), run);
    if (!HasIndexFor(db, "Groups", "Name")) {
        Table(db, "Groups")->Indexes.push_back(Index("idxName", {"Name"}, ixUnique | ixCaseInsensitive));
        ++run.Statements;
    }
    if (HasField(db, "supplier", "Fax"))
        DropField(db, "supplier", "Fax", run);
    if (!HasField(db, "supplier", "Email"))
        AddField(db, "supplier", String("Email", 80), run);
    if (!HasIndexFor(db, "supplier", "Name")) {
        Table(db, "supplier")->Indexes.push_back(Index("idxName", {"Name"}, ixCaseInsensitive));
        ++run.Statements;
    }
    if (!HasIndexFor(db, "Supplier", "Email;Name;ResType;SectionID")) {
        auto& ixs = Table(db, "Supplier")->Indexes;
        ixs.erase(std::remove_if(ixs.begin(), ixs.end(),
                                 [](const TIndexDefinition& ix) {
                                     return SameEngineName(ix.Name, "UniqueNameResTypeIX");
                                 }),
                  ixs.end());
        ixs.push_back(Index("UniqueNameResTypeIX", {"Email", "Name", "ResType", "SectionID"},
                            ixUnique | ixCaseInsensitive, DuplicateByteCompression));
        run.Statements += 2;
    }
    for (const char* t : {"Material", "Labour", "Plant", "Subcon", "Item_M", "Item_L", "Item_P", "Item_S"})
        if (HasField(db, t, "Description") && FieldSize(db, t, "Description") != 200)
            Redefine(db, t, "Description", stNone, 200, run);
    for (const char* t : {"Material", "Labour", "Plant", "Subcon", "Items", "Item_L"})
        if (HasField(db, t, "Code") && FieldSize(db, t, "Code") != 20)
            Redefine(db, t, "Code", stNone, 20, run);
    return run;
}

// Differences between two databases' structures, as readable lines (field order included).
std::vector<std::string> Differences(const TDatabase& got, const TDatabase& want) {
    std::vector<std::string> d;
    auto indexText = [](const TIndexDefinition& ix) {
        std::ostringstream s;
        s << JoinFields(ix.Fields) << (ix.Unique ? " unique" : "") << (ix.CaseInsensitive ? " nocase" : "")
          << " compression " << int(ix.Compression);
        return s.str();
    };
    for (const auto& w : want) {
        const TTableDefinition* g = FindTableDefinition(got, w.Name);
        if (!g) {
            d.push_back(w.Name + ": missing");
            continue;
        }
        const size_t n = std::max(g->Fields.size(), w.Fields.size());
        for (size_t i = 0; i < n; ++i) {
            if (i >= g->Fields.size() || i >= w.Fields.size()) {
                d.push_back(w.Name + ": field count " + std::to_string(g->Fields.size()) + ", expected " +
                            std::to_string(w.Fields.size()));
                break;
            }
            const auto &gf = g->Fields[i], &wf = w.Fields[i];
            if (!SameEngineName(gf.Name, wf.Name)) {
                d.push_back(w.Name + ": field " + std::to_string(i + 1) + " is " + gf.Name + ", expected " +
                            wf.Name);
                continue;
            }
            if (gf.DataType != wf.DataType || gf.SubType != wf.SubType)
                d.push_back(w.Name + "." + wf.Name + ": type differs");
            if (gf.Length != wf.Length)
                d.push_back(w.Name + "." + wf.Name + ": length " + std::to_string(gf.Length) + ", expected " +
                            std::to_string(wf.Length));
            if (gf.Required != wf.Required)
                d.push_back(w.Name + "." + wf.Name + ": required differs");
            if (Upper(gf.Default) != Upper(wf.Default))
                d.push_back(w.Name + "." + wf.Name + ": default differs");
        }
        if (indexText(g->Primary) != indexText(w.Primary))
            d.push_back(w.Name + ": primary index " + indexText(g->Primary) + ", expected " +
                        indexText(w.Primary));
        if (g->Indexes.size() != w.Indexes.size())
            d.push_back(w.Name + ": " + std::to_string(g->Indexes.size()) + " indexes, expected " +
                        std::to_string(w.Indexes.size()));
        for (const auto& wi : w.Indexes) {
            const TIndexDefinition* gi = FindIndexDefinition(*g, wi.Name);
            if (!gi)
                d.push_back(w.Name + ": index " + wi.Name + " missing");
            else if (indexText(*gi) != indexText(wi))
                d.push_back(w.Name + ": index " + wi.Name + " is " + indexText(*gi) + ", expected " +
                            indexText(wi));
        }
        if (g->LocaleID != w.LocaleID || g->UserMajorVersion != w.UserMajorVersion)
            d.push_back(w.Name + ": table options differ");
    }
    if (got.size() != want.size())
        d.push_back("table count " + std::to_string(got.size()) + ", expected " +
                    std::to_string(want.size()));
    return d;
}

TEST(OldSchema, LacksWhatTheUpdatesAdd) {
    TDatabase jobs = OldSchema::JobsTables(), lib = OldSchema::LibraryTables();
    TDatabase current = JobsSchema::Tables();
    current.pop_back(); // bqfiles
    EXPECT_EQ(Names(jobs), Names(current));
    EXPECT_EQ(Table(jobs, "bqfiles"), nullptr);
    EXPECT_EQ(Table(lib, "Groups"), nullptr);
    EXPECT_EQ(Table(lib, "LinkItemCatsGroups"), nullptr);
    EXPECT_FALSE(HasField(jobs, "Items", "Pad"));
    EXPECT_TRUE(HasField(jobs, "Items", "MarkupTypeLIncludeOverhead"));
    EXPECT_FALSE(HasField(jobs, "Material", "Code"));
    EXPECT_EQ(FieldSize(jobs, "Labour", "Code"), 12);
    EXPECT_EQ(FieldSize(jobs, "Material", "Description"), 70);
    EXPECT_FALSE(HasField(lib, "ItemCats", "GUID"));
    EXPECT_TRUE(HasField(lib, "Supplier", "Fax"));
    EXPECT_FALSE(HasField(lib, "Supplier", "Email"));
    EXPECT_EQ(FieldSize(lib, "Item_S", "Description"), 70);
    EXPECT_EQ(FieldSize(lib, "Item_L", "Code"), 12);
    EXPECT_FALSE(HasField(lib, "Item_M", "Code")); // never had one, so never widened
    // The old supplier index begins with Name, so the index probe for Name finds it.
    EXPECT_TRUE(HasIndexFor(lib, "Supplier", "Name"));
    EXPECT_FALSE(HasIndexFor(lib, "Supplier", "Email;Name;ResType;SectionID"));
}

TEST(OldSchema, UpdatesBringTheJobsDatabaseToTheCurrentStructure) {
    TDatabase db = OldSchema::JobsTables();
    EXPECT_GT(RunJobsUpdates(db).Statements, 0);
    // The only difference left: the updates never widen Jobs.Description, which older databases had
    // at 70 characters.
    EXPECT_THAT(Differences(db, JobsSchema::Tables()),
                ElementsAre("Jobs.Description: length 70, expected 200"));
    EXPECT_EQ(RunJobsUpdates(db).Statements, 0);
}

TEST(OldSchema, UpdatesBringTheLibraryDatabaseToTheCurrentStructureOverTwoStarts) {
    TDatabase db = OldSchema::LibraryTables();
    EXPECT_GT(RunLibraryUpdates(db).Statements, 0);
    // First start: the old supplier index answers the probe for Name, so idxName is not yet created.
    EXPECT_THAT(Differences(db, LibrarySchema::Tables()),
                ElementsAre("Supplier: 1 indexes, expected 2", "Supplier: index idxName missing"));
    // Second start: the rebuilt index begins with Email, and idxName is added.
    EXPECT_EQ(RunLibraryUpdates(db).Statements, 1);
    EXPECT_THAT(Differences(db, LibrarySchema::Tables()), IsEmpty());
    EXPECT_EQ(RunLibraryUpdates(db).Statements, 0);
}

TEST(OldSchema, CurrentStructureNeedsNoUpdate) {
    TDatabase jobs = JobsSchema::Tables(), lib = LibrarySchema::Tables();
    EXPECT_EQ(RunJobsUpdates(jobs).Statements, 0);
    EXPECT_EQ(RunLibraryUpdates(lib).Statements, 0);
}

TEST(OldSchema, IntermediateTablesDifferOnlyInWhatTheirUpdateChanges) {
    TDatabase jobs = JobsSchema::Tables();
    *Table(jobs, "bqfiles") = OldSchema::JobsBqFilesBeforeWidening();
    EXPECT_EQ(FieldSize(jobs, "bqfiles", "Filename"), OldSchema::OldFilenameSize);
    EXPECT_EQ(RunJobsUpdates(jobs).Statements, 1);
    EXPECT_THAT(Differences(jobs, JobsSchema::Tables()), IsEmpty());

    TDatabase lib = LibrarySchema::Tables();
    *Table(lib, "Groups") = OldSchema::LibraryGroupsBeforeNameIndex();
    EXPECT_EQ(RunLibraryUpdates(lib).Statements, 1);
    EXPECT_THAT(Differences(lib, LibrarySchema::Tables()), IsEmpty());
}

// ---------------------------------------------------------------------------------------------------
// The engine creates every table as defined

// A primary index on the record ID alone reads back without fields.
TTableDefinition Normalised(TTableDefinition t) {
    if (t.Primary.Fields.empty())
        t.Primary.Fields = {RecordIDFieldName};
    return t;
}

TEST(SchemaInEngine, EveryTableIsCreatedAndReadsBackAsDefined) {
    struct TTempFolder {
        std::string Path;
        TTempFolder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "crvnt-schema-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr)
                Path = pattern;
        }
        ~TTempFolder() {
            std::error_code ec;
            if (!Path.empty())
                std::filesystem::remove_all(Path, ec);
        }
    } temp;
    ASSERT_FALSE(temp.Path.empty());
    const std::string& root = temp.Path;
    TEngineSession session(TTableEngine::Instance());
    int n = 0;
    for (const auto& set : AllDefinitions()) {
        const std::string dbName = "SchemaTest" + std::to_string(n);
        const std::string folder = root + "/" + std::to_string(n++) + "/";
        std::filesystem::create_directories(folder);
        TEngineDatabase& db = session.AddDatabase(dbName, folder);
        TDatabase created, wanted;
        for (const auto& spec : set.Tables) {
            ASSERT_NO_THROW(db.CreateTable(spec)) << set.Label << " " << spec.Name;
            TEngineTable table(session);
            table.DatabaseName = dbName;
            table.TableName = spec.Name;
            table.Exclusive = true;
            table.Open();
            created.push_back(Normalised(table.Structure()));
            wanted.push_back(Normalised(spec));
            EXPECT_EQ(table.RecordCount(), 0) << spec.Name;
            table.Close();
        }
        EXPECT_THAT(Differences(created, wanted), IsEmpty()) << set.Label;
        session.RemoveDatabase(dbName);
    }
}

// ---------------------------------------------------------------------------------------------------
// The data modules

// The create handlers size the persistent fields exactly as the current tables are.
TEST(DataModules, PersistentFieldSizesMatchTheTables) {
    struct TCase {
        const std::vector<TDMTableComponent>& Components;
        std::vector<TDMFieldSize> Sizes;
        std::function<std::optional<TTableDefinition>(const std::string&)> Find;
    };
    const TCase cases[] = {
        {TJobDM::TableComponents(), TJobDM().FieldSizes(), JobsSchema::FindTable},
        {TLibDM::TableComponents(), TLibDM().FieldSizes(), LibrarySchema::FindTable},
    };
    for (const auto& c : cases) {
        for (const auto& size : c.Sizes) {
            auto comp =
                std::find_if(c.Components.begin(), c.Components.end(),
                             [&](const TDMTableComponent& k) { return k.Component == size.Component; });
            ASSERT_NE(comp, c.Components.end()) << size.Component;
            const auto table = c.Find(comp->TableName);
            ASSERT_TRUE(table.has_value()) << comp->TableName;
            const TFieldDefinition* f = FindFieldDefinition(*table, size.Field);
            ASSERT_NE(f, nullptr) << size.Component << "." << size.Field;
            EXPECT_EQ(f->Length, size.Size) << size.Component << "." << size.Field;
        }
    }
    EXPECT_EQ(TJobDM().FieldSizes().size(), 11u);
    EXPECT_EQ(TLibDM().FieldSizes().size(), 21u);
    EXPECT_EQ(TJobDM().FieldSize("tblSubJobs", "SubJobDescription"), 200);
    EXPECT_EQ(TLibDM().FieldSize("tblCLabour", "Code"), 20);
    EXPECT_FALSE(TLibDM().FieldSize("tblCLabour", "Description").has_value());
}

TEST(DataModules, TableComponentsNameExistingTablesIndexesAndLinkFields) {
    struct TCase {
        const std::vector<TDMTableComponent>& Components;
        std::function<std::optional<TTableDefinition>(const std::string&)> Find;
        size_t Count;
    };
    const TCase cases[] = {
        {TJobDM::TableComponents(), JobsSchema::FindTable, 8},
        {TLibDM::TableComponents(), LibrarySchema::FindTable, 26},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Components.size(), c.Count);
        for (const auto& comp : c.Components) {
            const auto table = c.Find(comp.TableName);
            ASSERT_TRUE(table.has_value()) << comp.Component;
            if (!comp.IndexName.empty()) {
                EXPECT_NE(FindIndexDefinition(*table, comp.IndexName), nullptr) << comp.Component;
            }
            std::stringstream fields(comp.MasterFields);
            for (std::string f; std::getline(fields, f, ';');)
                EXPECT_NE(FindFieldDefinition(*table, f), nullptr) << comp.Component << " link field " << f;
        }
    }
    const auto& lib = TLibDM::TableComponents();
    auto pSupplier =
        std::find_if(lib.begin(), lib.end(), [](const auto& k) { return k.Component == "tblPSupplier"; });
    ASSERT_NE(pSupplier, lib.end());
    EXPECT_EQ(pSupplier->Filter, "ResType='P'");
}

struct TRuleCase {
    bool Library;
    const char* Table;
    const char* Field;
    std::optional<double> Value;
    const char* Title; // nullptr: the value passes
    const char* Message;
};

TEST(DataModules, FieldRulesRaiseTheirExceptionsWithExactMessages) {
    const std::optional<double> null;
    const TRuleCase cases[] = {
        {J, "Items", "Frequency", 0, "Frequency minimum value", "Minimum value is 1."},
        {J, "Items", "Frequency", -7, "Frequency minimum value", "Minimum value is 1."},
        {J, "Items", "Frequency", 5001, "Frequency maximum value", "Maximum value is 5000."},
        {J, "Items", "Frequency", 1, nullptr, ""},
        {J, "Items", "Frequency", 5000, nullptr, ""},
        {J, "Items", "Frequency", null, nullptr, ""},
        {J, "Jobs", "Discount", 99.9, nullptr, ""},
        {J, "Jobs", "Discount", 99.91, "Discount maximum value", "Maximum value is 99.9."},
        {J, "Jobs", "HoursPerDay", 24, nullptr, ""},
        {J, "Jobs", "HoursPerDay", 1, nullptr, ""},
        {J, "Jobs", "HoursPerDay", 24.01, "Hours Per Day maximum value", "Maximum value is 24.0."},
        {J, "Jobs", "HoursPerDay", 0.99, "Hours Per Day minimum value", "Minimum value is 1.0."},
        {J, "Jobs", "HoursPerDay", null, nullptr, ""},
        {J, "Material", "DefaultWaste", 999999, nullptr, ""},
        {J, "Material", "DefaultWaste", 999999.01, "Default Waste maximum value",
         "Maximum value is 999999.0."},
        {J, "plant", "defaultwaste", 1e7, "Default Waste maximum value", "Maximum value is 999999.0."},
        {J, "SubCon", "DefaultWaste", 1e7, nullptr, ""},
        {J, "Jobs", "Level", 99, nullptr, ""},
        {L, "Material", "Rate", 999999999999999.0, nullptr, ""},
        {L, "Labour", "Rate", 1e15, "Rate maximum value", "Maximum value is 999999999999999.0."},
        {L, "SubCon", "Rate", 1e16, "Rate maximum value", "Maximum value is 999999999999999.0."},
        {L, "Items", "Rate", 1e16, nullptr, ""},
        {L, "Material", "DefaultWaste", 1e6 + 1, "Default Waste maximum value", "Maximum value is 999999.0."},
        {L, "Plant", "DefaultWaste", 1e9, nullptr, ""},
        {L, "Material", "Discount", 100, "Discount maximum value", "Maximum value is 99.9."},
        {L, "Material", "Discount", null, nullptr, ""},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.Library ? "Library " : "Jobs ") + c.Table + "." + c.Field +
                                  " = " + (c.Value ? std::to_string(*c.Value) : "null");
        auto run = [&] {
            if (c.Library)
                TLibDM::ValidateField(c.Table, c.Field, c.Value);
            else
                TJobDM::ValidateField(c.Table, c.Field, c.Value);
        };
        if (c.Title == nullptr) {
            EXPECT_NO_THROW(run()) << label;
            continue;
        }
        try {
            run();
            ADD_FAILURE() << label << " passed";
        } catch (const EDatabaseValidateException& e) {
            EXPECT_EQ(e.Title(), c.Title) << label;
            EXPECT_EQ(std::string(e.what()), std::string(c.Message) + "\r\nPress Escape to cancel.") << label;
        }
    }
}

TEST(DataModules, TypedRulesRaiseTheNamedClasses) {
    EXPECT_THROW(TJobDM::ValidateItemsFrequency(5001), EItemsFrequencyMaxValueException);
    EXPECT_THROW(TJobDM::ValidateItemsFrequency(0), EItemsFrequencyMinValueException);
    EXPECT_NO_THROW(TJobDM::ValidateItemsFrequency(std::nullopt));
    EXPECT_THROW(TJobDM::ValidateJobsDiscount(100), EDiscountMaxValueException);
    EXPECT_THROW(TJobDM::ValidateJobsHoursPerDay(25), EJobHoursPerDayMaxValueException);
    EXPECT_THROW(TJobDM::ValidateJobsHoursPerDay(0), EJobHoursPerDayMinValueException);
    EXPECT_THROW(TJobDM::ValidateDefaultWaste(1e6), EDefaultWasteMaxValueException);
    EXPECT_THROW(TLibDM::ValidateResourceRate(1e15), ERateMaxValueException);
    EXPECT_THROW(TLibDM::ValidateMaterialDefaultWaste(1e6), EDefaultWasteMaxValueException);
    EXPECT_THROW(TLibDM::ValidateMaterialDiscount(99.95), EDiscountMaxValueException);
}

} // namespace
} // namespace crvnt

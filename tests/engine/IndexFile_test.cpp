#include "engine/index/IndexFile.h"

#include "SmallTable.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace crvnt;
using namespace crvnt::test;
namespace fs = std::filesystem;

namespace {

class IndexFileTest : public ::testing::Test {
protected:
    TIndexFileOptions Opts(uint32_t pageSize = 1024, const TEngineCipher* cipher = nullptr) const {
        TIndexFileOptions o;
        o.PageSize = pageSize;
        o.Cipher = cipher;
        o.Signatures = {MD5Of(std::string("configured")), MD5Of(std::string("default"))};
        return o;
    }

    void Create(TEngineIndexFile& idx, uint32_t pageSize = 1024, const TEngineCipher* cipher = nullptr) {
        idx.CreateFile(Path, "T", TFileLockMode::None, Opts(pageSize, cipher));
        idx.SetFields(Fields, RecordLength);
    }

    std::vector<uint8_t> Record(int32_t id, const std::string& name) const {
        std::vector<uint8_t> rec(RecordLength, 0);
        PutLE<int32_t>(rec.data() + 5, id);
        SetFieldInteger(Fields[0], rec.data(), id);
        SetFieldString(Fields[1], rec.data(), name);
        return rec;
    }

    void InsertRecords(TEngineIndexFile& idx, int count) {
        for (int32_t n = 1; n <= count; ++n) {
            const auto rec = Record(n, "name " + std::to_string(n % 37));
            for (int slot = 0; slot <= idx.IndexCount(); ++slot) {
                idx.InsertKey(slot, idx.BuildKey(slot, rec.data(), rec.size()).data(), n);
            }
        }
    }

    std::vector<uint8_t> FileBytes() const {
        std::ifstream in(Path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void WriteFileBytes(const std::vector<uint8_t>& bytes) const {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    uint16_t OpenError(const TIndexFileOptions& opts) const {
        try {
            TEngineIndexFile idx;
            idx.OpenFile(Path, "T", true, TFileLockMode::None, opts);
        } catch (const EEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    TTestFolder Folder;
    const std::string Dir = Folder.Path();
    const std::string Path = Folder / "t.idx";
    // Id, Name VARCHAR(30), Notes MEMO, Photo GRAPHIC, Big VARCHAR(500).
    const TFieldLayout Layout =
        LayoutOf({Field("Id", dtInteger), Field("Name", dtString, 30), Field("Notes", dtBlob, 0, stMemo),
                  Field("Photo", dtBlob, 0, stGraphic), Field("Big", dtString, 500)});
    const std::vector<TEngineFieldDefinition>& Fields = Layout.Fields;
    const uint32_t RecordLength = Layout.RecordLength;
};

int32_t FreeChainLength(TEngineIndexFile& idx) {
    int32_t count = 0;
    for (int32_t n = idx.Header().NextFreePage; n != 0 && count <= idx.PageCount(); ++count) {
        n = idx.ReadPage(n, TPageFormat::Raw(idx.PageSize())).RightNumber;
    }
    return count;
}

} // namespace

TEST_F(IndexFileTest, NewFileHasEmptyTreesAndTheDefaultDefinitions) {
    {
        TEngineIndexFile idx;
        Create(idx);
        EXPECT_FALSE(idx.IsValidPageRef(1)); // no pages: every non-zero reference is invalid
        EXPECT_TRUE(idx.IsValidPageRef(0));
    }
    const auto bytes = FileBytes();
    ASSERT_EQ(bytes.size(), 25088u);
    EXPECT_EQ(bytes[8], 6);
    EXPECT_EQ(std::memcmp(bytes.data() + 9, MD5Of(std::string("configured")).data(), 16), 0);
    EXPECT_EQ(GetLE<int32_t>(bytes.data() + 25), 0);
    EXPECT_EQ(GetLE<int32_t>(bytes.data() + 29), 1);
    EXPECT_EQ(bytes[33], 0);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(GetLE<int32_t>(bytes.data() + 34 + 4 * i), 0);
    }
    const auto primary = TEngineIndexDefinition::Decode(bytes.data() + 512);
    EXPECT_TRUE(primary.IndexName.empty());
    EXPECT_TRUE(primary.KeyUnique);
    EXPECT_EQ(primary.KeySize, 5);
    EXPECT_EQ(primary.KeyFieldCount, 1);
    EXPECT_EQ(primary.KeyFields[0], RecordIDFieldNum);
    EXPECT_EQ(primary.KeyCompressionType, 0);
    EXPECT_FALSE(primary.NoKeyStatistics);
    const auto text = TEngineIndexDefinition::Decode(bytes.data() + 512 + 31 * 768);
    EXPECT_EQ(text.IndexName, "Sys Text");
    EXPECT_EQ(text.KeySize, 68);
    EXPECT_EQ(text.KeyCompressionType, 3);
    EXPECT_TRUE(text.NoKeyStatistics);
    EXPECT_EQ(text.KeyFieldCount, 0);
    // And it passes the definition check of a normal open.
    TEngineIndexFile idx;
    idx.OpenFile(Path, "T", false, TFileLockMode::None, Opts());
    EXPECT_NO_THROW(idx.CheckHeader(Fields));
}

TEST_F(IndexFileTest, OpenRefusesOtherVersionsSignaturesAndCounts) {
    {
        TEngineIndexFile idx;
        Create(idx);
    }
    const auto good = FileBytes();
    struct Case {
        std::function<void(std::vector<uint8_t>&)> Damage;
        uint16_t Code;
    } cases[] = {
        {[](auto& b) { b[8] = 5; }, ERR_WRONG_VERSION},
        {[](auto& b) { b[8] = 0; }, ERR_WRONG_VERSION},
        {[](auto& b) { b[8] = 7; }, ERR_NOT_VALID},
        {[](auto& b) { b[12] ^= 1; }, ERR_NOT_VALID},
        {[](auto& b) { b[33] = 31; }, ERR_HEADER_CORRUPT},
        {[](auto& b) { b.resize(25000); }, ERR_READ},
        {[](auto& b) { b[33] = 30; }, 0},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.Damage(bytes);
        WriteFileBytes(bytes);
        EXPECT_EQ(OpenError(Opts()), c.Code);
    }
    // The engine's other accepted signature opens too; a page size off the rules is refused.
    auto bytes = good;
    std::memcpy(bytes.data() + 9, MD5Of(std::string("default")).data(), 16);
    WriteFileBytes(bytes);
    EXPECT_EQ(OpenError(Opts()), 0);
    EXPECT_EQ(OpenError(Opts(1020)), ERR_HEADER_CORRUPT);
    fs::remove(Path);
    EXPECT_EQ(OpenError(Opts()), ERR_FILE_NOT_FOUND);
}

TEST_F(IndexFileTest, DefinitionCheckRefusesEveryDamagedDefinition) {
    {
        TEngineIndexFile idx;
        Create(idx);
        idx.AddPrimaryIndex(TIndexDefinition{.Fields = {"Id"}}, Fields);
        idx.AddSecondaryIndex(Index("ByName", {"Name"}), Fields);
        idx.AddSecondaryIndex(TIndexDefinition{.Name = "ById", .Fields = {"Id", "Name"}, .Unique = true},
                              Fields);
        idx.SetTextIndex({"Name", "Notes"}, Fields);
        InsertRecords(idx, 20);
    }
    const auto good = FileBytes();
    auto defAt = [](int slot) { return 512 + slot * 768; };
    struct Case {
        const char* What;
        std::function<void(std::vector<uint8_t>&)> Damage;
    } cases[] = {
        {"free page beyond the file", [](auto& b) { PutLE<int32_t>(b.data() + 25, 9); }},
        {"negative root", [](auto& b) { PutLE<int32_t>(b.data() + 34 + 4, -1); }},
        {"data root beyond the file", [](auto& b) { PutLE<int32_t>(b.data() + 162 + 8, 99); }},
        {"text root beyond the file", [](auto& b) { PutLE<int32_t>(b.data() + 34 + 124, 99); }},
        {"primary with a name", [&](auto& b) { b[defAt(0)] = 1, b[defAt(0) + 1] = 'P'; }},
        {"primary not unique", [&](auto& b) { b[defAt(0) + 128] = 0; }},
        {"secondary name starting with a digit", [&](auto& b) { b[defAt(1) + 1] = '1'; }},
        {"secondary name empty", [&](auto& b) { b[defAt(1)] = 0; }},
        {"duplicate secondary names", [&](auto& b) { std::memcpy(&b[defAt(2)], &b[defAt(1)], 61); }},
        {"no key fields", [&](auto& b) { b[defAt(1) + 130] = 0; }},
        {"a gap in the key fields", [&](auto& b) { PutLE<uint16_t>(&b[defAt(2) + 259 + 10], 1); }},
        {"a key field naming a BLOB", [&](auto& b) { PutLE<uint16_t>(&b[defAt(1) + 259], 3); }},
        {"a key field naming no field", [&](auto& b) { PutLE<uint16_t>(&b[defAt(1) + 259], 40); }},
        {"stored key size off", [&](auto& b) { PutLE<uint16_t>(&b[defAt(1) + 61], 40); }},
        {"text index renamed", [&](auto& b) { b[defAt(31) + 1] = 's'; }},
        {"text index on an integer", [&](auto& b) { PutLE<uint16_t>(&b[defAt(31) + 259], 1); }},
        {"text index with statistics", [&](auto& b) { b[defAt(31) + 515] = 0; }},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.Damage(bytes);
        WriteFileBytes(bytes);
        TEngineIndexFile idx;
        idx.OpenFile(Path, "T", true, TFileLockMode::None, Opts());
        try {
            idx.CheckHeader(Fields);
            ADD_FAILURE() << "accepted: " << c.What;
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, ERR_HEADER_CORRUPT) << c.What;
        }
    }
    WriteFileBytes(good);
    TEngineIndexFile idx;
    idx.OpenFile(Path, "T", true, TFileLockMode::None, Opts());
    EXPECT_NO_THROW(idx.CheckHeader(Fields));
    // A key size within the rule for one page size is too large for a smaller one.
    TEngineIndexFile small;
    EXPECT_THROW(
        small.OpenFile(Path, "T", true, TFileLockMode::None, 128, nullptr, Fields, RecordLength, false),
        EEngineError);
}

TEST_F(IndexFileTest, AddingIndexesChecksNamesFieldsAndKeySizes) {
    TEngineIndexFile idx;
    Create(idx, 512);
    auto code = [&](const TIndexDefinition& wanted) -> uint16_t {
        try {
            idx.AddSecondaryIndex(wanted, Fields);
        } catch (const EEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    };
    EXPECT_EQ(code(Index("ByName", {"Name"})), 0);
    EXPECT_EQ(idx.IndexCount(), 1);
    EXPECT_EQ(idx.Definition(1).KeySize, 32 + 4);
    EXPECT_EQ(code(Index("byname", {"Id"})), ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(code(Index("9Lives", {"Id"})), ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(code(Index(std::string(61, 'x'), {"Id"})), ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(code(Index("Sys Text", {"Id"})), ERR_INVALID_INDEX_NAME);
    EXPECT_EQ(code(Index("ByNothing", {"Nothing"})), ERR_INVALID_FIELD);
    EXPECT_EQ(code(Index("ByNotes", {"Notes"})), ERR_INVALID_FIELD);
    EXPECT_EQ(code(Index("ByBig", {"Big"})), ERR_INVALID_KEY_SIZE); // 502 > (512 - 13) / 3
    EXPECT_EQ(code(Index("NoFields", {})), ERR_INDEX_LIMITS);
    EXPECT_EQ(code(Index("TooMany", std::vector<std::string>(129, "Id"))), ERR_INDEX_LIMITS);
    EXPECT_EQ(code(TIndexDefinition{.Name = "_Ok\xE9", .Fields = {"RecordID", "RecordHash"}, .Unique = true}),
              0);
    EXPECT_EQ(idx.Definition(2).KeySize, 5 + 17);
    while (idx.IndexCount() < 30) {
        ASSERT_EQ(code(Index("Ix" + std::to_string(idx.IndexCount()), {"Id"})), 0);
    }
    EXPECT_EQ(code(Index("OneTooMany", {"Id"})), ERR_INDEX_LIMITS);
    EXPECT_EQ(idx.FindIndex("IX29"), 30);
    EXPECT_EQ(idx.FindIndex(""), 0);
    EXPECT_EQ(idx.FindIndex("missing"), -1);
    try {
        idx.AddPrimaryIndex(TIndexDefinition{.Fields = {"Big"}}, Fields);
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_STREQ(
            e.what(),
            "Engine Error # 10026 Invalid key size specified in the index 'Primary' for the table 'T'");
    }
    EXPECT_THROW(idx.SetTextIndex({"Id"}, Fields), EEngineError);
    EXPECT_THROW(idx.SetTextIndex({"Photo"}, Fields), EEngineError);
    EXPECT_NO_THROW(idx.SetTextIndex({"Notes", "Name"}, Fields));
    idx.Flush();
    EXPECT_NO_THROW(idx.CheckHeader(Fields));
}

TEST_F(IndexFileTest, DeletingAnIndexFreesItsPagesAndMovesTheLaterSlotsDown) {
    TEngineIndexFile idx;
    Create(idx, 256);
    idx.AddSecondaryIndex(Index("A", {"Name"}), Fields);
    idx.AddSecondaryIndex(Index("B", {"Name", "Id"}), Fields);
    idx.AddSecondaryIndex(Index("C", {"Id"}), Fields);
    InsertRecords(idx, 200);
    const int32_t rootC = idx.RootPage(3);
    const int32_t pages = idx.PageCount();
    ASSERT_EQ(FreeChainLength(idx), 0);
    idx.DeleteIndex(2);
    EXPECT_EQ(idx.IndexCount(), 2);
    EXPECT_EQ(idx.Definition(2).IndexName, "C");
    EXPECT_EQ(idx.RootPage(2), rootC);
    EXPECT_EQ(idx.RootPage(3), 0);
    EXPECT_TRUE(idx.Definition(3).IndexName.empty());
    EXPECT_TRUE(idx.CheckTree(2, 200, 200));
    EXPECT_TRUE(idx.CheckTree(1, 200, 200));
    const int32_t freed = FreeChainLength(idx);
    EXPECT_GT(freed, 5);
    EXPECT_EQ(idx.PageCount(), pages);
    // New pages come from the free chain before the file grows.
    idx.AddSecondaryIndex(TIndexDefinition{.Name = "D", .Fields = {"Id"}, .Unique = true}, Fields);
    for (int32_t n = 1; n <= 200; ++n) {
        const auto rec = Record(n, "x");
        idx.InsertKey(3, idx.BuildKey(3, rec.data(), rec.size()).data(), n);
    }
    EXPECT_EQ(idx.PageCount(), pages);
    EXPECT_LT(FreeChainLength(idx), freed);
    idx.CloseFile();
    idx.OpenFile(Path, "T", false, TFileLockMode::None, Opts(256));
    idx.SetFields(Fields, RecordLength);
    EXPECT_NO_THROW(idx.CheckHeader(Fields));
    EXPECT_EQ(idx.Definition(2).IndexName, "C");
    EXPECT_TRUE(idx.CheckTree(2, 200, 200));
    EXPECT_TRUE(idx.CheckTree(3, 200, 200));
    EXPECT_THROW(idx.DeleteIndex(0), EEngineError);
    EXPECT_THROW(idx.DeleteIndex(4), EEngineError);
}

TEST_F(IndexFileTest, EmptyingCutsTheFileBackAndKeepsDefinitionsAndParameters) {
    TEngineIndexFile idx;
    Create(idx, 256);
    idx.AddSecondaryIndex(Index("A", {"Name"}), Fields);
    InsertRecords(idx, 100);
    TTextIndexParams params = TTextIndexParams::Defaults();
    params.StopWords = {"ONLY"};
    idx.WriteTextParams(params);
    idx.EmptyIndex(true);
    EXPECT_EQ(idx.RootPage(0), 0);
    EXPECT_EQ(idx.RootPage(1), 0);
    EXPECT_EQ(idx.IndexCount(), 1);
    EXPECT_EQ(idx.Definition(1).IndexName, "A");
    EXPECT_EQ(idx.ReadTextParams(), params);
    EXPECT_EQ(idx.PageCount(), 1); // the parameter chain only
    idx.EmptyIndex();
    idx.Flush();
    EXPECT_EQ(idx.Header().NextEndingPage, 1);
    EXPECT_EQ(idx.Header().DataRootPages[31], 0);
    EXPECT_EQ(fs::file_size(Path), 25088u);
    EXPECT_EQ(idx.ReadTextParams(), TTextIndexParams::Defaults());
    // Rebuilding after emptying works as on a new file.
    InsertRecords(idx, 50);
    EXPECT_TRUE(idx.CheckTree(0, 50, 50));
    EXPECT_TRUE(idx.CheckTree(1, 50, 50));
}

TEST_F(IndexFileTest, EncryptedFilesHideHeaderDefinitionsAndPages) {
    TEngineCipher cipher(std::string("secret"));
    {
        TEngineIndexFile idx;
        Create(idx, 512, &cipher);
        idx.AddSecondaryIndex(Index("ByName", {"Name"}), Fields);
        InsertRecords(idx, 100);
    }
    const auto bytes = FileBytes();
    EXPECT_NE(bytes[8], 6);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("ByName"), std::string::npos);
    EXPECT_EQ(text.find("name 1"), std::string::npos);
    EXPECT_NE(OpenError(Opts(512)), 0); // without the key the header is not a header
    TEngineIndexFile idx;
    idx.OpenFile(Path, "T", false, TFileLockMode::None, Opts(512, &cipher));
    idx.SetFields(Fields, RecordLength);
    EXPECT_NO_THROW(idx.CheckHeader(Fields));
    EXPECT_EQ(idx.Definition(1).IndexName, "ByName");
    EXPECT_TRUE(idx.CheckTree(0, 100, 100));
    EXPECT_TRUE(idx.CheckTree(1, 100, 100));
    const auto rec = Record(42, "name 5");
    int32_t found = 0;
    EXPECT_TRUE(idx.FindKey(1, idx.BuildKey(1, rec.data(), rec.size()).data(), &found));
    EXPECT_EQ(found, 42);
}

TEST_F(IndexFileTest, ThePageCacheStaysWithinItsBound) {
    TEngineIndexFile idx;
    TIndexFileOptions opts = Opts(128);
    opts.BufferSize = 2048;
    opts.BufferCount = 2; // 4 KiB would be 32 pages: the floor of 64 pages applies
    idx.CreateFile(Path, "T", TFileLockMode::None, opts);
    idx.SetFields(Fields, RecordLength);
    InsertRecords(idx, 2000);
    EXPECT_GT(idx.PageCount(), 300);
    EXPECT_LE(idx.CachedPageCount(), 64u + 20u); // the bound plus what one operation touches
    EXPECT_TRUE(idx.CheckTree(0, 2000, 2000));
    EXPECT_LE(idx.CachedPageCount(), 64u + 20u);
    EXPECT_EQ(idx.CountKeys(0), 2000);
}

TEST_F(IndexFileTest, TableFormsCreateFromASpecAndCheckOnOpen) {
    const TTableDefinition wanted{.Name = "T",
                                  .Primary = {.Fields = {"Id"}},
                                  .Indexes = {Index("ByName", {"Name"}),
                                              {.Name = "ByNameId", .Fields = {"Name", "Id"}, .Unique = true}},
                                  .TextIndexFields = {"Notes"}};
    TEngineSettings settings;
    {
        TEngineIndexFile idx(settings);
        idx.CreateFile(Path, "T", TFileLockMode::None, 1024, nullptr, wanted, Fields, RecordLength);
        EXPECT_EQ(idx.IndexCount(), 2);
        EXPECT_EQ(idx.Definition(0).KeyFields[0], 1);
        EXPECT_EQ(idx.Definition(TextIndexSlot).KeyFields[0], 3);
    }
    TEngineIndexFile idx(settings);
    idx.OpenFile(Path, "T", false, TFileLockMode::None, 1024, nullptr, Fields, RecordLength, false);
    EXPECT_EQ(idx.Definition(2).IndexName, "ByNameId");
    EXPECT_TRUE(idx.Definition(2).KeyUnique);
    EXPECT_EQ(idx.Layout(1).KeySize, 36);
    idx.CloseFile();
    // A file made under another signature text is refused.
    TEngineSettings other;
    other.EngineSignature = "Another engine";
    TEngineIndexFile foreign(other);
    foreign.CreateDefaultFile(Dir + "/f.idx", "F", TFileLockMode::None, 1024, nullptr, Fields, RecordLength);
    foreign.CloseFile();
    TEngineIndexFile reader(settings);
    try {
        reader.OpenFile(Dir + "/f.idx", "F", true, TFileLockMode::None, 1024, nullptr, Fields, RecordLength,
                        true);
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_NOT_VALID);
    }
}

// NextEndingPage is where new pages go: one beyond the file, or one that names a live page, is
// corruption rather than a reason to write far past the end or over a page in use; likewise a free
// chain that leads to a page in use. The insert that needed the page fails as a whole: the tree stays
// as it was before it.
TEST_F(IndexFileTest, ADamagedPageCountOrFreeChainLeavesTheTreeWhole) {
    int32_t root = 0;
    {
        TEngineIndexFile idx;
        Create(idx, 256);
        InsertRecords(idx, 300);
        root = idx.RootPage(0);
    }
    const auto good = FileBytes();
    const int32_t pages = GetLE<int32_t>(good.data() + 29) - 1;
    // A page count below the real one puts the tree's own last pages out of range: that tree cannot be
    // read at all (verify rebuilds it), so only the other cases can show it whole.
    struct Case {
        int Offset;
        int32_t Value;
        bool TreeReadable;
    } cases[] = {{.Offset = 29, .Value = pages + 50, .TreeReadable = true},
                 {.Offset = 29, .Value = 0x7FFFFFF0, .TreeReadable = true},
                 {.Offset = 29, .Value = pages - 3, .TreeReadable = false},
                 {.Offset = 29, .Value = 0, .TreeReadable = false},
                 {.Offset = 25, .Value = root, .TreeReadable = true},
                 {.Offset = 25, .Value = 2, .TreeReadable = true}};
    for (const auto& c : cases) {
        auto bytes = good;
        PutLE<int32_t>(bytes.data() + c.Offset, c.Value);
        WriteFileBytes(bytes);
        TEngineIndexFile idx;
        idx.OpenFile(Path, "T", false, TFileLockMode::None, Opts(256));
        idx.SetFields(Fields, RecordLength);
        uint16_t code = 0;
        int32_t inserted = 0;
        try {
            for (int32_t n = 301; n <= 600; ++n) { // enough keys to need new pages
                const auto rec = Record(n, "x");
                idx.InsertKey(0, idx.BuildKey(0, rec.data(), rec.size()).data(), n);
                ++inserted;
            }
        } catch (const EEngineError& e) {
            code = e.ErrorCode;
        }
        EXPECT_EQ(code, ERR_INDEX_BUFFERS_CORRUPT) << c.Offset << " " << c.Value;
        EXPECT_EQ(idx.CheckTree(0, 300 + inserted, 600), c.TreeReadable) << c.Offset << " " << c.Value;
        if (c.TreeReadable) {
            const auto refused = Record(301 + inserted, "x");
            EXPECT_FALSE(idx.FindKey(0, idx.BuildKey(0, refused.data(), refused.size()).data()));
        }
        idx.CloseFile();
        EXPECT_EQ(fs::file_size(Path), good.size()) << c.Offset << " " << c.Value;
    }
}

#pragma once
// The customer table of the table and record tests, and a structural check of a table's three files.

#include "SmallTable.h"

#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace crvnt::test {

// Customer: CustID autoinc (primary), Name VARCHAR(30) required, City VARCHAR(20), Balance MONEY,
// Notes MEMO, Photo BLOB (compressed); unique ByName (case-insensitive), non-unique ByCity.
inline TTableDefinition CustomerDefinition(const std::string& name = "Customer") {
    TTableDefinition s{
        .Name = name,
        .Fields = {Field("CustID", dtInteger, 0, stAutoInc), Field("Name", dtString, 30),
                   Field("City", dtString, 20), Field("Balance", dtFloat, 0, stMoney),
                   Field("Notes", dtBlob, 0, stMemo), Field("Photo", dtBlob)},
        .Primary = {.Fields = {"CustID"}, .Unique = true},
        .Indexes = {{.Name = "ByName", .Fields = {"Name"}, .Unique = true, .CaseInsensitive = true},
                    Index("ByCity", {"City", "Name"})},
        .IndexPageSize = 1024,
        .BlobBlockSize = 64};
    s.Fields[1].Required = true;
    s.Fields[5].Compression = 6;
    return s;
}

// Appends a customer; an empty city or notes stays null.
inline void AppendCustomer(TEngineTable& t, const std::string& name, const std::string& city,
                           double balance = 0, const std::string& notes = {}) {
    TFieldValues values{{"Name", name}, {"Balance", balance}};
    if (!city.empty()) {
        values.emplace_back("City", city);
    }
    if (!notes.empty()) {
        values.emplace_back("Notes", notes);
    }
    AppendRecord(t, values);
}

// The record ID of the cursor's current record (8709 when there is none).
inline int32_t CurrentRecordID(const TEngineCursor& cursor) {
    return GetLE<int32_t>(cursor.CurrentRecord().data() + RecordIDOffset);
}

// Walks the table's files through a repairing open and checks every invariant the record operations
// must keep, then runs the engine's verification: checksums, unique positive record IDs below LastRecordID,
// the record count, the free chain (exactly the deleted records), every BLOB chain (signature, lengths, no
// block shared), every tree by the tree check, and every active record's keys by the key presence check.
inline void ExpectTableConsistent(TEngineDatabase& db, const std::string& table) {
    TEngineCursor c(db, table, true, true);
    c.Open(TCursorOpenMode::Repairing);
    TEngineDataFile& data = c.DataFile();
    TEngineIndexFile& index = c.IndexFile();
    TEngineBlobFile* blob = c.BlobFile();
    const auto& h = data.Header();
    const int32_t physical = data.PhysicalRecordCount();
    EXPECT_EQ(h.NextEndingRecord, physical + 1);
    std::vector<uint8_t> rec(data.RecordLength());
    std::set<int32_t> ids;
    std::set<int32_t> deleted;
    std::set<int32_t> blocks;
    int64_t active = 0;
    int64_t textKeys = 0;
    const TEngineIndexDefinition& textDef = index.Definition(TextIndexSlot);
    const TTextIndexParams params = index.ReadTextParams();
    for (int32_t n = 1; n <= physical; ++n) {
        data.GetRecord(n, rec.data());
        const int32_t id = GetLE<int32_t>(rec.data() + RecordIDOffset);
        if (rec[0] != RecordActive) {
            deleted.insert(n);
        } else {
            ++active;
            EXPECT_TRUE(data.ChecksumMatches(rec.data())) << "checksum of record " << n;
            EXPECT_GT(id, 0);
            EXPECT_LE(id, h.LastRecordID);
            EXPECT_TRUE(ids.insert(id).second) << "record ID " << id << " twice";
            for (int slot = 0; slot <= index.IndexCount(); ++slot) {
                const auto key = index.BuildKey(slot, rec.data(), rec.size());
                EXPECT_TRUE(index.CheckKeyPresence(slot, key.data(), n))
                    << "key of record " << n << " slot " << slot;
            }
            // Every word of the full-text fields has its key.
            for (int k = 0; k < textDef.KeyFieldCount; ++k) {
                const TEngineFieldDefinition* f = FindKeyField(data.FieldDefinitions(), textDef.KeyFields[k]);
                ASSERT_NE(f, nullptr);
                std::string text;
                if (f->IsString()) {
                    text = GetFieldString(*f, rec.data());
                } else if (!IsFieldNull(*f, rec.data())) {
                    const auto bytes = blob->ReadFieldBlob(*f, rec.data());
                    text.assign(bytes.begin(), bytes.end());
                }
                for (const auto& key : TextKeysOf(f->FieldNum, text, id, params)) {
                    EXPECT_TRUE(index.CheckKeyPresence(TextIndexSlot, key.data(), n))
                        << "word of record " << n;
                    ++textKeys;
                }
            }
        }
        for (const auto& f : data.FieldDefinitions()) {
            if (!f.IsBlob()) {
                continue;
            }
            const TBlobReference ref = GetFieldBlobRef(f, rec.data());
            ASSERT_GE(ref.FirstBlock, 0);
            if (ref.FirstBlock == 0) {
                EXPECT_TRUE(IsFieldNull(f, rec.data())) << "BLOB flag without a chain, record " << n;
                continue;
            }
            ASSERT_NE(blob, nullptr);
            TBlobBlock b;
            blob->GetBlock(ref.FirstBlock, b);
            EXPECT_EQ(b.Header.Signature, ref.Signature) << "record " << n;
            EXPECT_TRUE(blocks.insert(ref.FirstBlock).second) << "block " << ref.FirstBlock << " shared";
            int64_t read = 0;
            const int64_t total = b.Header.TotalLength;
            while (true) {
                if (read < total) {
                    EXPECT_EQ(b.Header.Length, std::min<int64_t>(blob->BlockDataSize(), total - read));
                    read += b.Header.Length;
                }
                if (b.Header.NextNumber == 0) {
                    break;
                }
                ASSERT_TRUE(blocks.insert(b.Header.NextNumber).second)
                    << "block " << b.Header.NextNumber << " shared";
                const int32_t prev = b.Number;
                blob->GetBlock(b.Header.NextNumber, b);
                EXPECT_EQ(b.Header.PrevNumber, prev);
            }
            EXPECT_EQ(read, total);
        }
    }
    EXPECT_EQ(h.RecordCount, active);
    std::set<int32_t> chain;
    for (int32_t n = h.NextFreeRecord; n != 0;) {
        ASSERT_TRUE(n >= 1 && n <= physical) << "free link " << n;
        ASSERT_TRUE(chain.insert(n).second) << "free chain loops at " << n;
        data.GetRecord(n, rec.data());
        ASSERT_EQ(rec[0], RecordDeleted);
        n = GetLE<int32_t>(rec.data() + RecordNextFreeOffset);
    }
    EXPECT_EQ(chain, deleted);
    for (int slot = 0; slot <= index.IndexCount(); ++slot) {
        EXPECT_TRUE(index.CheckTree(slot, active, physical)) << "tree of slot " << slot;
    }
    EXPECT_EQ(index.CountKeys(TextIndexSlot), textKeys);
    if (index.RootPage(TextIndexSlot) != 0) {
        EXPECT_TRUE(index.CheckTree(TextIndexSlot, textKeys, physical));
    }
    c.Close();
    // The engine's own verification finds nothing either: only its start and completion lines.
    TEngineTable t(db.Session());
    t.DatabaseName = db.DatabaseName();
    t.TableName = table;
    std::vector<std::string> log;
    t.OnVerifyLog = [&](TEngineTable&, const std::string& text) { log.push_back(text); };
    EXPECT_TRUE(t.VerifyTable());
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : std::string());
}

} // namespace crvnt::test

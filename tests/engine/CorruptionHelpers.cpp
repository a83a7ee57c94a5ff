#include "CorruptionHelpers.h"

#include "engine/io/ByteOrder.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace crvnt::test {

void DamageCounted(const std::string& path, uint64_t offset, uint8_t lengthByte, const std::string& text) {
    std::string bytes(1, static_cast<char>(lengthByte));
    bytes += text;
    PatchFile(path, offset, bytes.data(), bytes.size());
}

const TEngineFieldDefinition& TTableGeometry::Field(const std::string& name) const {
    for (const auto& f : Fields) {
        if (SameEngineName(f.FieldName, name)) {
            return f;
        }
    }
    throw std::runtime_error("no field " + name);
}

TTableGeometry GeometryOf(TEngineDatabase& db, const std::string& table) {
    TEngineCursor c(db, table, true, true);
    c.Open(TCursorOpenMode::Repairing);
    TTableGeometry g;
    g.HeaderSize = c.DataFile().HeaderSize();
    g.RecordLength = c.DataFile().RecordLength();
    g.BlockSize = c.DataFile().Header().BlobBlockSize;
    g.Fields = c.DataFile().FieldDefinitions();
    c.Close();
    return g;
}

void RewriteRecord(TEngineDatabase& db, const std::string& table, int32_t n,
                   const std::function<void(const std::vector<TEngineFieldDefinition>&, uint8_t*)>& change) {
    TEngineCursor c(db, table, true, false);
    c.Open(TCursorOpenMode::Repairing);
    TEngineDataFile& data = c.DataFile();
    std::vector<uint8_t> rec(data.RecordLength());
    data.GetRecord(n, rec.data());
    change(data.FieldDefinitions(), rec.data());
    data.StoreChecksum(rec.data());
    data.PutRecord(n, rec.data());
    c.Close();
}

std::vector<int32_t> BlobChainOf(TEngineDatabase& db, const std::string& table, int32_t n,
                                 const std::string& field) {
    TEngineCursor c(db, table, true, true);
    c.Open(TCursorOpenMode::Repairing);
    TEngineDataFile& data = c.DataFile();
    std::vector<uint8_t> rec(data.RecordLength());
    data.GetRecord(n, rec.data());
    const TBlobReference ref = GetFieldBlobRef(data.FieldByName(field), rec.data());
    std::vector<int32_t> chain;
    TBlobBlock block;
    for (int32_t b = ref.FirstBlock; b != 0 && chain.size() < 1000; b = block.Header.NextNumber) {
        chain.push_back(b);
        c.BlobFile()->GetBlock(b, block);
    }
    c.Close();
    return chain;
}

TTableImage ImageOf(TEngineDatabase& db, const std::string& table) {
    TEngineCursor c(db, table, true, true);
    c.Open(TCursorOpenMode::Verifying); // a look that writes nothing, even without an index file
    TEngineDataFile& data = c.DataFile();
    TTableImage image;
    std::vector<uint8_t> rec(data.RecordLength());
    for (int32_t n = 1; n <= data.PhysicalRecordCount(); ++n) {
        data.GetRecord(n, rec.data());
        if (rec[RecordStatusOffset] != RecordActive) {
            continue;
        }
        TRecordImage r;
        r.ID = GetLE<int32_t>(rec.data() + RecordIDOffset);
        for (const auto& f : data.FieldDefinitions()) {
            if (!f.IsBlob()) {
                // The stored bytes (null flag and value), whatever the definition makes of them.
                std::string hex;
                for (uint32_t i = 0; i <= f.DataSize && f.Offset + i < rec.size(); ++i) {
                    char b[3];
                    std::snprintf(b, sizeof b, "%02x", rec[f.Offset + i]);
                    hex += b;
                }
                r.Values.push_back(hex);
                continue;
            }
            try {
                const auto bytes = IsFieldNull(f, rec.data()) ? std::vector<uint8_t>{}
                                                              : c.BlobFile()->ReadFieldBlob(f, rec.data());
                r.Values.emplace_back(bytes.begin(), bytes.end());
            } catch (const EEngineError&) {
                r.Values.emplace_back("<unreadable>");
            }
        }
        image[n] = std::move(r);
    }
    c.Close();
    return image;
}

} // namespace crvnt::test

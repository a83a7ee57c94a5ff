// The physical faults of a demo: raw writes into the closed table files, at the positions the
// engine's layout definitions give (RawTableFiles.h). Verify reports each of them; repair fixes those
// of "all". Only unencrypted tables are damaged this way (a demo database is never encrypted).

#include "data/CrvntExceptions.h"
#include "demo/FaultFrame.h"
#include "demo/RawTableFiles.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/record/BlobFile.h"
#include "engine/record/FieldValue.h"
#include "platform/Folders.h"

#include <algorithm>

namespace crvnt {

namespace {

class TPhysicalFaults {
public:
    explicit TPhysicalFaults(TFaultFrame& frame) : Frame(frame), Rnd(frame.Random()) {}

    // In this order, after the logical faults: each fault's choice of records depends on the random
    // numbers the faults before it drew.
    void Inject() {
        Frame.Inject(fkFoldersAutoIncHigh, [&] { AutoIncHigh(1500000); });
        Frame.Inject(fkJobsAutoIncHigh, [&] { AutoIncHigh(25000000); });
        Frame.Inject(fkBadChecksum, [&] { BadChecksum(); });
        Frame.Inject(fkDuplicateRecordID, [&] { DuplicateRecordID(); });
        Frame.Inject(fkZeroRecordID, [&] { ZeroRecordID(); });
        Frame.Inject(fkWrongRecordCount, [&] { WrongRecordCount(); });
        Frame.Inject(fkWrongLastRecordID, [&] { WrongLastRecordID(); });
        Frame.Inject(fkWrongLastAutoIncID, [&] { WrongLastAutoIncID(); });
        Frame.Inject(fkWrongNextEndingRecord, [&] { WrongNextEndingRecord(); });
        Frame.Inject(fkMisalignedTail, [&] { MisalignedTail(); });
        Frame.Inject(fkDamagedFieldDefinition, [&] { DamagedFieldDefinition(); });
        Frame.Inject(fkUnknownFieldType, [&] { UnknownFieldType(); });
        Frame.Inject(fkBrokenBlobChain, [&] { BrokenBlobChain(); });
        Frame.Inject(fkSharedBlobBlock, [&] { SharedBlobBlock(); });
        Frame.Inject(fkBadBlobLength, [&] { BadBlobLength(); });
        Frame.Inject(fkDamagedIndexPage, [&] { DamagedIndexPage(); });
        Frame.Inject(fkIndexKeySize, [&] { IndexKeySize(); });
        Frame.Inject(fkMissingIndexFile, [&] { MissingIndexFile(); });
    }

private:
    // The files of the current fault's table.
    TRawTable Raw() { return TRawTable(Frame.Folder(Frame.CurrentDatabase()), Frame.CurrentInfo().Table); }

    // Up to k active records drawn at random, in file order.
    std::vector<int32_t> PickActive(const TRawTable& t, size_t k) {
        TReservoir<int32_t> pick(Rnd, k);
        t.ForEachActive([&](int32_t n, const uint8_t*) { pick.Offer(n); });
        if (pick.Items.size() < k)
            Frame.TooSmall(std::to_string(k) + (k == 1 ? " record" : " records") + " in table " + t.Table);
        std::sort(pick.Items.begin(), pick.Items.end());
        return pick.Items;
    }

    void AutoIncHigh(int32_t value) {
        TRawTable t = Raw();
        t.Data->Put<int32_t>(DataLastAutoIncIDOffset, value);
        Frame.Note("LastAutoIncID set to " + std::to_string(value));
    }

    void BadChecksum() {
        TRawTable t = Raw();
        const int32_t n = PickActive(t, 1)[0];
        uint8_t b = 0;
        t.Data->Read(t.RecordOffset(n) + RecordChecksumOffset, &b, 1);
        b ^= 0xFF;
        t.Data->Write(t.RecordOffset(n) + RecordChecksumOffset, &b, 1);
        Frame.Note("physical record #" + std::to_string(n) + " (record ID " +
                   std::to_string(TRawTable::RecordID(t.Record(n))) + "): stored checksum altered");
    }

    void DuplicateRecordID() {
        TRawTable t = Raw();
        const auto pair = PickActive(t, 2);
        const int32_t earlier = pair[0], later = pair[1];
        const int32_t id = TRawTable::RecordID(t.Record(earlier));
        const int32_t old = TRawTable::RecordID(t.Record(later));
        t.Data->Put<int32_t>(t.RecordOffset(later) + RecordIDOffset, id);
        Frame.Note("physical record #" + std::to_string(later) + " (record ID " + std::to_string(old) +
                   ") given record ID " + std::to_string(id) + " of physical record #" +
                   std::to_string(earlier));
    }

    void ZeroRecordID() {
        TRawTable t = Raw();
        const int32_t n = PickActive(t, 1)[0];
        const int32_t old = TRawTable::RecordID(t.Record(n));
        t.Data->Put<int32_t>(t.RecordOffset(n) + RecordIDOffset, 0);
        Frame.Note("physical record #" + std::to_string(n) + " (record ID " + std::to_string(old) +
                   ") given record ID 0");
    }

    // The header counters: RecordCount 3 too high, LastRecordID and LastAutoIncID below the highest
    // value in use, NextEndingRecord beyond the records. The table must hold a record.
    void WrongRecordCount() {
        TRawTable t = Raw();
        PickActive(t, 1);
        t.Data->Put<int32_t>(DataRecordCountOffset, t.Header.RecordCount + 3);
        Frame.Note("RecordCount " + std::to_string(t.Header.RecordCount) + " stored as " +
                   std::to_string(t.Header.RecordCount + 3));
    }

    void WrongLastRecordID() {
        TRawTable t = Raw();
        PickActive(t, 1);
        int32_t highest = 0;
        t.ForEachActive([&](int32_t, const uint8_t* rec) {
            highest = std::max(highest, GetLE<int32_t>(rec + RecordIDOffset));
        });
        const int32_t value = std::max(0, highest - 5);
        t.Data->Put<int32_t>(DataLastRecordIDOffset, value);
        Frame.Note("LastRecordID " + std::to_string(t.Header.LastRecordID) + " stored as " +
                   std::to_string(value) + " (highest record ID " + std::to_string(highest) + ")");
    }

    void WrongLastAutoIncID() {
        TRawTable t = Raw();
        PickActive(t, 1);
        const TEngineFieldDefinition* autoInc = nullptr;
        for (const auto& d : t.Fields)
            if (d.IsAutoInc())
                autoInc = &d;
        if (autoInc == nullptr)
            Frame.TooSmall("an auto-increment field in table " + t.Table);
        int32_t highest = 0;
        t.ForEachActive([&](int32_t, const uint8_t* rec) {
            highest = std::max(highest, GetLE<int32_t>(FieldValuePtr(*autoInc, rec)));
        });
        const int32_t value = std::max(0, highest - 3);
        t.Data->Put<int32_t>(DataLastAutoIncIDOffset, value);
        Frame.Note("LastAutoIncID " + std::to_string(t.Header.LastAutoIncID) + " stored as " +
                   std::to_string(value) + " (highest " + autoInc->FieldName + " " + std::to_string(highest) +
                   ")");
    }

    void WrongNextEndingRecord() {
        TRawTable t = Raw();
        PickActive(t, 1);
        const int32_t value = t.PhysicalRecords() + 3;
        t.Data->Put<int32_t>(DataNextEndingRecordOffset, value);
        Frame.Note("NextEndingRecord " + std::to_string(t.Header.NextEndingRecord) + " stored as " +
                   std::to_string(value));
    }

    void MisalignedTail() {
        TRawTable t = Raw();
        // A piece of a record: 13 bytes, or one byte less than a record of a table with short records.
        const size_t extra = std::min<size_t>(13, t.Header.RecordLength - 1u);
        const std::vector<uint8_t> zeros(extra, 0);
        t.Data->Write(t.Data->Size(), zeros.data(), zeros.size());
        Frame.Note(std::to_string(extra) + " bytes appended to the data file");
    }

    void DamagedFieldDefinition() {
        TRawTable t = Raw();
        if (t.Fields.size() < 2)
            Frame.TooSmall("two fields in table " + t.Table);
        const uint16_t wrong = static_cast<uint16_t>(t.Fields.size() + 5);
        t.Data->Put<uint16_t>(t.FieldDefinitionOffset(1) + FieldNumOffset, wrong);
        Frame.Note("field " + t.Fields[1].FieldName + " (field # 2) stored with field number " +
                   std::to_string(wrong));
    }

    void UnknownFieldType() {
        TRawTable t = Raw();
        const size_t i = t.Fields.size() - 1;
        const uint8_t zero = 0;
        t.Data->Write(t.FieldDefinitionOffset(i) + FieldDataTypeOffset, &zero, 1);
        Frame.Note("field " + t.Fields[i].FieldName + " stored with data type 0");
    }

    // Up to k active records, drawn at random, whose BLOB field has a chain of at least minBlocks
    // blocks, with their chains, in file order; none when fewer than k qualify.
    struct TBlobHit {
        int32_t Record = 0;
        TBlobReference Ref;
        std::vector<int32_t> Chain;
    };
    std::vector<TBlobHit> PickBlobRecords(const TRawTable& t, const TRawFile& blob, const char* fieldName,
                                          size_t minBlocks, size_t k) {
        const TEngineFieldDefinition& field = t.Field(fieldName);
        TReservoir<TBlobHit> pick(Rnd, k);
        t.ForEachActive([&](int32_t n, const uint8_t* rec) {
            if (IsFieldNull(field, rec))
                return;
            const TBlobReference ref = GetFieldBlobRef(field, rec);
            if (ref.FirstBlock <= 0)
                return;
            // Only the first minBlocks blocks are followed here; the chosen records' whole chains below.
            if (BlobChain(blob, t.Header.BlobBlockSize, ref.FirstBlock, minBlocks).size() >= minBlocks)
                pick.Offer({n, ref, {}});
        });
        if (pick.Items.size() < k)
            return {};
        for (auto& hit : pick.Items)
            hit.Chain = BlobChain(blob, t.Header.BlobBlockSize, hit.Ref.FirstBlock);
        std::sort(pick.Items.begin(), pick.Items.end(),
                  [](const TBlobHit& a, const TBlobHit& b) { return a.Record < b.Record; });
        return pick.Items;
    }

    void BrokenBlobChain() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Description", 2, 1);
        if (hits.empty())
            Frame.TooSmall("an item description of two BLOB blocks");
        const TBlobHit& hit = hits[0];
        const int32_t blocks = static_cast<int32_t>((blob.Size() - BlobHeaderSize) / t.Header.BlobBlockSize);
        const int32_t bad = blocks + 1000;
        blob.Put<int32_t>(BlobBlockOffset(hit.Chain[0], t.Header.BlobBlockSize) + BlockNextNumberOffset, bad);
        Frame.Note("physical record #" + std::to_string(hit.Record) + ": BLOB block " +
                   std::to_string(hit.Chain[0]) + " points to block " + std::to_string(bad) + " of " +
                   std::to_string(blocks));
    }

    void SharedBlobBlock() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Description", 1, 2);
        if (hits.size() < 2)
            Frame.TooSmall("two item descriptions");
        const size_t earlier = 0, later = 1;
        const TEngineFieldDefinition& field = t.Field("Description");
        auto rec = t.Record(hits[later].Record);
        SetFieldBlobRef(field, rec.data(), hits[earlier].Ref);
        t.Data->Write(t.RecordOffset(hits[later].Record), rec.data(), rec.size());
        Frame.Note("physical record #" + std::to_string(hits[later].Record) + " claims BLOB block " +
                   std::to_string(hits[earlier].Ref.FirstBlock) + " of physical record #" +
                   std::to_string(hits[earlier].Record));
    }

    void BadBlobLength() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Comment", 1, 1);
        if (hits.empty())
            Frame.TooSmall("a job comment");
        const TBlobHit& hit = hits[0];
        const int32_t last = hit.Chain.back();
        const uint16_t length =
            blob.Get<uint16_t>(BlobBlockOffset(last, t.Header.BlobBlockSize) + BlockLengthOffset);
        const uint16_t wrong =
            length > 1 ? static_cast<uint16_t>(length - 1) : static_cast<uint16_t>(length + 1);
        blob.Put<uint16_t>(BlobBlockOffset(last, t.Header.BlobBlockSize) + BlockLengthOffset, wrong);
        Frame.Note("physical record #" + std::to_string(hit.Record) + ": BLOB block " + std::to_string(last) +
                   " Length " + std::to_string(length) + " stored as " + std::to_string(wrong));
    }

    void DamagedIndexPage() {
        TRawTable t = Raw();
        TRawFile index(t.IndexPath);
        const uint64_t pageSize = static_cast<uint64_t>(t.Header.IndexPageSize);
        const uint64_t size = index.Size();
        const uint64_t pages =
            size > IndexPagesOffset && pageSize > 0 ? (size - IndexPagesOffset) / pageSize : 0;
        if (pages == 0)
            Frame.TooSmall("an index page in table " + t.Table);
        const auto page = static_cast<int32_t>(1 + Rnd.Below(static_cast<uint32_t>(pages)));
        std::vector<uint8_t> garbage(pageSize);
        for (auto& b : garbage)
            b = static_cast<uint8_t>(Rnd.Next());
        index.Write(IndexPageOffset(page, static_cast<uint32_t>(pageSize)), garbage.data(), garbage.size());
        Frame.Note("index page " + std::to_string(page) + " of " + std::to_string(pages) + " overwritten");
    }

    void IndexKeySize() {
        TRawTable t = Raw();
        TRawFile index(t.IndexPath);
        const auto head = index.Read(0, IndexHeaderSize);
        const TEngineIndexHeader hdr = TEngineIndexHeader::Decode(head.data());
        if (hdr.IndexCount < 1)
            Frame.TooSmall("a secondary index in table " + t.Table);
        const uint64_t slot = IndexHeaderSize + IndexDefinitionSize * 1;
        const uint16_t fieldNum = index.Get<uint16_t>(slot + IndexKeyFieldsOffset);
        if (fieldNum < 1 || fieldNum > t.Fields.size())
            Frame.TooSmall("a secondary index over a field in table " + t.Table);
        // Enough copies of the key field to pass both the key size limit and a third of a page.
        const uint32_t width = t.Fields[fieldNum - 1u].DataSize + 1u;
        const uint32_t limit = std::min<uint32_t>(
            MaxKeySize, (static_cast<uint32_t>(t.Header.IndexPageSize) - PageHeaderSize) / 3);
        const uint32_t copies = std::min<uint32_t>(limit / width + 1, MaxKeyFields);
        const uint8_t count = static_cast<uint8_t>(copies);
        index.Write(slot + IndexKeyFieldCountOffset, &count, 1);
        for (uint32_t k = 0; k < copies; ++k)
            index.Put<uint16_t>(slot + IndexKeyFieldsOffset + sizeof(uint16_t) * k, fieldNum);
        Frame.Note("index slot 1 made of " + std::to_string(copies) + " copies of field " +
                   t.Fields[fieldNum - 1u].FieldName);
    }

    void MissingIndexFile() {
        TRawTable t = Raw();
        const std::string path = t.IndexPath;
        if (!FileDelete(path))
            throw ECrvntException("Unable to delete <" + path + "> to inject a fault");
        Frame.Note("index file deleted");
    }

    TFaultFrame& Frame;
    TDemoRandom& Rnd;
};

} // namespace

void InjectPhysicalFaults(TFaultFrame& frame) {
    TPhysicalFaults(frame).Inject();
}

} // namespace crvnt

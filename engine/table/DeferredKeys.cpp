// The deferred keys of a load (see DeferredKeys.h).
#include "engine/table/DeferredKeys.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/CacheBudget.h"
#include "engine/record/DataFile.h"

#include <algorithm>

namespace crvnt {

namespace {
bool HasTextIndex(TEngineIndexFile& index) {
    return index.Definition(TextIndexSlot).KeyFieldCount > 0;
}

// The decoded pages a load's build may keep. Unlike repair and optimize, which write the new files
// past the caches, a load appends every record and BLOB through the table's caches, so they fill the
// whole process cache budget beside the build; the build leaves that much of its own budget to them
// (keeping at least a quarter of it), so that the load's memory stays where a rebuild's does.
size_t LoadBuildBudget() {
    const size_t build = TIndexBuild::Budget.load();
    const auto caches = static_cast<size_t>(TCacheBudget::Process().Limit());
    return std::max(build / 4, build > caches ? build - caches : size_t{0});
}
} // namespace

std::unique_ptr<TDeferredKeys> TDeferredKeys::Start(TEngineIndexFile& index, uint32_t recordLength) {
    if (!TIndexBuild::CanBuild(index, HasTextIndex(index))) {
        return nullptr;
    }
    return std::make_unique<TDeferredKeys>(index, recordLength, HasTextIndex(index));
}

TDeferredKeys::TDeferredKeys(TEngineIndexFile& index, uint32_t recordLength, bool withText)
    : Index(index), RecordLength(recordLength), Build(index, recordLength, withText, LoadBuildBudget()) {
    for (int slot = 0; slot <= index.IndexCount(); ++slot) {
        if (index.KeyLayout(slot).Unique) {
            UniqueSlots.push_back(slot);
        }
    }
    Pending.resize(UniqueSlots.size());
}

bool TDeferredKeys::Takes(const std::vector<std::vector<uint8_t>>& keys, int32_t id) {
    if (Ended || id <= LastId) {
        return false;
    }
    for (size_t u = 0; u < UniqueSlots.size(); ++u) {
        const std::vector<uint8_t>& key = keys[static_cast<size_t>(UniqueSlots[u])];
        if (Pending[u].count(std::string(key.begin(), key.end())) != 0 ||
            Build.Holds(UniqueSlots[u], key.data())) {
            return false;
        }
    }
    return true;
}

void TDeferredKeys::Add(int32_t recNo, const uint8_t* record,
                        const std::vector<std::vector<uint8_t>>& textKeys) {
    LastId = GetLE<int32_t>(record + RecordIDOffset);
    for (size_t u = 0; u < UniqueSlots.size(); ++u) {
        const TKeyLayout& layout = Index.KeyLayout(UniqueSlots[u]);
        std::string key(layout.KeySize, '\0');
        layout.BuildKey(record, RecordLength, reinterpret_cast<uint8_t*>(key.data()));
        Pending[u].insert(std::move(key));
    }
    TextKeys.push_back(textKeys);
    if (Build.Add(recNo, record)) {
        InsertBatch();
    }
}

// The batch decided as the appends decided it (Takes kept every collision out) and inserted. Should
// the build refuse a record all the same, it is finished there and the rest go one key at a time.
void TDeferredKeys::InsertBatch() {
    Build.Prepare();
    const int32_t count = Build.Count();
    for (int32_t i = 0; i < count; ++i) {
        if (Build.Collision(i) >= 0 || !Build.Accept(i, TextKeys[static_cast<size_t>(i)])) {
            InsertOneByOne(i);
            return;
        }
    }
    Build.Insert();
    TextKeys.clear();
    for (auto& keys : Pending) {
        keys.clear();
    }
}

// The build finished before record from of the batch; that record and the rest inserted each as an
// append inserts its keys: every index in slot order, then the full-text index.
void TDeferredKeys::InsertOneByOne(int32_t from) {
    const int32_t count = Build.Count();
    std::vector<int32_t> numbers;
    std::vector<uint8_t> records;
    for (int32_t i = from; i < count; ++i) {
        numbers.push_back(Build.RecordNumber(i));
        records.insert(records.end(), Build.Record(i), Build.Record(i) + RecordLength);
    }
    Build.Insert(from);
    Build.Finish();
    Ended = true;
    std::vector<uint8_t> key;
    for (int32_t i = from; i < count; ++i) {
        const int32_t recNo = numbers[static_cast<size_t>(i - from)];
        const uint8_t* rec = records.data() + static_cast<size_t>(i - from) * RecordLength;
        for (int slot = 0; slot <= Index.IndexCount(); ++slot) {
            const TKeyLayout& layout = Index.KeyLayout(slot);
            key.resize(layout.KeySize);
            layout.BuildKey(rec, RecordLength, key.data());
            Index.InsertKey(slot, key.data(), recNo);
        }
        for (const auto& text : TextKeys[static_cast<size_t>(i)]) {
            Index.InsertKey(TextIndexSlot, text.data(), recNo);
        }
    }
    TextKeys.clear();
}

void TDeferredKeys::Finish() {
    if (Ended) {
        return;
    }
    InsertBatch();
    if (!Ended) {
        Build.Finish();
        Ended = true;
    }
}

} // namespace crvnt

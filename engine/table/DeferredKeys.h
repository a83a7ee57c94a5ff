#pragma once
// The deferred keys of a load. While a bulk update appends records to an exclusive table whose trees
// were empty when it began, each append writes its record (and BLOBs) as always, but its keys go into
// a bulk build of the trees (engine/index/IndexBuild.h) instead of being inserted one at a time. The
// index file comes out byte for byte as the one-at-a-time appends make it.
//
// An append is still refused exactly as before, before anything is written: Takes answers whether a
// record can go this way, looking for its unique keys in the trees built so far and in the batch not
// yet inserted, and requiring a record ID above every one given before. Where it cannot, the cursor
// ends the deferral (Finish) and the append goes the ordinary way, which raises the refusal, or
// inserts the keys one at a time from there on.

#include "engine/index/IndexBuild.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace crvnt {

class TDeferredKeys {
public:
    // The deferral of an open index file, or null when the bulk build cannot fill it.
    static std::unique_ptr<TDeferredKeys> Start(TEngineIndexFile& index, uint32_t recordLength);
    TDeferredKeys(TEngineIndexFile& index, uint32_t recordLength, bool withText);

    // Whether a record with these keys (one per slot 0..IndexCount) and record ID goes this way.
    bool Takes(const std::vector<std::vector<uint8_t>>& keys, int32_t id);
    // The keys of a record just written at recNo (the record is copied), its full-text keys with them.
    void Add(int32_t recNo, const uint8_t* record, const std::vector<std::vector<uint8_t>>& textKeys);
    // Every key added inserted and the build finished: the index file object is then as the
    // one-at-a-time appends leave it. Nothing is deferred any more.
    void Finish();

private:
    void InsertBatch();
    void InsertOneByOne(int32_t from);

    TEngineIndexFile& Index;
    const uint32_t RecordLength;
    TIndexBuild Build;
    std::vector<int> UniqueSlots;
    std::vector<std::unordered_set<std::string>> Pending;    // per unique slot: the keys of the batch
    std::vector<std::vector<std::vector<uint8_t>>> TextKeys; // per record of the batch
    int32_t LastId = 0;
    bool Ended = false;
};

} // namespace crvnt

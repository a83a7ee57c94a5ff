#pragma once
// The bulk build of a table's index trees: every key of a run of records inserted into empty trees,
// with the index file coming out byte for byte as inserting the keys one at a time makes it.
//
// The one-at-a-time run (the reference) goes through the records in a given order and, for each
// record, inserts its key into slot 0, 1 .. IndexCount and then its full-text keys into slot 31. All
// trees draw their pages from the one file: a split takes the page at NextEndingPage, so the page
// numbers of the trees interleave in the order of that run. The tree shapes do not depend on each
// other, only the numbers do. The build therefore runs the same insert rules on each tree separately,
// with pages numbered by tree (build numbers 1, 2, ..), and notes for every page the point of the run
// at which it was made: the record, the tree (slot order), and its place among that tree's pages
// (TPageMade). At the end, sorting the notes gives the pages their file numbers, and the pages are
// written in file order with their references renumbered.
//
// Records go in batches. For each batch:
//   1. (workers) every tree's keys are made; a unique tree also notes which keys it holds already and
//      which keys occur more than once within the batch;
//   2. (caller, record by record) a record is refused when a unique tree holds its key or an
//      earlier record of the batch taken in has it (Collision), else taken in (Accept). The caller
//      handles refusals as its one-at-a-time loop does, in the same order;
//   3. (workers, one per tree) each tree inserts the keys of the records taken in, in order, behind
//      the caller, which goes on reading the next batch, making its keys and deciding it. No
//      decision looks at a tree whose keys end with the record ID, nor at a unique tree while the
//      keys are above its largest key taken in (a primary index built in its own order): such inserts
//      are waited for by the next Insert (before any key of that batch goes in) and by Finish, which
//      raise their failure; a unique tree whose keys must be looked up is waited for before the
//      look-ups (and by Holds). Such a failure (a scratch file cannot be written) fails the build;
//      the caller may have decided one more batch by then, as the build's own failures differ from
//      the one-at-a-time run's anyway (it writes scratch files, the run writes the index file).
// Trees whose keys end with the record ID (every non-unique index, the full-text index) cannot
// collide once the record IDs taken in are distinct and a record's full-text keys differ from each
// other; Accept checks both and answers false where they do not hold: the caller then ends the build
// at that record (Insert up to it, Finish) and goes on one key at a time, which handles whatever
// happens from there exactly as before. Such a tree, once it has RangeFrom leaves, stops inserting
// and sorts its further keys into key ranges, which Finish builds on every thread (RangeBuild.h).
//
// Memory: decoded pages are kept up to a budget shared by the trees; beyond it each tree writes its
// least recently used pages to its spill (BuildSpill.h, a scratch file without a name beside the index
// file) and reads them back when an insert needs them. The range builds keep a range's leaves in
// memory while they build it (ranges are a small share of the tree) and the branch levels while they
// replay them. Pages are written straight to the file, past the index file object's caches, which are
// refreshed when the build finishes.
//
// The build requires empty trees and an empty free chain (CanBuild); the header ends as the
// one-at-a-time run leaves it: NextEndingPage past the last page made, each slot's root page.

#include "engine/index/IndexFile.h"
#include "engine/io/SparseBitmap.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace crvnt {

// Decoded pages the build keeps in memory, all trees together (the process stays under about 200 MB
// whatever the size of the table).
inline constexpr size_t IndexBuildBudget = size_t{48} << 20;
// Records per batch.
inline constexpr int32_t IndexBuildBatch = 8192;
// Leaves of a tree at which its build goes over to key ranges.
inline constexpr int32_t IndexBuildRangeFrom = 128;

class TPageRuns;
class TTaskLane;

class TIndexBuild {
public:
    // index: the open file, its trees empty; recordLength: the length of the records given to Add;
    // withText: whether the full-text index (slot 31) gets keys; budget: bytes of decoded pages
    // (0: Budget).
    TIndexBuild(TEngineIndexFile& index, uint32_t recordLength, bool withText, size_t budget = 0);
    ~TIndexBuild();
    TIndexBuild(const TIndexBuild&) = delete;
    TIndexBuild& operator=(const TIndexBuild&) = delete;

    // Whether the build can fill this file: every tree (slots 0..IndexCount, and 31 with withText)
    // empty, no free pages, and every key layout usable; never while InBulk is off.
    static bool CanBuild(TEngineIndexFile& index, bool withText);
    // Off: every build goes one key at a time (the reference the bulk build is compared with).
    inline static std::atomic<bool> InBulk{true};
    // The budget of decoded pages builds get by default, and the records of a batch at which Add
    // answers that the batch is full (tests make both small, to send pages to disk).
    inline static std::atomic<size_t> Budget{IndexBuildBudget};
    inline static std::atomic<int32_t> BatchSize{IndexBuildBatch};
    // The leaves at which a tree whose keys end with the record ID goes over to the range build
    // (tests make it small, so that small tables build by ranges).
    inline static std::atomic<int32_t> RangeFrom{IndexBuildRangeFrom};
    // Records taken in by bulk builds in this process (for tests and benchmarks).
    inline static std::atomic<int64_t> RecordsBuilt{0};
    // Key ranges built by range builds in this process (for tests and benchmarks).
    inline static std::atomic<int64_t> RangesBuilt{0};

    // Adds a record (copied) with its physical number to the batch; true when the batch is full.
    bool Add(int32_t recordNumber, const uint8_t* record);
    int32_t Count() const { return static_cast<int32_t>(Numbers.size()); }
    int32_t RecordNumber(int32_t i) const { return Numbers[static_cast<size_t>(i)]; }
    uint8_t* Record(int32_t i) { return Records.data() + static_cast<size_t>(i) * RecordLength; }

    // Step 1: the batch's keys made and looked up (on the workers).
    void Prepare();
    // Step 2, for records 0, 1, .. of the batch in order: the first unique slot (in slot order) on
    // which record i collides with a key in its tree or with a record of the batch taken in before it,
    // or -1.
    int Collision(int32_t i) const;
    // Takes record i in, with its full-text keys. False when the build cannot take it (see above):
    // nothing is changed, and the caller finishes the build with Insert(i) and Finish().
    bool Accept(int32_t i, const std::vector<std::vector<uint8_t>>& textKeys = {});
    // Steps 3 and 4 for the records before upTo that were taken in; the batch is emptied.
    void Insert(int32_t upTo);
    // Whether the tree of a slot holds the key (between Insert calls, on the caller's thread: the
    // records of the running batch are not in it yet).
    bool Holds(int slot, const uint8_t* key);
    // Inserts what the batch holds (Insert(Count())).
    void Insert() { Insert(Count()); }
    // Writes every page still in memory and sets the header; the index file object is then as the
    // one-at-a-time run leaves it. Records added since the last Insert are left out.
    void Finish();

private:
    class TTreeStore;
    struct TTakenBatch;

    // Waits for the given inserts behind the caller (every one of them) and raises the first failure.
    static void Wait(std::vector<std::future<void>>& inserts);
    // Waits for every insert still running behind the caller (and raises their failure).
    void Settle();

    TEngineIndexFile& Index;
    const uint32_t RecordLength;
    std::atomic<int64_t> Used{0}; // bytes of decoded pages of every tree
    const int64_t PageBudget;
    std::vector<std::unique_ptr<TTreeStore>> Trees; // in the order of the run: slots 0.., then 31
    int32_t NextPage = 0;                           // the file number the next page made gets
    int32_t Base = 0;                               // the place in the run of the batch's first record

    std::vector<int32_t> Numbers;
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Accepted;
    std::vector<uint8_t> TextKeys;  // the full-text keys of the records taken in, one after another
    std::vector<uint32_t> TextFrom; // record i's keys: TextFrom[i] .. TextTo[i] - 1 (in keys)
    std::vector<uint32_t> TextTo;
    TSparseBitmap Ids; // record IDs taken in
    bool CheckIds = false;
    std::vector<std::unique_ptr<TPageRuns>> Outputs; // the range builds' pages, one file per worker
    // The records of the batch the inserts behind the caller work on.
    std::shared_ptr<TTakenBatch> Taken;
    // The inserts of the last batch, running while the caller goes on with the next one: into the
    // unique trees (which the next batch's look-ups read), and into the others. Each tree's inserts
    // run on a lane of its own (by tree, as Trees), in batch order. Last members, so that the lanes
    // end before anything their inserts use goes.
    std::vector<std::future<void>> UniqueBehind;
    std::vector<std::future<void>> Behind;
    std::vector<std::unique_ptr<TTaskLane>> Lanes;
};

} // namespace crvnt

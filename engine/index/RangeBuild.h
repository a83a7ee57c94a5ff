#pragma once
// The bulk build of a large tree whose keys end with the record ID (a non-unique index, the full-text
// index) by key ranges, on every core, with the pages coming out as inserting the keys one at a time
// in the order of the run makes them.
//
// Why it can: in the one-at-a-time run a key goes to the leaf whose first key is the last one <= the
// key (the first leaf for a smaller key); a leaf keeps its first key (only the first leaf of the tree
// takes smaller ones), a split gives the upper half of a page to a new page on its right, and inserts
// never merge pages. So once the tree has many leaves, the keys that fall between two of its leaves'
// first keys (a range) change only the leaves of that range, in the order they come, whatever the keys
// of the other ranges do. The build stops inserting into the tree there (the freeze), sorts the later
// keys into one run per range in their order (the key runs), and at the end:
//   1. builds the leaves of every range on its own, ranges on any thread: the range's frozen leaves
//      read back, each key put in by the leaf rule, an overflowing leaf split by the halving rule, and
//      every split noted with its point in the run (record, key of the record) and its new pages;
//   2. replays the splits of all ranges in the order of the run on the branch levels, on one thread:
//      the new leaves' entries go into the parent next to their left piece's entry, and a branch that
//      overflows splits by the same rules as in the tree (a root that splits gets a new root), so the
//      branch pages come out as in the run;
//   3. sets what the run keeps up to date key by key and the build leaves for last: the smallest key
//      on the tree's left edge, the subtree counts, and the sibling links across ranges.
// The pages made in 1 and 2 take build numbers from the tree's counter and are noted (TPageMade) with
// their point in the run: leaves first, then branch pages bottom-up, as an insert makes them.

#include "engine/index/BuildSpill.h"
#include "engine/index/IndexKey.h"
#include "engine/index/IndexPage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace crvnt {

// A page made by a build, with its point in the one-at-a-time run: the record (its place in the run),
// the key of the record (a full-text record has several), and the page's place among the pages that
// key's insert made.
struct TPageMade {
    int32_t Ordinal = 0;
    int32_t Sub = 0;
    int32_t Seq = 0;
    int32_t Page = 0;
};

// Decoded page objects a thread keeps from range to range, so that ranges built at once do not
// wait for each other in the allocator.
class TPagePool {
public:
    std::unique_ptr<TIndexPage> Take() {
        if (Pages.empty()) {
            return std::make_unique<TIndexPage>();
        }
        std::unique_ptr<TIndexPage> page = std::move(Pages.back());
        Pages.pop_back();
        return page;
    }
    void Give(std::unique_ptr<TIndexPage> page) { Pages.push_back(std::move(page)); }

private:
    std::vector<std::unique_ptr<TIndexPage>> Pages;
};

class TRangeBuild {
public:
    // spill: the tree's pages, the frozen tree among them; root: its root; nextPage: the next build
    // number; maxRanges: the most ranges; runsFile: where the key runs go; keysFile: where the first
    // keys of the leaves the ranges make go (the replay reads them in order); names: for errors.
    TRangeBuild(TPageSpill& spill, const TKeyLayout& layout, const TPageFormat& format, int32_t root,
                int32_t nextPage, int32_t maxRanges, TTempFile& runsFile, TTempFile& keysFile,
                std::string table, std::string index);
    ~TRangeBuild();
    TRangeBuild(const TRangeBuild&) = delete;
    TRangeBuild& operator=(const TRangeBuild&) = delete;

    // The range of a key (any thread, also while Add runs: the ranges are fixed at the freeze).
    int32_t RangeOf(const uint8_t* key) const;
    // A key of the run after the freeze, into its range's run (one thread at a time); range: its
    // RangeOf, or -1 to find it here.
    void Add(int32_t ordinal, int32_t sub, int32_t record, const uint8_t* key, int32_t range = -1);
    int32_t RangeCount() const { return static_cast<int32_t>(RangeLeaves.size()); }
    int64_t RangeKeys(int32_t range) const { return Runs->Count(range); }
    // Step 1 for one range: any thread, several ranges at once, each with a pool of page objects and
    // a file for the pages it makes of its own (which must last until the pages are read back).
    void BuildRange(int32_t range, TPagePool& pool, TPageRuns& out);
    // The plain bytes of a page of the tree, after Finish (any thread).
    void ReadBytes(int32_t number, uint8_t* buffer) const;
    // Steps 2 and 3, after every range: every page of the tree is in the spill; returns the root.
    // The key runs are let go: runsFile and keysFile may be closed after it.
    int32_t Finish();
    // After Finish: the highest build number, and the pages made since the freeze in run order.
    int32_t LastPage() const { return NextPage.load() - 1; }
    std::vector<TPageMade> Made;

private:
    struct TSplit {
        int32_t Ordinal;
        int32_t Sub;
        int32_t Old;   // the page that split
        uint32_t From; // its new pieces, in key order: NewPages of its range [From, To)
        uint32_t To;
    };
    struct TRange {
        std::vector<TSplit> Splits;
        std::vector<int32_t> NewPages;
        std::vector<TPageMade> Made;
        std::vector<std::pair<int32_t, int32_t>> Counts; // (leaf, entries)
        std::unique_ptr<TIndexPage> First;               // written when linked to the range before
        int32_t LastLeaf = 0;
    };

    [[noreturn]] void Corrupt() const;
    TIndexPage& Branch(int32_t number);
    TIndexPage& NewBranch(uint8_t type, int32_t ordinal, int32_t sub, int32_t& seq);
    void SetParent(int32_t child, int32_t parent);
    size_t EntryOf(const TIndexPage& parent, int32_t child) const;
    void Replay(const TRange& range, const TSplit& split, TKeyRuns::TReader& firstKeys);
    int64_t CountSubtrees(TIndexPage& page, const std::vector<int32_t>& leafCounts, size_t depth);

    TPageSpill& Spill;
    const TKeyLayout& Layout;
    const TPageFormat Format;
    const std::string Table;
    const std::string IndexName;
    int32_t Root;
    const int32_t FrozenEnd; // the build numbers of the frozen tree are below it
    size_t LeafDepth = 0;    // branch levels above the leaves
    std::atomic<int32_t> NextPage;
    std::vector<std::vector<int32_t>> RangeLeaves; // frozen leaves of each range, in key order
    std::vector<uint8_t> Bounds;                   // first key of ranges 1.. (range 0 takes smaller ones)
    std::unique_ptr<TKeyRuns> Runs;
    std::unique_ptr<TKeyRuns> FirstKeys; // per range: the first key of each new piece, in NewPages order
    std::vector<uint8_t> Entry;
    std::vector<TRange> Ranges;
    // The pages the ranges made: build numbers From .. From + Count - 1, one after another at Offset
    // of Out. Sorted by From after every range is built.
    struct TMadeRun {
        int32_t From;
        int32_t Count;
        const TPageRuns* Out;
        uint64_t Offset;
    };
    std::vector<TMadeRun> MadeRuns;
    std::mutex MadeRunsLock;
    std::vector<std::unique_ptr<TIndexPage>> Branches; // by build number, while replaying
    std::vector<int32_t> Parent;                       // by build number
};

} // namespace crvnt

// The bulk build of a large tree by key ranges (see RangeBuild.h).
#include "engine/index/RangeBuild.h"

#include "engine/index/BTree.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"

#include <algorithm>
#include <cstring>

namespace crvnt {

namespace {

constexpr size_t MaxDepth = 64;
constexpr size_t EntryHead = 12; // ordinal, sub, record number; the key follows
// Seq of the branch pages an insert makes: after its leaves.
constexpr int32_t BranchSeq = 1 << 24;

} // namespace

TRangeBuild::TRangeBuild(TPageSpill& spill, const TKeyLayout& layout, const TPageFormat& format, int32_t root,
                         int32_t nextPage, int32_t maxRanges, TTempFile& runsFile, TTempFile& keysFile,
                         std::string table, std::string index)
    : Spill(spill), Layout(layout), Format(format), Table(std::move(table)), IndexName(std::move(index)),
      Root(root), FrozenEnd(nextPage), NextPage(nextPage) {
    std::vector<uint8_t> buffer(Format.PageSize);
    TIndexPage page;
    auto read = [&](int32_t number) {
        if (number < 1 || number >= nextPage || !Spill.Read(number, Format, page, buffer.data())) {
            Corrupt();
        }
    };
    // Down the left edge to the first leaf, then along the leaves.
    int32_t number = root;
    for (;;) {
        read(number);
        if (page.IsLeaf()) {
            break;
        }
        if (!page.IsBranch() || page.Count() == 0 || LeafDepth >= MaxDepth) {
            Corrupt();
        }
        number = page.Ref(0);
        ++LeafDepth;
    }
    if (LeafDepth == 0) {
        Corrupt(); // a tree of one leaf is not built by ranges
    }
    std::vector<int32_t> leaves;
    std::vector<uint8_t> firstKeys;
    while (number != 0) {
        read(number);
        if (!page.IsLeaf() || page.Count() == 0 || leaves.size() >= static_cast<size_t>(nextPage)) {
            Corrupt();
        }
        leaves.push_back(number);
        firstKeys.insert(firstKeys.end(), page.FirstKey(), page.FirstKey() + Format.KeySize);
        number = page.RightNumber;
    }
    const size_t ranges = std::clamp<size_t>(leaves.size(), 1, static_cast<size_t>(std::max(1, maxRanges)));
    for (size_t r = 0; r < ranges; ++r) {
        const size_t from = r * leaves.size() / ranges;
        const size_t to = (r + 1) * leaves.size() / ranges;
        RangeLeaves.emplace_back(leaves.begin() + static_cast<ptrdiff_t>(from),
                                 leaves.begin() + static_cast<ptrdiff_t>(to));
        if (r > 0) {
            const uint8_t* key = firstKeys.data() + from * Format.KeySize;
            Bounds.insert(Bounds.end(), key, key + Format.KeySize);
        }
    }
    Runs = std::make_unique<TKeyRuns>(runsFile, EntryHead + Format.KeySize, static_cast<int32_t>(ranges));
    FirstKeys = std::make_unique<TKeyRuns>(keysFile, Format.KeySize, static_cast<int32_t>(ranges));
    Entry.resize(EntryHead + Format.KeySize);
    Ranges.resize(ranges);
}

TRangeBuild::~TRangeBuild() = default;

void TRangeBuild::Corrupt() const {
    throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Table);
}

int32_t TRangeBuild::RangeOf(const uint8_t* key) const {
    // How many bounds are <= the key.
    size_t lo = 0;
    size_t hi = Bounds.size() / Format.KeySize;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (Layout.Compare(key, Bounds.data() + mid * Format.KeySize) < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return static_cast<int32_t>(lo);
}

void TRangeBuild::Add(int32_t ordinal, int32_t sub, int32_t record, const uint8_t* key, int32_t range) {
    PutLE<int32_t>(Entry.data(), ordinal);
    PutLE<int32_t>(Entry.data() + 4, sub);
    PutLE<int32_t>(Entry.data() + 8, record);
    std::memcpy(Entry.data() + EntryHead, key, Format.KeySize);
    Runs->Append(range >= 0 ? range : RangeOf(key), Entry.data());
}

void TRangeBuild::BuildRange(int32_t r, TPagePool& pool, TPageRuns& output) {
    TRange& out = Ranges[static_cast<size_t>(r)];
    std::vector<uint8_t> buffer(Format.PageSize);
    std::vector<std::unique_ptr<TIndexPage>> leaves;
    for (int32_t number : RangeLeaves[static_cast<size_t>(r)]) {
        leaves.push_back(pool.Take());
        if (!Spill.Read(number, Format, *leaves.back(), buffer.data())) {
            Corrupt();
        }
    }
    std::vector<std::unique_ptr<TIndexPage>> made;
    std::vector<std::unique_ptr<TIndexPage>> ordered;
    int32_t newPages = 0;
    Runs->ForEach(r, [&](const uint8_t* e) {
        const auto ordinal = GetLE<int32_t>(e);
        const auto sub = GetLE<int32_t>(e + 4);
        const auto record = GetLE<int32_t>(e + 8);
        const uint8_t* key = e + EntryHead;
        // The leaf: the last whose first key is <= the key, else the first.
        size_t lo = 1;
        size_t hi = leaves.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (Layout.Compare(key, leaves[mid]->FirstKey()) < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        const size_t li = lo - 1;
        TIndexPage& leaf = *leaves[li];
        const size_t pos = leaf.LowerBound(Layout, key);
        if (pos < leaf.Count() && Layout.Compare(leaf.Key(pos), key) == 0) {
            throw EEngineError::Index(ERR_KEY_VIOLATION, IndexName, Table);
        }
        leaf.InsertEntry(pos, key, record);
        if (!leaf.Overflows()) {
            return;
        }
        int32_t seq = 0;
        made.clear();
        const std::vector<TIndexPage*> pieces = SplitByHalves(
            leaf,
            [&](uint8_t type) -> TIndexPage& {
                made.push_back(pool.Take());
                TIndexPage& p = *made.back();
                p.Reset(-++newPages, type, Format); // a number of the range's own until the end
                out.Made.push_back({ordinal, sub, seq++, p.Number});
                return p;
            },
            [&](int32_t number) -> TIndexPage* {
                if (li + 1 < leaves.size() && leaves[li + 1]->Number == number) {
                    return leaves[li + 1].get();
                }
                for (const auto& p : made) {
                    if (p->Number == number) {
                        return p.get();
                    }
                }
                return nullptr; // the first leaf of the next range: linked at the end
            },
            [&] { Corrupt(); });
        const auto from = static_cast<uint32_t>(out.NewPages.size());
        ordered.clear();
        for (size_t j = 1; j < pieces.size(); ++j) {
            for (auto& p : made) {
                if (p.get() == pieces[j]) {
                    ordered.push_back(std::move(p));
                }
            }
            out.NewPages.push_back(pieces[j]->Number);
            FirstKeys->Append(r, pieces[j]->FirstKey());
        }
        if (ordered.size() + 1 != pieces.size()) {
            Corrupt();
        }
        out.Splits.push_back({ordinal, sub, leaf.Number, from, static_cast<uint32_t>(out.NewPages.size())});
        leaves.insert(leaves.begin() + static_cast<ptrdiff_t>(li) + 1,
                      std::make_move_iterator(ordered.begin()), std::make_move_iterator(ordered.end()));
    });
    Runs->Release(r);
    FirstKeys->Seal(r);
    // The new pages take build numbers in one block, in key order. The range's first leaf waits for
    // its link to the range before it.
    std::vector<int32_t> renumber(static_cast<size_t>(newPages), 0);
    const int32_t base = NextPage.fetch_add(newPages);
    int32_t next = base;
    for (const auto& leaf : leaves) {
        if (leaf->Number < 0) {
            renumber[static_cast<size_t>(-leaf->Number - 1)] = next++;
        }
    }
    auto numbered = [&](int32_t n) { return n < 0 ? renumber[static_cast<size_t>(-n - 1)] : n; };
    for (TSplit& split : out.Splits) {
        split.Old = numbered(split.Old);
    }
    for (int32_t& page : out.NewPages) {
        page = numbered(page);
    }
    for (TPageMade& m : out.Made) {
        m.Page = numbered(m.Page);
    }
    // The new pages, numbered one after another in key order, go to the worker's file in one run
    // (written in parts of RunPages).
    constexpr size_t RunPages = 64;
    std::vector<uint8_t> run(RunPages * Format.PageSize);
    size_t inRun = 0;
    int32_t runFirst = 0;
    auto flush = [&] {
        if (inRun > 0) {
            const uint64_t at = output.Append(run.data(), inRun);
            const std::lock_guard lock(MadeRunsLock);
            MadeRuns.push_back({runFirst, static_cast<int32_t>(inRun), &output, at});
            inRun = 0;
        }
    };
    for (size_t i = 0; i < leaves.size(); ++i) {
        TIndexPage& leaf = *leaves[i];
        leaf.Number = numbered(leaf.Number);
        leaf.LeftNumber = numbered(leaf.LeftNumber);
        leaf.RightNumber = numbered(leaf.RightNumber);
        out.Counts.emplace_back(leaf.Number, static_cast<int32_t>(leaf.Count()));
        out.LastLeaf = leaf.Number;
        if (i == 0) {
            out.First = std::move(leaves[i]);
            continue;
        }
        if (leaf.Number < base) {
            Spill.Write(leaf, buffer.data()); // a frozen leaf, at its place
        } else {
            if (inRun == RunPages || (inRun > 0 && leaf.Number != runFirst + static_cast<int32_t>(inRun))) {
                flush();
            }
            if (inRun == 0) {
                runFirst = leaf.Number;
            }
            leaf.Encode(run.data() + inRun * Format.PageSize);
            ++inRun;
        }
        pool.Give(std::move(leaves[i]));
    }
    flush();
}

void TRangeBuild::ReadBytes(int32_t number, uint8_t* buffer) const {
    const auto it = std::upper_bound(MadeRuns.begin(), MadeRuns.end(), number,
                                     [](int32_t n, const TMadeRun& run) { return n < run.From; });
    if (it != MadeRuns.begin() && number < std::prev(it)->From + std::prev(it)->Count) {
        const TMadeRun& run = *std::prev(it);
        run.Out->ReadBytes(run.Offset + uint64_t(number - run.From) * Format.PageSize, buffer);
        return;
    }
    Spill.ReadBytes(number, buffer);
}

TIndexPage& TRangeBuild::Branch(int32_t number) {
    if (number < 1 || static_cast<size_t>(number) >= Branches.size() ||
        !Branches[static_cast<size_t>(number)]) {
        Corrupt();
    }
    return *Branches[static_cast<size_t>(number)];
}

TIndexPage& TRangeBuild::NewBranch(uint8_t type, int32_t ordinal, int32_t sub, int32_t& seq) {
    const int32_t number = NextPage++;
    if (Branches.size() <= static_cast<size_t>(number)) {
        Branches.resize(static_cast<size_t>(number) + 1);
    }
    auto& slot = Branches[static_cast<size_t>(number)];
    slot = std::make_unique<TIndexPage>();
    slot->Reset(number, type, Format);
    Made.push_back({ordinal, sub, seq++, number});
    return *slot;
}

void TRangeBuild::SetParent(int32_t child, int32_t parent) {
    if (Parent.size() <= static_cast<size_t>(child)) {
        Parent.resize(static_cast<size_t>(child) + 1 + Parent.size() / 2, 0);
    }
    Parent[static_cast<size_t>(child)] = parent;
}

size_t TRangeBuild::EntryOf(const TIndexPage& parent, int32_t child) const {
    for (size_t i = 0; i < parent.Count(); ++i) {
        if (parent.Ref(i) == child) {
            return i;
        }
    }
    Corrupt();
}

// A split of a leaf on the branch levels, as the insert that made it goes on after the leaf: the new
// pieces' entries after the old page's, then each overflowing page split upwards.
void TRangeBuild::Replay(const TRange& range, const TSplit& split, TKeyRuns::TReader& firstKeys) {
    if (static_cast<size_t>(split.Old) >= Parent.size()) {
        Corrupt();
    }
    int32_t parentNumber = Parent[static_cast<size_t>(split.Old)];
    TIndexPage* page = &Branch(parentNumber);
    size_t at = EntryOf(*page, split.Old);
    for (uint32_t k = split.From; k < split.To; ++k) {
        const int32_t piece = range.NewPages[k];
        const uint8_t* key = firstKeys.Next();
        if (key == nullptr) {
            Corrupt();
        }
        page->InsertEntry(++at, key, piece, 0);
        SetParent(piece, parentNumber);
    }
    int32_t seq = BranchSeq;
    auto fail = [&] { Corrupt(); };
    while (page->Overflows()) {
        const bool wasRoot = page->Number == Root;
        if (wasRoot) {
            page->PageType = ptBranch;
        }
        const std::vector<TIndexPage*> pieces = SplitByHalves(
            *page,
            [&](uint8_t type) -> TIndexPage& { return NewBranch(type, split.Ordinal, split.Sub, seq); },
            [&](int32_t number) { return &Branch(number); }, fail);
        for (size_t j = 1; j < pieces.size(); ++j) {
            for (size_t i = 0; i < pieces[j]->Count(); ++i) {
                SetParent(pieces[j]->Ref(i), pieces[j]->Number);
            }
        }
        if (wasRoot) {
            TIndexPage& root = NewBranch(ptRootBranch, split.Ordinal, split.Sub, seq);
            for (size_t j = 0; j < pieces.size(); ++j) {
                root.InsertEntry(j, pieces[j]->FirstKey(), pieces[j]->Number, 0);
                SetParent(pieces[j]->Number, root.Number);
            }
            Root = root.Number;
            page = &root;
            continue; // a root with more pieces than a branch holds splits in turn
        }
        parentNumber = Parent[static_cast<size_t>(page->Number)];
        TIndexPage& parent = Branch(parentNumber);
        at = EntryOf(parent, page->Number);
        for (size_t j = 1; j < pieces.size(); ++j) {
            parent.InsertEntry(++at, pieces[j]->FirstKey(), pieces[j]->Number, 0);
            SetParent(pieces[j]->Number, parentNumber);
        }
        page = &parent;
    }
}

// The subtree counts of a page's entries, from the entries of the leaves; returns the page's total,
// kept as its parent entry keeps it (32 bits).
int64_t TRangeBuild::CountSubtrees(TIndexPage& page, const std::vector<int32_t>& leafCounts, size_t depth) {
    for (size_t i = 0; i < page.Count(); ++i) {
        const int32_t child = page.Ref(i);
        int64_t total = 0;
        if (depth >= MaxDepth) {
            Corrupt();
        }
        if (child > 0 && static_cast<size_t>(child) < Branches.size() &&
            Branches[static_cast<size_t>(child)]) {
            total = CountSubtrees(*Branches[static_cast<size_t>(child)], leafCounts, depth + 1);
        } else if (child > 0 && static_cast<size_t>(child) < leafCounts.size()) {
            total = leafCounts[static_cast<size_t>(child)];
        } else {
            Corrupt();
        }
        page.SetSubtreeCount(i, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total))));
    }
    return page.Total();
}

int32_t TRangeBuild::Finish() {
    Runs.reset(); // every range is built: the key runs are read
    std::sort(MadeRuns.begin(), MadeRuns.end(),
              [](const TMadeRun& a, const TMadeRun& b) { return a.From < b.From; });
    std::vector<uint8_t> buffer(Format.PageSize);
    // The frozen branch levels, level by level from the root, with every page's parent.
    Branches.resize(static_cast<size_t>(NextPage.load()));
    Parent.assign(static_cast<size_t>(NextPage.load()), 0);
    auto load = [&](int32_t number) {
        if (number < 1 || number >= FrozenEnd || Branches[static_cast<size_t>(number)]) {
            Corrupt();
        }
        auto page = std::make_unique<TIndexPage>();
        if (!Spill.Read(number, Format, *page, buffer.data()) || !page->IsBranch() || page->Count() == 0) {
            Corrupt();
        }
        Branches[static_cast<size_t>(number)] = std::move(page);
    };
    load(Root);
    std::vector<int32_t> level{Root};
    for (size_t depth = 0; depth < LeafDepth; ++depth) {
        std::vector<int32_t> next;
        for (int32_t number : level) {
            const TIndexPage& page = Branch(number);
            for (size_t i = 0; i < page.Count(); ++i) {
                const int32_t child = page.Ref(i);
                if (child < 1 || child >= FrozenEnd) {
                    Corrupt();
                }
                Parent[static_cast<size_t>(child)] = number;
                if (depth + 1 < LeafDepth) {
                    load(child);
                }
                next.push_back(child);
            }
        }
        level = std::move(next);
    }
    // The leaves' splits in the order of the run. A key goes to one range, so (record, key of the
    // record) orders them.
    struct TAt {
        int32_t Ordinal;
        int32_t Sub;
        uint32_t Range;
        uint32_t Split;
    };
    std::vector<TAt> order;
    for (size_t r = 0; r < Ranges.size(); ++r) {
        for (size_t s = 0; s < Ranges[r].Splits.size(); ++s) {
            const TSplit& sp = Ranges[r].Splits[s];
            order.push_back({sp.Ordinal, sp.Sub, static_cast<uint32_t>(r), static_cast<uint32_t>(s)});
        }
    }
    std::sort(order.begin(), order.end(), [](const TAt& a, const TAt& b) {
        return a.Ordinal != b.Ordinal ? a.Ordinal < b.Ordinal : a.Sub < b.Sub;
    });
    std::vector<TKeyRuns::TReader> firstKeys;
    for (size_t r = 0; r < Ranges.size(); ++r) {
        firstKeys.emplace_back(*FirstKeys, static_cast<int32_t>(r));
    }
    for (const TAt& at : order) {
        Replay(Ranges[at.Range], Ranges[at.Range].Splits[at.Split], firstKeys[at.Range]);
    }
    firstKeys.clear();
    FirstKeys.reset();
    std::vector<TAt>().swap(order);
    // Each range's first leaf linked back to the last leaf of the range before it (the links to the
    // right are right already: a range's last leaf hands its link to the next range's first leaf,
    // which never changes, to the piece it splits off); the smallest key up the left edge.
    for (size_t r = 1; r < Ranges.size(); ++r) {
        const TRange& before = Ranges[r - 1];
        Ranges[r].First->LeftNumber = before.LastLeaf;
    }
    for (TIndexPage* page = &Branch(Root);;) {
        page->SetKey(0, Ranges.front().First->FirstKey());
        const int32_t child = page->Ref(0);
        if (static_cast<size_t>(child) >= Branches.size() || !Branches[static_cast<size_t>(child)]) {
            break;
        }
        page = Branches[static_cast<size_t>(child)].get();
    }
    if (Format.Statistics) {
        std::vector<int32_t> leafCounts(static_cast<size_t>(NextPage.load()), 0);
        for (const TRange& range : Ranges) {
            for (const auto& [leaf, count] : range.Counts) {
                leafCounts[static_cast<size_t>(leaf)] = count;
            }
        }
        CountSubtrees(Branch(Root), leafCounts, 0);
    }
    for (TRange& range : Ranges) {
        Spill.Write(*range.First, buffer.data());
        Made.insert(Made.end(), range.Made.begin(), range.Made.end());
        range = TRange{};
    }
    for (auto& page : Branches) {
        if (page) {
            Spill.Write(*page, buffer.data());
            page.reset();
        }
    }
    std::vector<std::unique_ptr<TIndexPage>>().swap(Branches);
    std::vector<int32_t>().swap(Parent);
    std::sort(Made.begin(), Made.end(), [](const TPageMade& a, const TPageMade& b) {
        if (a.Ordinal != b.Ordinal) {
            return a.Ordinal < b.Ordinal;
        }
        return a.Sub != b.Sub ? a.Sub < b.Sub : a.Seq < b.Seq;
    });
    return Root;
}

} // namespace crvnt

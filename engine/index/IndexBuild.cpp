// The bulk build of index trees (see IndexBuild.h).
#include "engine/index/IndexBuild.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/io/ParallelFor.h"
#include "engine/record/DataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace crvnt {

// ---- one tree ------------------------------------------------------------------------------------

// The pages of one tree while it is built: numbered locally (1, 2, .. in the order the tree made
// them), decoded in memory or written to the file at their file number (Final). In memory, branch
// entries and sibling links hold local numbers; on disk, file numbers.
class TIndexBuild::TTreeStore final : public TIndexPageStore {
public:
    TTreeStore(TEngineIndexFile& index, int slot, std::atomic<int64_t>& used, int64_t budget)
        : Slot(slot), Layout(index.KeyLayout(slot)), Format(index.FormatOf(slot)), Table(index.TableName()),
          Cipher(index.Cipher()), Used(used), Budget(budget),
          Tree(*this, slot, Layout, Format, index.IndexDisplayName(slot)) {
        File.Open(index.FilePath(), index.TableName(), false, TFileLockMode::None);
        Buffer.resize(Format.PageSize);
    }
    ~TTreeStore() override {
        for (const TLocalPage& p : Pages) {
            Used -= p.Charge;
        }
        FreeSpare(0);
    }

    // ---- TIndexPageStore ----
    TIndexPage& ReadPage(int32_t number, const TPageFormat& fmt) override {
        if (number < 1 || number > PageCount() || !(fmt == Format)) {
            Corrupt();
        }
        TLocalPage& p = Pages[static_cast<size_t>(number - 1)];
        if (!p.Page) {
            Load(number);
        }
        p.Page->Stamp = 1;
        return *p.Page;
    }
    TIndexPage& AllocatePage(uint8_t type, const TPageFormat& fmt) override {
        if (!(fmt == Format)) {
            Corrupt();
        }
        Pages.emplace_back();
        const auto number = static_cast<int32_t>(Pages.size());
        std::unique_ptr<TIndexPage> page = TakeSpare();
        page->Reset(number, type, Format);
        page->Dirty = true;
        page->Stamp = 1;
        Made.emplace_back(Ordinal, number);
        TIndexPage& ref = *page;
        Enter(number, std::move(page));
        return ref;
    }
    void ReleasePage(int32_t) override { Corrupt(); } // inserts never free a page
    int32_t RootPage(int) const override { return Root; }
    void SetRootPage(int, int32_t page) override { Root = page; }
    int32_t PageCount() const override { return static_cast<int32_t>(Pages.size()); }
    const std::string& TableName() const override { return Table; }
    void TrimCache() override {
        // Spare page objects count in Used: a tree that has some uses them before it writes out more.
        if (Used.load(std::memory_order_relaxed) > Budget && Spare.empty() &&
            Resident.size() >= TrimmedAt + 16) {
            // A few hundred pages at a time: their page objects are reused by the next reads
            // rather than given back to the allocator.
            Evict(std::min<size_t>(Resident.size() / 4, EvictLimit));
            TrimmedAt = Resident.size();
        }
    }
    // The build has nothing to undo: a failure ends it.
    void BeginChange(const std::vector<TIndexPage*>&) override {}
    void EndChange(bool) override {}

    // ---- the build's steps ----
    // Step 1, in two parts: the keys of the batch (record by record, on every thread: SizeKeys first,
    // then MakeKey for each record), then for a unique tree the keys it holds and those that occur
    // more than once in the batch (LookUpBatch, one thread per tree).
    void SizeKeys(int32_t count) {
        if (!Layout.IsText) {
            Keys.resize(static_cast<size_t>(count) * Format.KeySize);
        }
    }
    void MakeKey(const uint8_t* records, uint32_t recordLength, int32_t i) {
        if (!Layout.IsText) {
            Layout.BuildKey(records + static_cast<size_t>(i) * recordLength, recordLength, Key(i));
        }
    }
    void LookUpBatch(int32_t count) {
        if (!Unique()) {
            return;
        }
        const size_t ks = Format.KeySize;
        InTree.assign(static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count && Root != 0; ++i) {
            InTree[static_cast<size_t>(i)] = Tree.Find(Key(i)) ? 1 : 0;
        }
        // Keys are equal exactly when their bytes are.
        std::vector<int32_t> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return std::memcmp(Key(a), Key(b), ks) < 0; });
        Group.assign(static_cast<size_t>(count), -1);
        int32_t groups = 0;
        for (size_t k = 0; k < order.size();) {
            size_t end = k + 1;
            while (end < order.size() && std::memcmp(Key(order[k]), Key(order[end]), ks) == 0) {
                ++end;
            }
            if (end - k > 1) {
                for (size_t j = k; j < end; ++j) {
                    Group[static_cast<size_t>(order[j])] = groups;
                }
                ++groups;
            }
            k = end;
        }
        Taken.assign(static_cast<size_t>(groups), 0);
    }
    bool Unique() const { return !Layout.IsText && Layout.Unique; }
    bool Find(const uint8_t* key) { return Root != 0 && Tree.Find(key); }
    bool Collides(int32_t i) const {
        const auto k = static_cast<size_t>(i);
        return InTree[k] != 0 || (Group[k] >= 0 && Taken[static_cast<size_t>(Group[k])] != 0);
    }
    void Take(int32_t i) {
        const auto k = static_cast<size_t>(i);
        if (Unique() && Group[k] >= 0) {
            Taken[static_cast<size_t>(Group[k])] = 1;
        }
    }
    // Step 3: the keys of the records taken in, in order; text keys come from the build.
    void InsertBatch(const TIndexBuild& build, int32_t upTo) {
        for (int32_t i = 0; i < upTo; ++i) {
            const auto k = static_cast<size_t>(i);
            if (build.Accepted[k] == 0) {
                continue;
            }
            Ordinal = i;
            const int32_t number = build.Numbers[k];
            if (!Layout.IsText) {
                Tree.Insert(Key(i), number);
                continue;
            }
            for (uint32_t t = build.TextFrom[k]; t < build.TextTo[k]; ++t) {
                Tree.Insert(build.TextKeys.data() + static_cast<size_t>(t) * TextKeySize, number);
            }
        }
    }
    // Step 4, the pages this batch made, in the order made: (record, local number).
    std::vector<std::pair<int32_t, int32_t>> Made;
    // Gives the next page made in this batch its file number.
    void Number(int32_t local, int32_t final) {
        if (static_cast<size_t>(local) != Final.size() + 1) {
            Corrupt();
        }
        Final.push_back(final);
    }
    void BatchNumbered() {
        Made.clear();
        TrimmedAt = 0;
    }
    // Every page in memory written; the file number of the root (0 for an empty tree).
    int32_t Finish() {
        WriteAll();
        FreeSpare(0);
        File.Close();
        return Root == 0 ? 0 : Final[static_cast<size_t>(Root - 1)];
    }
    int Slot;

private:
    struct TLocalPage {
        std::unique_ptr<TIndexPage> Page; // null while the page is only in the file
        int64_t Charge = 0;               // bytes counted in Used while in memory
        int32_t ResidentAt = -1;          // its place in Resident
    };

    // Pages written out by one trim at most, and the page objects a tree keeps for its next reads and
    // new pages. Keeping them spares the allocator: a tree's inserts run on whichever worker takes
    // them, and memory freed on one thread's heap and asked for again on another's piles up beside
    // the budget. Spare objects stay charged to the budget until they are used again or freed.
    static constexpr size_t EvictLimit = 512;

    [[noreturn]] void Corrupt() const { throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Table); }
    uint8_t* Key(int32_t i) { return Keys.data() + static_cast<size_t>(i) * Format.KeySize; }
    const uint8_t* Key(int32_t i) const { return Keys.data() + static_cast<size_t>(i) * Format.KeySize; }
    bool Numbered(int32_t local) const { return local >= 0 && static_cast<size_t>(local) <= Final.size(); }

    std::unique_ptr<TIndexPage> TakeSpare() {
        if (Spare.empty()) {
            return std::make_unique<TIndexPage>();
        }
        std::unique_ptr<TIndexPage> page = std::move(Spare.back());
        Spare.pop_back();
        Used -= ChargeOf(*page);
        return page;
    }
    int64_t ChargeOf(const TIndexPage& page) const {
        return static_cast<int64_t>(std::max<size_t>(page.HeldBytes(), Format.PageSize));
    }
    // Frees the spare page objects beyond keep.
    void FreeSpare(size_t keep) {
        while (Spare.size() > keep) {
            Used -= ChargeOf(*Spare.back());
            Spare.pop_back();
        }
    }
    void Enter(int32_t number, std::unique_ptr<TIndexPage> page) {
        TLocalPage& p = Pages[static_cast<size_t>(number - 1)];
        p.Charge = ChargeOf(*page);
        Used += p.Charge;
        p.Page = std::move(page);
        p.ResidentAt = static_cast<int32_t>(Resident.size());
        Resident.push_back(number);
    }
    void Drop(int32_t number) {
        TLocalPage& p = Pages[static_cast<size_t>(number - 1)];
        Used += ChargeOf(*p.Page) - p.Charge; // charged as a spare from now on
        p.Charge = 0;
        const int32_t last = Resident.back();
        Resident[static_cast<size_t>(p.ResidentAt)] = last;
        Pages[static_cast<size_t>(last - 1)].ResidentAt = p.ResidentAt;
        Resident.pop_back();
        p.ResidentAt = -1;
        Spare.push_back(std::move(p.Page));
    }
    // File number of a local reference, and back.
    int32_t FinalOf(int32_t local) const { return local == 0 ? 0 : Final[static_cast<size_t>(local - 1)]; }
    int32_t LocalOf(int32_t final) const {
        if (final == 0) {
            return 0;
        }
        const auto it = std::lower_bound(Final.begin(), Final.end(), final);
        if (it == Final.end() || *it != final) {
            Corrupt();
        }
        return static_cast<int32_t>(it - Final.begin()) + 1;
    }
    // Whether the page has a file image: it and every page it refers to have file numbers.
    bool Writable(const TIndexPage& page) const {
        if (!Numbered(page.Number)) {
            return false;
        }
        if (!page.Dirty) {
            return true;
        }
        if (!Numbered(page.LeftNumber) || !Numbered(page.RightNumber)) {
            return false;
        }
        for (size_t i = 0; page.IsBranch() && i < page.Count(); ++i) {
            if (!Numbered(page.Ref(i))) {
                return false;
            }
        }
        return true;
    }
    void Load(int32_t number) {
        if (!Numbered(number)) {
            Corrupt(); // a page without a file number never leaves memory
        }
        std::unique_ptr<TIndexPage> page = TakeSpare();
        File.ReadDirect(IndexPageOffset(FinalOf(number), Format.PageSize), Buffer.data(), Buffer.size());
        if (Cipher != nullptr) {
            Cipher->Decrypt(Buffer.data(), Buffer.size());
        }
        if (!page->Decode(number, Buffer.data(), Format)) {
            Corrupt();
        }
        page->LeftNumber = LocalOf(page->LeftNumber);
        page->RightNumber = LocalOf(page->RightNumber);
        for (size_t i = 0; page->IsBranch() && i < page->Count(); ++i) {
            page->SetRef(i, LocalOf(page->Ref(i)));
        }
        Enter(number, std::move(page));
    }
    // The page's file image, written at its file number (the page leaves memory after it).
    void WriteOut(TIndexPage& page) {
        page.LeftNumber = FinalOf(page.LeftNumber);
        page.RightNumber = FinalOf(page.RightNumber);
        for (size_t i = 0; page.IsBranch() && i < page.Count(); ++i) {
            page.SetRef(i, FinalOf(page.Ref(i)));
        }
        page.Encode(Buffer.data());
        if (Cipher != nullptr) {
            Cipher->Encrypt(Buffer.data(), Buffer.size());
        }
        File.WriteDirect(IndexPageOffset(FinalOf(page.Number), Format.PageSize), Buffer.data(),
                         Buffer.size());
        page.Dirty = false;
    }
    // Up to count pages that can leave memory, written when changed, chosen by a clock: a page used
    // since the hand last passed it (Stamp 1) gets another round.
    void Evict(size_t count) {
        size_t evicted = 0;
        for (size_t steps = 0; evicted < count && steps < 2 * Resident.size() + 2; ++steps) {
            if (Hand >= Resident.size()) {
                Hand = 0;
                if (Resident.empty()) {
                    return;
                }
            }
            const int32_t number = Resident[Hand];
            TIndexPage& page = *Pages[static_cast<size_t>(number - 1)].Page;
            if (page.Stamp != 0) {
                page.Stamp = 0;
                ++Hand;
            } else if (!Writable(page)) {
                ++Hand;
            } else {
                if (page.Dirty) {
                    WriteOut(page);
                }
                Drop(number); // the last page in memory takes its place under the hand
                ++evicted;
            }
        }
    }
    // Every page in memory written (in file order) and dropped; all have their file numbers.
    void WriteAll() {
        std::vector<int32_t> numbers = Resident;
        std::sort(numbers.begin(), numbers.end());
        for (int32_t number : numbers) {
            TIndexPage& page = *Pages[static_cast<size_t>(number - 1)].Page;
            if (!Writable(page)) {
                Corrupt();
            }
            if (page.Dirty) {
                WriteOut(page);
            }
            Drop(number);
        }
    }

    const TKeyLayout& Layout;
    const TPageFormat Format;
    const std::string Table;
    const TEngineCipher* const Cipher;
    std::atomic<int64_t>& Used;
    const int64_t Budget;
    TBTree Tree;
    TEngineFile File; // a descriptor of the tree's own: transfers of the trees do not wait for each other
    std::vector<uint8_t> Buffer;
    std::vector<TLocalPage> Pages; // local number n at n - 1
    std::vector<int32_t> Final;    // file number of local page n at n - 1, for the pages numbered
    std::vector<int32_t> Resident; // local numbers of the pages in memory
    std::vector<std::unique_ptr<TIndexPage>> Spare;
    int32_t Root = 0;
    int32_t Ordinal = 0;  // the record of the batch being inserted
    size_t Hand = 0;      // the clock's position in Resident
    size_t TrimmedAt = 0; // pages in memory after the last trim that found nothing more to write
    std::vector<uint8_t> Keys;
    std::vector<uint8_t> InTree;
    std::vector<int32_t> Group; // records of the batch with the same key share a group, else -1
    std::vector<uint8_t> Taken; // per group: a record of it taken in
};

// ---- the build -----------------------------------------------------------------------------------

bool TIndexBuild::CanBuild(TEngineIndexFile& index, bool withText) {
    const TEngineIndexHeader& h = index.Header();
    if (!InBulk || h.NextFreePage != 0 || h.NextEndingPage < 1 ||
        index.PhysicalPageCount() >= h.NextEndingPage) {
        return false;
    }
    std::vector<int> slots;
    for (int slot = 0; slot <= index.IndexCount(); ++slot) {
        slots.push_back(slot);
    }
    if (withText) {
        slots.push_back(TextIndexSlot);
    }
    try {
        for (int slot : slots) {
            if (index.RootPage(slot) != 0 || index.KeyLayout(slot).IsText != (slot == TextIndexSlot)) {
                return false;
            }
        }
    } catch (const EEngineError&) {
        return false; // a definition the one-at-a-time run reports record by record
    }
    return true;
}

TIndexBuild::TIndexBuild(TEngineIndexFile& index, uint32_t recordLength, bool withText, size_t budget)
    : Index(index), RecordLength(recordLength),
      PageBudget(static_cast<int64_t>(budget != 0 ? budget : Budget.load())),
      NextPage(index.Header().NextEndingPage) {
    for (int slot = 0; slot <= index.IndexCount(); ++slot) {
        Trees.push_back(std::make_unique<TTreeStore>(index, slot, Used, PageBudget));
        CheckIds = CheckIds || !Trees.back()->Unique();
    }
    if (withText) {
        Trees.push_back(std::make_unique<TTreeStore>(index, TextIndexSlot, Used, PageBudget));
        CheckIds = true;
    }
    Records.reserve(static_cast<size_t>(IndexBuildBatch) * recordLength);
}

TIndexBuild::~TIndexBuild() = default;

bool TIndexBuild::Add(int32_t recordNumber, const uint8_t* record) {
    Numbers.push_back(recordNumber);
    Records.insert(Records.end(), record, record + RecordLength);
    return Count() >= BatchSize;
}

void TIndexBuild::Prepare() {
    const int32_t count = Count();
    Accepted.assign(static_cast<size_t>(count), 0);
    TextFrom.assign(static_cast<size_t>(count), 0);
    TextTo.assign(static_cast<size_t>(count), 0);
    TextKeys.clear();
    for (const auto& tree : Trees) {
        tree->SizeKeys(count);
    }
    ParallelFor(count, [&](int32_t i) {
        for (const auto& tree : Trees) {
            tree->MakeKey(Records.data(), RecordLength, i);
        }
    });
    ParallelFor(
        static_cast<int32_t>(Trees.size()),
        [&](int32_t t) { Trees[static_cast<size_t>(t)]->LookUpBatch(count); }, 1);
}

int TIndexBuild::Collision(int32_t i) const {
    for (const auto& tree : Trees) {
        if (tree->Unique() && tree->Collides(i)) {
            return tree->Slot;
        }
    }
    return -1;
}

bool TIndexBuild::Accept(int32_t i, const std::vector<std::vector<uint8_t>>& textKeys) {
    const uint32_t id = GetLE<uint32_t>(Record(i) + RecordIDOffset);
    if (CheckIds && Ids.Test(id)) {
        return false;
    }
    std::vector<const uint8_t*> sorted;
    for (const auto& key : textKeys) {
        if (key.size() != TextKeySize) {
            return false;
        }
        sorted.push_back(key.data());
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, TextKeySize) < 0; });
    for (size_t k = 1; k < sorted.size(); ++k) {
        if (std::memcmp(sorted[k - 1], sorted[k], TextKeySize) == 0) {
            return false;
        }
    }
    if (CheckIds) {
        Ids.TestAndSet(id);
    }
    for (const auto& tree : Trees) {
        tree->Take(i);
    }
    const auto k = static_cast<size_t>(i);
    Accepted[k] = 1;
    ++RecordsBuilt;
    TextFrom[k] = static_cast<uint32_t>(TextKeys.size() / TextKeySize);
    for (const auto& key : textKeys) {
        TextKeys.insert(TextKeys.end(), key.begin(), key.end());
    }
    TextTo[k] = static_cast<uint32_t>(TextKeys.size() / TextKeySize);
    return true;
}

bool TIndexBuild::Holds(int slot, const uint8_t* key) {
    for (const auto& tree : Trees) {
        if (tree->Slot == slot) {
            return tree->Find(key);
        }
    }
    return false;
}

void TIndexBuild::Insert(int32_t upTo) {
    ParallelFor(
        static_cast<int32_t>(Trees.size()),
        [&](int32_t t) { Trees[static_cast<size_t>(t)]->InsertBatch(*this, upTo); }, 1);
    NumberNewPages();
    Numbers.clear();
    Records.clear();
    Accepted.clear();
}

// The barrier: the pages made in the batch in the order the one-at-a-time run would have made them
// (record, then tree, then the order within the tree) take the next file numbers.
void TIndexBuild::NumberNewPages() {
    struct TMade {
        int32_t Record;
        size_t Tree;
        int32_t Local;
    };
    std::vector<TMade> made;
    for (size_t t = 0; t < Trees.size(); ++t) {
        for (const auto& [record, local] : Trees[t]->Made) {
            made.push_back({record, t, local});
        }
    }
    std::stable_sort(made.begin(), made.end(), [](const TMade& a, const TMade& b) {
        return a.Record != b.Record ? a.Record < b.Record : a.Tree < b.Tree;
    });
    for (const TMade& m : made) {
        if (NextPage == std::numeric_limits<int32_t>::max()) {
            throw EEngineError::Table(ERR_TABLE_FULL, Index.TableName());
        }
        Trees[m.Tree]->Number(m.Local, NextPage++);
    }
    for (const auto& tree : Trees) {
        tree->BatchNumbered();
    }
}

void TIndexBuild::Finish() {
    Numbers.clear();
    Records.clear();
    std::vector<int32_t> roots(Trees.size());
    ParallelFor(
        static_cast<int32_t>(Trees.size()),
        [&](int32_t t) { roots[static_cast<size_t>(t)] = Trees[static_cast<size_t>(t)]->Finish(); }, 1);
    TEngineIndexHeader& h = Index.Header();
    if (NextPage != h.NextEndingPage) {
        h.NextEndingPage = NextPage;
        for (size_t t = 0; t < Trees.size(); ++t) {
            h.RootPages[static_cast<size_t>(Trees[t]->Slot)] = roots[t];
        }
        h.IsDirty = true;
    }
    Index.FileWrittenPastCache();
}

} // namespace crvnt

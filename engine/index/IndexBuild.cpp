// The bulk build of index trees (see IndexBuild.h).
#include "engine/index/IndexBuild.h"
#include "engine/io/TaskLane.h"

#include "engine/index/BuildSpill.h"
#include "engine/index/RangeBuild.h"
#include "engine/io/FileSync.h"
#include "engine/io/TempFile.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/io/ParallelFor.h"
#include "engine/record/DataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace crvnt {

// The records of a batch taken in, as the trees' inserts read them: for record i of the batch
// whether it was taken in, its number, and its full-text keys.
struct TIndexBuild::TTakenBatch {
    int32_t UpTo = 0; // records 0 .. UpTo - 1 of the batch
    int32_t Base = 0; // the place in the run of its first record
    std::vector<int32_t> Numbers;
    std::vector<uint8_t> Accepted;
    std::vector<uint8_t> TextKeys;
    std::vector<uint32_t> TextFrom;
    std::vector<uint32_t> TextTo;
};

// ---- one tree ------------------------------------------------------------------------------------

// The pages of one tree while it is built, by build number (1, 2, .. in the order the tree made
// them): decoded in memory, or in the tree's spill (BuildSpill.h). Branch entries and sibling links
// hold build numbers until the index file is written. A tree whose keys end with the record ID is
// handed to a range build (RangeBuild.h) once it has RangeFrom leaves.
class TIndexBuild::TTreeStore final : public TIndexPageStore {
public:
    TTreeStore(TEngineIndexFile& index, int slot, std::atomic<int64_t>& used, int64_t budget)
        : Slot(slot), Layout(index.KeyLayout(slot)), Format(index.FormatOf(slot)), Table(index.TableName()),
          IndexName(index.IndexDisplayName(slot)), Folder(FolderOf(index.FilePath())), Cipher(index.Cipher()),
          Used(used), Budget(budget), Tree(*this, slot, Layout, Format, IndexName) {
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
        if (number < 1 || number > PageCount() || !(fmt == Format) || Range) {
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
        if (!(fmt == Format) || Range) {
            Corrupt();
        }
        Pages.emplace_back();
        const auto number = static_cast<int32_t>(Pages.size());
        std::unique_ptr<TIndexPage> page = TakeSpare();
        page->Reset(number, type, Format);
        page->Dirty = true;
        page->Stamp = 1;
        Made.push_back({Ordinal, Sub, static_cast<int32_t>(Made.size()), number});
        if (page->IsLeaf()) {
            ++Leaves;
        }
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
            KeyRanges.resize(Routing != nullptr ? static_cast<size_t>(count) : 0);
        }
    }
    // Any thread: key i of the batch, and its key range when the tree went over to ranges before the
    // last batch (the ranges are fixed then; a tree that goes over while that batch goes in leaves
    // its keys to Put to place).
    void MakeKey(const uint8_t* records, uint32_t recordLength, int32_t i) {
        if (!Layout.IsText) {
            Layout.BuildKey(records + static_cast<size_t>(i) * recordLength, recordLength, Key(i));
            if (Routing != nullptr) {
                KeyRanges[static_cast<size_t>(i)] = Routing->RangeOf(Key(i));
            }
        }
    }
    // The caller, while no insert of the tree runs: whether the keys of the next batch can be placed
    // in their ranges as they are made.
    void NoteRouting() { Routing = Range.get(); }
    // Whether every key of the batch is above the largest key taken in (the usual case of a primary
    // index built in its own order): the look-ups then need nothing of the tree itself, so its
    // inserts of the last batch may still be running.
    bool AllAboveLargest(int32_t count) const {
        if (!Unique()) {
            return true;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (Largest.empty() || Layout.Compare(Key(i), Largest.data()) <= 0) {
                return false;
            }
        }
        return true;
    }
    // For a unique tree: which keys of the batch it holds, and which occur more than once in the
    // batch. A key not above Largest is looked up in the tree, whose inserts must have ended.
    void LookUpBatch(int32_t count) {
        if (!Unique()) {
            return;
        }
        const size_t ks = Format.KeySize;
        InTree.assign(static_cast<size_t>(count), 0);
        bool ascending = true;
        for (int32_t i = 0; i < count; ++i) {
            // A key above the largest in the tree is not in it (the usual case of a primary index
            // built in its own order).
            const bool above = !Largest.empty() && Layout.Compare(Key(i), Largest.data()) > 0;
            InTree[static_cast<size_t>(i)] = !above && Root != 0 && Tree.Find(Key(i)) ? 1 : 0;
            ascending = ascending && (i == 0 || std::memcmp(Key(i - 1), Key(i), ks) < 0);
        }
        Group.assign(static_cast<size_t>(count), -1);
        if (ascending) {
            Taken.clear(); // no key twice in the batch
            return;
        }
        // Keys are equal exactly when their bytes are.
        std::vector<int32_t> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return std::memcmp(Key(a), Key(b), ks) < 0; });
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
    bool Find(const uint8_t* key) { return Root != 0 && !Range && Tree.Find(key); }
    bool Collides(int32_t i) const {
        const auto k = static_cast<size_t>(i);
        return InTree[k] != 0 || (Group[k] >= 0 && Taken[static_cast<size_t>(Group[k])] != 0);
    }
    void Take(int32_t i) {
        const auto k = static_cast<size_t>(i);
        if (!Unique()) {
            return;
        }
        if (Group[k] >= 0) {
            Taken[static_cast<size_t>(Group[k])] = 1;
        }
        if (Largest.empty() || Layout.Compare(Key(i), Largest.data()) > 0) {
            Largest.assign(Key(i), Key(i) + Format.KeySize);
        }
    }
    // Step 3 (behind the caller): the keys of the records taken in, in order: the tree's own keys of
    // the batch (handed over to PendingKeys), the text keys from the batch.
    void InsertBatch(const TTakenBatch& batch) {
        const std::vector<uint8_t>& keys = PendingKeys;
        const bool routed = !PendingRanges.empty();
        for (int32_t i = 0; i < batch.UpTo; ++i) {
            const auto k = static_cast<size_t>(i);
            if (batch.Accepted[k] == 0) {
                continue;
            }
            Ordinal = batch.Base + i;
            const int32_t number = batch.Numbers[k];
            if (!Layout.IsText) {
                const uint8_t* key = keys.data() + k * Format.KeySize;
                Sub = 0;
                Put(key, number, routed ? PendingRanges[k] : -1);
                continue;
            }
            for (uint32_t t = batch.TextFrom[k]; t < batch.TextTo[k]; ++t) {
                Sub = static_cast<int32_t>(t - batch.TextFrom[k]);
                Put(batch.TextKeys.data() + static_cast<size_t>(t) * TextKeySize, number);
            }
        }
        TrimmedAt = 0;
        if (!Unique() && !Range && Leaves >= static_cast<int64_t>(RangeFrom.load())) {
            Freeze();
        }
    }
    // The keys of the batch handed to an insert behind the caller (Keys is then free for the next).
    void HandOverKeys() {
        std::swap(Keys, PendingKeys);
        std::swap(KeyRanges, PendingRanges);
    }
    // The range build's first step for one of its ranges (any thread).
    TRangeBuild* Ranges() { return Range.get(); }
    // Every page in memory to the spill (a tree kept whole), or the range build finished. Then the
    // pages made, in the order of the run, and the highest build number are final.
    void Close() {
        if (Range) {
            RootAfterRanges = Range->Finish();
            // The key runs and the leaves' first keys are read (Finish lets them go): their scratch files go
            // now, before the index file is written (a file without a name gives its pages back unwritten,
            // and the writes that follow find that memory free).
            RunsFile.reset();
            KeysFile.reset();
            Made.insert(Made.end(), Range->Made.begin(), Range->Made.end());
            std::vector<TPageMade>().swap(Range->Made);
            Last = Range->LastPage();
        } else {
            Last = PageCount();
        }
    }
    std::vector<TPageMade> Made; // pages made, in the order of the run
    int32_t Last = 0;            // after Close: the highest build number
    // The plain bytes of page n as the index file holds it: references renumbered through fileNumber
    // (fileNumber[n - 1] for build number n). Any thread.
    void FileBytes(int32_t n, const std::vector<int32_t>& fileNumber, uint8_t* bytes) const {
        const TIndexPage* page =
            !Range && n <= PageCount() ? Pages[static_cast<size_t>(n - 1)].Page.get() : nullptr;
        if (page != nullptr) {
            page->Encode(bytes);
        } else if (Range) {
            Range->ReadBytes(n, bytes);
        } else if (Spill) {
            Spill->ReadBytes(n, bytes);
        } else {
            Corrupt();
        }
        auto map = [&](int32_t m) {
            return m >= 1 && m <= Last ? fileNumber[static_cast<size_t>(m - 1)] : -1;
        };
        if (!PatchPageRefs(bytes, Format, map)) {
            Corrupt();
        }
    }
    // The build number of the root (0 for an empty tree).
    int32_t RootNumber() const { return Range ? RootAfterRanges : Root; }
    const TEngineCipher* PageCipher() const { return Cipher; }
    void Release() {
        for (TLocalPage& p : Pages) {
            Used -= p.Charge;
        }
        std::vector<TLocalPage>().swap(Pages);
        std::vector<int32_t>().swap(Resident);
        FreeSpare(0);
        Range.reset();
        RunsFile.reset();
        KeysFile.reset();
        Spill.reset();
    }
    const int Slot;

private:
    struct TLocalPage {
        std::unique_ptr<TIndexPage> Page; // null while the page is only in the spill
        int64_t Charge = 0;               // bytes counted in Used while in memory
        int32_t ResidentAt = -1;          // its place in Resident
    };

    // Pages written out by one trim at most, and the page objects a tree keeps for its next reads and
    // new pages. Keeping them spares the allocator: a tree's inserts run on whichever worker takes
    // them, and memory freed on one thread's heap and asked for again on another's piles up beside
    // the budget. Spare objects stay charged to the budget until they are used again or freed.
    static constexpr size_t EvictLimit = 512;
    // The most ranges of a range build.
    static constexpr int32_t MaxRanges = 256;

    [[noreturn]] void Corrupt() const { throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Table); }
    uint8_t* Key(int32_t i) { return Keys.data() + static_cast<size_t>(i) * Format.KeySize; }
    const uint8_t* Key(int32_t i) const { return Keys.data() + static_cast<size_t>(i) * Format.KeySize; }

    void Put(const uint8_t* key, int32_t number, int32_t range = -1) {
        if (Range) {
            Range->Add(Ordinal, Sub, number, key, range);
        } else {
            Tree.Insert(key, number);
        }
    }
    TPageSpill& SpillFile() {
        if (!Spill) {
            Spill = std::make_unique<TPageSpill>(Folder, Table, Format.PageSize, Cipher);
        }
        return *Spill;
    }
    // The tree so far to the spill; from here its keys go to the range build.
    void Freeze() {
        WriteAll();
        FreeSpare(0);
        RunsFile = std::make_unique<TTempFile>(Folder, Table);
        KeysFile = std::make_unique<TTempFile>(Folder, Table);
        Range = std::make_unique<TRangeBuild>(SpillFile(), Layout, Format, Root, PageCount() + 1, MaxRanges,
                                              *RunsFile, *KeysFile, Table, IndexName);
    }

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
    void Load(int32_t number) {
        std::unique_ptr<TIndexPage> page = TakeSpare();
        if (!Spill || !Spill->Read(number, Format, *page, Buffer.data())) {
            Spare.push_back(std::move(page));
            Used += ChargeOf(*Spare.back());
            Corrupt();
        }
        Enter(number, std::move(page));
    }
    // Up to count pages out of memory, written when changed, chosen by a clock: a page used since the
    // hand last passed it (Stamp 1) gets another round.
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
            } else {
                if (page.Dirty) {
                    SpillFile().Write(page, Buffer.data());
                    page.Dirty = false;
                }
                Drop(number); // the last page in memory takes its place under the hand
                ++evicted;
            }
        }
    }
    // Every page in memory written to the spill (in number order) and dropped.
    void WriteAll() {
        std::vector<int32_t> numbers = Resident;
        std::sort(numbers.begin(), numbers.end());
        for (int32_t number : numbers) {
            TIndexPage& page = *Pages[static_cast<size_t>(number - 1)].Page;
            if (page.Dirty) {
                SpillFile().Write(page, Buffer.data());
                page.Dirty = false;
            }
            Drop(number);
        }
    }

    const TKeyLayout& Layout;
    const TPageFormat Format;
    const std::string Table;
    const std::string IndexName;
    const std::string Folder;
    const TEngineCipher* const Cipher;
    std::atomic<int64_t>& Used;
    const int64_t Budget;
    TBTree Tree;
    std::unique_ptr<TPageSpill> Spill;
    std::unique_ptr<TTempFile> RunsFile;
    std::unique_ptr<TTempFile> KeysFile;
    std::unique_ptr<TRangeBuild> Range;
    std::vector<uint8_t> Buffer;
    std::vector<TLocalPage> Pages; // build number n at n - 1
    std::vector<int32_t> Resident; // build numbers of the pages in memory
    std::vector<std::unique_ptr<TIndexPage>> Spare;
    int32_t Root = 0;
    int32_t RootAfterRanges = 0;
    int64_t Leaves = 0;   // leaf pages made
    int32_t Ordinal = 0;  // the place in the run of the record being inserted
    int32_t Sub = 0;      // and of its key among the record's keys
    size_t Hand = 0;      // the clock's position in Resident
    size_t TrimmedAt = 0; // pages in memory after the last trim that found nothing more to write
    std::vector<uint8_t> Keys;
    std::vector<uint8_t> PendingKeys;   // the keys of the batch an insert behind the caller works on
    TRangeBuild* Routing = nullptr;     // the range build as the caller last saw it (NoteRouting)
    std::vector<int32_t> KeyRanges;     // the key ranges of Keys (when Routing)
    std::vector<int32_t> PendingRanges; // and of PendingKeys
    std::vector<uint8_t> Largest;       // a unique tree's largest key taken in (kept by the caller)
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
    for (size_t t = 0; t < Trees.size(); ++t) {
        Lanes.push_back(std::make_unique<TTaskLane>());
    }
    Records.reserve(static_cast<size_t>(IndexBuildBatch) * recordLength);
    Taken = std::make_shared<TTakenBatch>();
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
    // The look-ups see the unique trees with every record taken in before this batch: unless every
    // key is above the tree's largest, their inserts of the last batch are waited for here, and a
    // failure of theirs comes before any decision of this batch (else at the next Insert).
    bool treeNeeded = false;
    for (const auto& tree : Trees) {
        treeNeeded = treeNeeded || !tree->AllAboveLargest(count);
    }
    if (treeNeeded) {
        Wait(UniqueBehind);
    }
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
    Wait(UniqueBehind);
    for (const auto& tree : Trees) {
        if (tree->Slot == slot) {
            return tree->Find(key);
        }
    }
    return false;
}

void TIndexBuild::Wait(std::vector<std::future<void>>& inserts) {
    std::exception_ptr failure;
    for (std::future<void>& f : inserts) {
        try {
            f.get();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    inserts.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TIndexBuild::Settle() {
    // Both lists are waited for, whatever the first one raises.
    std::exception_ptr failure;
    for (auto* inserts : {&UniqueBehind, &Behind}) {
        try {
            Wait(*inserts);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TIndexBuild::Insert(int32_t upTo) {
    Settle();
    for (const auto& tree : Trees) {
        tree->NoteRouting(); // the next batch's keys find their ranges as they are made
    }
    // The last batch's inserts have ended: its lists take this batch's, and the build gets theirs
    // back (with their memory) for the next.
    TTakenBatch& taken = *Taken;
    taken.UpTo = upTo;
    taken.Base = Base;
    taken.Numbers.swap(Numbers);
    taken.Accepted.swap(Accepted);
    taken.TextKeys.swap(TextKeys);
    taken.TextFrom.swap(TextFrom);
    taken.TextTo.swap(TextTo);
    Base += static_cast<int32_t>(taken.Numbers.size());
    for (size_t t = 0; t < Trees.size(); ++t) {
        TTreeStore* tree = Trees[t].get();
        tree->HandOverKeys();
        (tree->Unique() ? UniqueBehind : Behind).push_back(Lanes[t]->Post([tree, batch = Taken] {
            tree->InsertBatch(*batch);
        }));
    }
    Numbers.clear();
    Records.clear();
    Accepted.clear();
    TextKeys.clear();
    TextFrom.clear();
    TextTo.clear();
}

void TIndexBuild::Finish() {
    Settle();
    Numbers.clear();
    Records.clear();
    // The ranges of the range builds, on every thread, the largest first.
    struct TTask {
        TRangeBuild* Build;
        int32_t Range;
        int64_t Keys;
    };
    std::vector<TTask> tasks;
    for (const auto& tree : Trees) {
        if (TRangeBuild* build = tree->Ranges(); build != nullptr) {
            for (int32_t r = 0; r < build->RangeCount(); ++r) {
                tasks.push_back({build, r, build->RangeKeys(r)});
            }
        }
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const TTask& a, const TTask& b) { return a.Keys > b.Keys; });
    std::atomic<size_t> next{0};
    const auto workers = static_cast<size_t>(std::max<int32_t>(1, TWorkerPool::Process().ThreadCount()));
    std::vector<TPagePool> pools(workers);
    // Each worker's pages go to a file of its own (Outputs lives until the pages are written).
    for (size_t w = 0; w < workers && !tasks.empty(); ++w) {
        Outputs.push_back(std::make_unique<TPageRuns>(FolderOf(Index.FilePath()), Index.TableName(),
                                                      Index.PageSize(), Index.Cipher()));
    }
    ParallelFor(
        static_cast<int32_t>(tasks.empty() ? 0 : workers),
        [&](int32_t w) {
            for (size_t t = next++; t < tasks.size(); t = next++) {
                tasks[t].Build->BuildRange(tasks[t].Range, pools[static_cast<size_t>(w)],
                                           *Outputs[static_cast<size_t>(w)]);
                ++RangesBuilt;
            }
        },
        1);
    pools.clear();
    ParallelFor(
        static_cast<int32_t>(Trees.size()), [&](int32_t t) { Trees[static_cast<size_t>(t)]->Close(); }, 1);

    // File numbers: the pages in the order the one-at-a-time run makes them (record, then tree, then
    // the order within the tree) take the numbers from NextEndingPage on.
    struct TOrder {
        int32_t Ordinal;
        uint32_t Tree;
        uint32_t Index;
    };
    std::vector<TOrder> order;
    for (size_t t = 0; t < Trees.size(); ++t) {
        const std::vector<TPageMade>& made = Trees[t]->Made;
        for (size_t k = 0; k < made.size(); ++k) {
            order.push_back({made[k].Ordinal, static_cast<uint32_t>(t), static_cast<uint32_t>(k)});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const TOrder& a, const TOrder& b) {
        return a.Ordinal != b.Ordinal ? a.Ordinal < b.Ordinal : a.Tree < b.Tree;
    });
    std::vector<std::vector<int32_t>> numbers(Trees.size()); // file number by build number, per tree
    size_t pages = 0;
    for (size_t t = 0; t < Trees.size(); ++t) {
        numbers[t].assign(static_cast<size_t>(Trees[t]->Last), 0);
        pages += static_cast<size_t>(Trees[t]->Last);
    }
    if (order.size() != pages) {
        throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Index.TableName());
    }
    for (const TOrder& o : order) {
        if (NextPage == std::numeric_limits<int32_t>::max()) {
            throw EEngineError::Table(ERR_TABLE_FULL, Index.TableName());
        }
        const int32_t page = Trees[o.Tree]->Made[o.Index].Page;
        if (page < 1 || page > Trees[o.Tree]->Last) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Index.TableName());
        }
        numbers[o.Tree][static_cast<size_t>(page - 1)] = NextPage++;
    }
    // The pages in file order, in blocks of consecutive numbers made on the workers, each block one
    // write through one file object, whose lock lets the others sleep (writers of one file wait for
    // each other in the file system, spinning).
    const int32_t firstPage = Index.Header().NextEndingPage;
    const uint32_t pageSize = Index.PageSize();
    constexpr size_t BlockPages = 256;
    const size_t blocks = (order.size() + BlockPages - 1) / BlockPages;
    std::atomic<size_t> nextBlock{0};
    TEngineFile file;
    file.Open(Index.FilePath(), Index.TableName(), false, TFileLockMode::None);
    ParallelFor(
        static_cast<int32_t>(
            std::min<size_t>(blocks, static_cast<size_t>(TWorkerPool::Process().ThreadCount()))),
        [&](int32_t) {
            std::vector<uint8_t> block(BlockPages * pageSize);
            for (size_t b = nextBlock++; b < blocks; b = nextBlock++) {
                const size_t from = b * BlockPages;
                const size_t to = std::min(order.size(), from + BlockPages);
                for (size_t k = from; k < to; ++k) {
                    const TOrder& o = order[k];
                    const TTreeStore& tree = *Trees[o.Tree];
                    uint8_t* bytes = block.data() + (k - from) * pageSize;
                    tree.FileBytes(tree.Made[o.Index].Page, numbers[o.Tree], bytes);
                    if (tree.PageCipher() != nullptr) {
                        tree.PageCipher()->Encrypt(bytes, pageSize);
                    }
                }
                file.WriteDirect(IndexPageOffset(firstPage + static_cast<int32_t>(from), pageSize),
                                 block.data(), (to - from) * pageSize);
            }
        },
        1);
    file.Close();
    std::vector<int32_t> roots(Trees.size());
    for (size_t t = 0; t < Trees.size(); ++t) {
        const int32_t root = Trees[t]->RootNumber();
        roots[t] = root == 0 ? 0 : numbers[t][static_cast<size_t>(root - 1)];
    }
    std::vector<TOrder>().swap(order);
    // Closing a scratch file gives its pages back in the file system, which takes a while for large
    // ones: the files are closed side by side.
    ParallelFor(
        static_cast<int32_t>(Trees.size()), [&](int32_t t) { Trees[static_cast<size_t>(t)]->Release(); }, 1);
    ParallelFor(
        static_cast<int32_t>(Outputs.size()), [&](int32_t w) { Outputs[static_cast<size_t>(w)].reset(); }, 1);
    Outputs.clear();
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

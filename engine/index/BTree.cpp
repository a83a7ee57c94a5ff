#include "engine/index/BTree.h"

#include "engine/io/EngineError.h"
#include "engine/io/SparseBitmap.h"

#include <cstring>
#include <limits>

namespace crvnt {

namespace {
constexpr size_t MaxTreeDepth = 64;
}

TBTree::TBTree(TIndexPageStore& store, int slot, const TKeyLayout& layout, const TPageFormat& format,
               std::string indexName)
    : Store(store), Slot(slot), Layout(layout), Format(format), IndexName(std::move(indexName)) {
    Path.Nodes.reserve(MaxTreeDepth + 2);
    Path.Index.reserve(MaxTreeDepth + 2);
}

void TBTree::Corrupt() const {
    throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Store.TableName());
}

TIndexPage& TBTree::Page(int32_t number) {
    return Store.ReadPage(number, Format);
}

TIndexPage& TBTree::Root() {
    TIndexPage& root = Page(Store.RootPage(Slot));
    if (!root.IsRoot() || root.Count() == 0) {
        Corrupt();
    }
    return root;
}

int32_t TBTree::TotalOf(const TIndexPage& page) const {
    // Counts of a damaged tree may be anything; they wrap rather than overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(page.Total())));
}

size_t TBTree::ChildIndex(const TIndexPage& branch, const uint8_t* key) const {
    const size_t i = branch.LowerBound(Layout, key);
    if (i < branch.Count() && Layout.Compare(branch.Key(i), key) == 0) {
        return i;
    }
    return i == 0 ? 0 : i - 1;
}

void TBTree::Descend(const uint8_t* key, TPath& path) {
    path.Nodes.clear();
    path.Index.clear();
    TIndexPage* page = &Root();
    for (size_t depth = 0;; ++depth) {
        path.Nodes.push_back(page);
        if (page->IsLeaf()) {
            return;
        }
        if (depth >= MaxTreeDepth) {
            Corrupt();
        }
        const size_t i = ChildIndex(*page, key);
        path.Index.push_back(i);
        TIndexPage* child = &Page(page->Ref(i));
        if (child->IsRoot() || child->Count() == 0) {
            Corrupt();
        }
        page = child;
    }
}

void TBTree::CarryFirstKeyUp(TPath& path, size_t level) {
    for (size_t k = level; k > 0; --k) {
        TIndexPage* parent = path.Nodes[k - 1];
        const size_t pi = path.Index[k - 1];
        const uint8_t* first = path.Nodes[k]->FirstKey();
        if (std::memcmp(parent->Key(pi), first, Format.KeySize) != 0) {
            parent->SetKey(pi, first);
            parent->Dirty = true;
        }
        if (pi != 0) {
            break;
        }
    }
}

// ---- insert --------------------------------------------------------------------------------------

void TBTree::Insert(const uint8_t* key, int32_t recordNumber) {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        TIndexPage& root = Store.AllocatePage(ptRootLeaf, Format);
        root.InsertEntry(0, key, recordNumber);
        root.Dirty = true;
        Store.SetRootPage(Slot, root.Number);
        return;
    }
    TPath& path = Path;
    Descend(key, path);
    TIndexPage* leaf = path.Nodes.back();
    const size_t pos = leaf->LowerBound(Layout, key);
    if (pos < leaf->Count() && Layout.Compare(leaf->Key(pos), key) == 0) {
        throw EEngineError::Index(ERR_KEY_VIOLATION, IndexName, Store.TableName());
    }
    if (leaf->WouldOverflowAfterInsert(pos, key)) {
        // A split reads and allocates pages, any of which may fail on a damaged file: all or nothing.
        TIndexChange change(Store, path.Nodes);
        InsertAt(path, pos, key, recordNumber);
        change.Keep();
        return;
    }
    InsertAt(path, pos, key, recordNumber);
}

void TBTree::InsertAt(TPath& path, size_t pos, const uint8_t* key, int32_t recordNumber) {
    TIndexPage* leaf = path.Nodes.back();
    leaf->InsertEntry(pos, key, recordNumber);
    leaf->Dirty = true;
    for (size_t k = 0; k < path.Index.size(); ++k) {
        path.Nodes[k]->AddToSubtreeCount(path.Index[k], 1);
        path.Nodes[k]->Dirty = true;
    }
    const size_t level = path.Nodes.size() - 1;
    if (pos == 0) {
        CarryFirstKeyUp(path, level);
    }
    FixOverflow(path, level);
}

// Splits a page by the halving rule until every piece fits; returns the pieces in key order, the
// page itself first. Normally that is one split into two pieces.
std::vector<TIndexPage*> TBTree::SplitPieces(TIndexPage& page) {
    return SplitByHalves(
        page, [&](uint8_t type) -> TIndexPage& { return Store.AllocatePage(type, Format); },
        [&](int32_t number) { return &Page(number); }, [&] { Corrupt(); });
}

void TBTree::FixOverflow(TPath& path, size_t level) {
    size_t k = level;
    for (;;) {
        TIndexPage* page = path.Nodes[k];
        if (!page->Overflows()) {
            return;
        }
        const bool wasRoot = k == 0;
        if (wasRoot) {
            page->PageType = page->IsLeaf() ? ptLeaf : ptBranch;
        }
        const std::vector<TIndexPage*> pieces = SplitPieces(*page);
        if (wasRoot) {
            TIndexPage& root = Store.AllocatePage(ptRootBranch, Format);
            for (size_t j = 0; j < pieces.size(); ++j) {
                root.InsertEntry(j, pieces[j]->FirstKey(), pieces[j]->Number, TotalOf(*pieces[j]));
            }
            root.Dirty = true;
            Store.SetRootPage(Slot, root.Number);
            path.Nodes.insert(path.Nodes.begin(), &root);
            path.Index.insert(path.Index.begin(), 0);
            k = 0; // a root with more pieces than a branch holds splits in turn
            continue;
        }
        TIndexPage* parent = path.Nodes[k - 1];
        const size_t pi = path.Index[k - 1];
        parent->SetSubtreeCount(pi, TotalOf(*page));
        for (size_t j = 1; j < pieces.size(); ++j) {
            parent->InsertEntry(pi + j, pieces[j]->FirstKey(), pieces[j]->Number, TotalOf(*pieces[j]));
        }
        parent->Dirty = true;
        --k;
    }
}

// ---- delete --------------------------------------------------------------------------------------

void TBTree::Unlink(TIndexPage& page) {
    if (page.LeftNumber != 0) {
        TIndexPage& left = Page(page.LeftNumber);
        left.RightNumber = page.RightNumber;
        left.Dirty = true;
    }
    if (page.RightNumber != 0) {
        TIndexPage& right = Page(page.RightNumber);
        right.LeftNumber = page.LeftNumber;
        right.Dirty = true;
    }
}

void TBTree::Delete(const uint8_t* key) {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        Corrupt();
    }
    TPath& path = Path;
    Descend(key, path);
    TIndexPage* leaf = path.Nodes.back();
    const size_t pos = leaf->LowerBound(Layout, key);
    if (pos >= leaf->Count() || Layout.Compare(leaf->Key(pos), key) != 0) {
        Corrupt();
    }
    if (leaf->Count() == 1 || leaf->WouldOverflowAfterRemove(pos)) {
        // Pages go or split: all or nothing, as for an insert that splits.
        TIndexChange change(Store, path.Nodes);
        RemoveAt(path, pos);
        change.Keep();
        return;
    }
    RemoveAt(path, pos);
}

void TBTree::RemoveAt(TPath& path, size_t pos) {
    TIndexPage* leaf = path.Nodes.back();
    leaf->RemoveEntry(pos);
    leaf->Dirty = true;
    for (size_t k = 0; k < path.Index.size(); ++k) {
        path.Nodes[k]->AddToSubtreeCount(path.Index[k], -1);
        path.Nodes[k]->Dirty = true;
    }
    const size_t level = path.Nodes.size() - 1;
    if (leaf->Count() == 0) {
        DropEmptyPage(path, level);
        return;
    }
    if (pos == 0) {
        CarryFirstKeyUp(path, level);
    }
    if (leaf->Overflows()) {
        FixOverflow(path, level); // a packed leaf whose successor lost its prefix
    }
}

void TBTree::RemoveFromBranch(TPath& path, size_t level, size_t entry) {
    TIndexPage* branch = path.Nodes[level];
    branch->RemoveEntry(entry);
    branch->Dirty = true;
    if (branch->Count() == 0) {
        DropEmptyPage(path, level);
        return;
    }
    if (level == 0) {
        if (branch->Count() == 1) {
            CollapseRoot(branch);
        }
        return;
    }
    if (entry == 0) {
        CarryFirstKeyUp(path, level);
    }
    if (2 * branch->Count() < Format.MaxBranchEntries()) {
        Rebalance(path, level);
    }
}

void TBTree::DropEmptyPage(TPath& path, size_t level) {
    TIndexPage* page = path.Nodes[level];
    if (level == 0) {
        Store.ReleasePage(page->Number);
        Store.SetRootPage(Slot, 0);
        return;
    }
    Unlink(*page);
    Store.ReleasePage(page->Number);
    RemoveFromBranch(path, level - 1, path.Index[level - 1]);
}

void TBTree::Rebalance(TPath& path, size_t level) {
    TIndexPage* page = path.Nodes[level];
    TIndexPage* parent = path.Nodes[level - 1];
    const size_t pi = path.Index[level - 1];
    TIndexPage* left = nullptr;
    TIndexPage* right = nullptr;
    size_t li = 0;
    if (pi > 0) {
        left = &Page(parent->Ref(pi - 1));
        right = page;
        li = pi - 1;
    } else if (parent->Count() > 1) {
        left = page;
        right = &Page(parent->Ref(1));
        li = 0;
    } else {
        return; // no sibling under this parent
    }
    if (left == right || left->PageType != ptBranch || right->PageType != ptBranch || left->Count() == 0 ||
        right->Count() == 0) {
        Corrupt();
    }
    // The sibling must be a page of its own, not one on the way down (a damaged parent could say so).
    TIndexPage* sibling = page == left ? right : left;
    for (size_t k = 0; k < level; ++k) {
        if (path.Nodes[k] == sibling) {
            Corrupt();
        }
    }
    const size_t total = left->Count() + right->Count();
    if (total < Format.MaxBranchEntries()) {
        // The page joins its sibling and goes.
        if (page == right) {
            TIndexPage::MoveEntries(*page, 0, page->Count(), *left, left->Count());
            left->RightNumber = page->RightNumber;
            if (page->RightNumber != 0) {
                TIndexPage& after = Page(page->RightNumber);
                after.LeftNumber = left->Number;
                after.Dirty = true;
            }
            parent->SetSubtreeCount(li, TotalOf(*left));
            left->Dirty = true;
        } else {
            TIndexPage::MoveEntries(*page, 0, page->Count(), *right, 0);
            right->LeftNumber = page->LeftNumber;
            if (page->LeftNumber != 0) {
                TIndexPage& before = Page(page->LeftNumber);
                before.RightNumber = right->Number;
                before.Dirty = true;
            }
            parent->SetSubtreeCount(1, TotalOf(*right));
            parent->SetKey(1, right->FirstKey());
            right->Dirty = true;
        }
        parent->Dirty = true;
        Store.ReleasePage(page->Number);
        RemoveFromBranch(path, level - 1, pi);
        return;
    }
    // The two share their entries, the left one keeping the larger half.
    const size_t wantLeft = (total + 1) / 2;
    if (left->Count() > wantLeft) {
        TIndexPage::MoveEntries(*left, wantLeft, left->Count() - wantLeft, *right, 0);
    } else if (left->Count() < wantLeft) {
        TIndexPage::MoveEntries(*right, 0, wantLeft - left->Count(), *left, left->Count());
    }
    parent->SetSubtreeCount(li, TotalOf(*left));
    parent->SetSubtreeCount(li + 1, TotalOf(*right));
    parent->SetKey(li + 1, right->FirstKey());
    left->Dirty = true;
    right->Dirty = true;
    parent->Dirty = true;
}

void TBTree::CollapseRoot(TIndexPage* root) {
    for (size_t guard = 0; root->IsBranch() && root->Count() == 1; ++guard) {
        if (guard > MaxTreeDepth) {
            Corrupt();
        }
        const int32_t childNumber = root->Ref(0);
        TIndexPage& child = Page(childNumber);
        if (child.Number == root->Number || child.IsRoot() || child.Count() == 0) {
            Corrupt();
        }
        Store.ReleasePage(root->Number);
        child.PageType = child.IsLeaf() ? ptRootLeaf : ptRootBranch;
        child.LeftNumber = 0;
        child.RightNumber = 0;
        child.Dirty = true;
        Store.SetRootPage(Slot, childNumber);
        root = &child;
    }
}

// ---- lookups -------------------------------------------------------------------------------------

bool TBTree::Find(const uint8_t* key, int32_t* recordNumber) {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        return false;
    }
    TPath& path = Path;
    Descend(key, path);
    const TIndexPage* leaf = path.Nodes.back();
    const size_t pos = leaf->LowerBound(Layout, key);
    if (pos >= leaf->Count() || Layout.Compare(leaf->Key(pos), key) != 0) {
        return false;
    }
    if (recordNumber != nullptr) {
        *recordNumber = leaf->Ref(pos);
    }
    return true;
}

int64_t TBTree::Count() {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        return 0;
    }
    TIndexPage* page = &Root();
    if (page->IsLeaf()) {
        return static_cast<int64_t>(page->Count());
    }
    if (Format.Statistics) {
        return page->Total();
    }
    // No statistics: down the left edge, then along the leaves.
    for (size_t depth = 0; page->IsBranch(); ++depth) {
        if (depth >= MaxTreeDepth) {
            Corrupt();
        }
        page = &Page(page->Ref(0));
        if (page->IsRoot() || page->Count() == 0) {
            Corrupt();
        }
    }
    int64_t count = 0;
    const int64_t maxSteps = Store.PageCount();
    for (int64_t steps = 0;; ++steps) {
        if (steps > maxSteps || !page->IsLeaf()) {
            Corrupt();
        }
        count += static_cast<int64_t>(page->Count());
        const int32_t next = page->RightNumber;
        if (next == 0) {
            return count;
        }
        Store.TrimCache();
        page = &Page(next);
    }
}

// ---- checks --------------------------------------------------------------------------------------

bool TBTree::CheckTree(int64_t expectedCount, int64_t physicalRecords) {
    try {
        Store.TrimCache();
        const int32_t root = Store.RootPage(Slot);
        if (root == 0) {
            return expectedCount == 0;
        }
        TSparseBitmap seen; // memory follows the pages walked, whatever the header claims
        std::vector<int32_t> lastOnLevel;
        size_t leafDepth = std::numeric_limits<size_t>::max();
        int64_t total = 0;
        if (!CheckPage(root, nullptr, expectedCount, physicalRecords, 0, seen, lastOnLevel, leafDepth,
                       total)) {
            return false;
        }
        // The last page of every level ends its sibling chain.
        for (int32_t last : lastOnLevel) {
            if (Page(last).RightNumber != 0) {
                return false;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TBTree::CheckPage(int32_t number, const uint8_t* expectedFirst, int64_t expectedCount,
                       int64_t physicalRecords, size_t depth, TSparseBitmap& seen,
                       std::vector<int32_t>& lastOnLevel, size_t& leafDepth, int64_t& total) {
    if (depth > MaxTreeDepth || number < 1 || number > Store.PageCount() ||
        seen.TestAndSet(static_cast<uint32_t>(number))) {
        return false;
    }
    TIndexPage& page = Page(number);
    if (!page.ContentOk(Layout, depth == 0, expectedFirst)) {
        return false;
    }
    const size_t n = page.Count();
    // Sibling chain of this level, left to right.
    if (lastOnLevel.size() <= depth) {
        lastOnLevel.resize(depth + 1, 0);
    }
    const int32_t previous = lastOnLevel[depth];
    if (page.LeftNumber != previous) {
        return false;
    }
    if (previous != 0) {
        TIndexPage& before = Page(previous);
        if (before.RightNumber != number) {
            return false;
        }
    }
    lastOnLevel[depth] = number;
    const TIndexPage& self = page;
    if (self.IsLeaf()) {
        if (leafDepth == std::numeric_limits<size_t>::max()) {
            leafDepth = depth;
        } else if (leafDepth != depth) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (self.Ref(i) < 1 || self.Ref(i) > physicalRecords) {
                return false;
            }
        }
        total = static_cast<int64_t>(n);
        return !Format.Statistics || total == expectedCount;
    }
    // Copy the entries: the children's walk may trim the cache under this page.
    const size_t ks = Format.KeySize;
    std::vector<uint8_t> keys(self.FirstKey(), self.FirstKey() + n * ks);
    std::vector<int32_t> children(n);
    std::vector<int32_t> counts(n);
    for (size_t i = 0; i < n; ++i) {
        children[i] = self.Ref(i);
        counts[i] = self.SubtreeCount(i);
    }
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        Store.TrimCache();
        int64_t childTotal = 0;
        if (!CheckPage(children[i], keys.data() + i * ks, counts[i], physicalRecords, depth + 1, seen,
                       lastOnLevel, leafDepth, childTotal)) {
            return false;
        }
        sum += Format.Statistics ? counts[i] : childTotal;
    }
    total = sum;
    return !Format.Statistics || sum == expectedCount;
}

bool TBTree::CheckKeyPresence(const uint8_t* key, int32_t recordNumber) {
    try {
        Store.TrimCache();
        if (Store.RootPage(Slot) == 0) {
            return false;
        }
        TIndexPage* page = &Root();
        for (size_t depth = 0; depth <= MaxTreeDepth; ++depth) {
            if (page->IsLeaf()) {
                const size_t pos = page->LowerBound(Layout, key);
                return pos < page->Count() && Layout.Compare(page->Key(pos), key) == 0 &&
                       page->Ref(pos) == recordNumber;
            }
            const size_t i = ChildIndex(*page, key);
            TIndexPage* child = &Page(page->Ref(i));
            if (child->IsRoot() || child->Count() == 0 ||
                std::memcmp(child->FirstKey(), page->Key(i), Format.KeySize) != 0) {
                return false;
            }
            page = child;
        }
        return false;
    } catch (...) {
        return false;
    }
}

// ---- navigation ----------------------------------------------------------------------------------

bool TBTree::SetPosition(TIndexPage& leaf, size_t entry, TIndexPosition& pos) {
    pos.Page = leaf.Number;
    pos.Entry = entry;
    pos.Key.assign(leaf.Key(entry), leaf.Key(entry) + Format.KeySize);
    pos.RecordNumber = leaf.Ref(entry);
    return true;
}

bool TBTree::Leftmost(bool last, TIndexPosition& pos) {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        pos.Clear();
        return false;
    }
    TIndexPage* page = &Root();
    for (size_t depth = 0; page->IsBranch(); ++depth) {
        if (depth >= MaxTreeDepth) {
            Corrupt();
        }
        page = &Page(page->Ref(last ? page->Count() - 1 : 0));
        if (page->IsRoot() || page->Count() == 0) {
            Corrupt();
        }
    }
    return SetPosition(*page, last ? page->Count() - 1 : 0, pos);
}

bool TBTree::First(TIndexPosition& pos) {
    return Leftmost(false, pos);
}

bool TBTree::Last(TIndexPosition& pos) {
    return Leftmost(true, pos);
}

bool TBTree::StillAt(const TIndexPosition& pos, TIndexPage*& leaf) {
    if (pos.Page < 1 || pos.Page > Store.PageCount() || pos.Key.size() != Format.KeySize) {
        return false;
    }
    TIndexPage* page = nullptr;
    try {
        page = &Page(pos.Page);
    } catch (const EEngineError&) {
        return false; // the page was freed or reused: find the key again
    }
    if (!page->IsLeaf() || pos.Entry >= page->Count() || page->Ref(pos.Entry) != pos.RecordNumber ||
        std::memcmp(page->Key(pos.Entry), pos.Key.data(), Format.KeySize) != 0) {
        return false;
    }
    leaf = page;
    return true;
}

// The leaf of pos for a step from it. When pos no longer stands where it was taken (the tree has
// changed since), its key is sought again: forward the first entry with that key or after it,
// backward the last with it or before it. An entry beyond the key is already the step's result, as
// is finding none: then false, with found the step's result. True with leaf set when the step goes
// on from the key's own entry.
bool TBTree::LeafForStep(TIndexPosition& pos, bool forward, TIndexPage*& leaf, bool& found) {
    if (StillAt(pos, leaf)) {
        return true;
    }
    found = false;
    if (pos.Key.size() != Format.KeySize) {
        pos.Clear();
        return false;
    }
    const std::vector<uint8_t> key = pos.Key;
    if (!(forward ? Seek(key.data(), pos) : SeekLast(key.data(), pos))) {
        return false;
    }
    const int c = Layout.Compare(pos.Key.data(), key.data());
    if (forward ? c > 0 : c < 0) {
        found = true;
        return false;
    }
    if (!StillAt(pos, leaf)) {
        Corrupt();
    }
    return true;
}

bool TBTree::Next(TIndexPosition& pos) {
    Store.TrimCache();
    TIndexPage* leaf = nullptr;
    bool found = false;
    if (!LeafForStep(pos, true, leaf, found)) {
        return found;
    }
    if (pos.Entry + 1 < leaf->Count()) {
        return SetPosition(*leaf, pos.Entry + 1, pos);
    }
    if (leaf->RightNumber == 0) {
        pos.Clear();
        return false;
    }
    TIndexPage& right = Page(leaf->RightNumber);
    // Keys strictly increase along the leaves; anything else is a damaged link (and could loop).
    if (!right.IsLeaf() || right.IsRoot() || right.Count() == 0 ||
        Layout.Compare(right.FirstKey(), pos.Key.data()) <= 0) {
        Corrupt();
    }
    return SetPosition(right, 0, pos);
}

bool TBTree::Prior(TIndexPosition& pos) {
    Store.TrimCache();
    TIndexPage* leaf = nullptr;
    bool found = false;
    if (!LeafForStep(pos, false, leaf, found)) {
        return found;
    }
    if (pos.Entry > 0) {
        return SetPosition(*leaf, pos.Entry - 1, pos);
    }
    if (leaf->LeftNumber == 0) {
        pos.Clear();
        return false;
    }
    TIndexPage& left = Page(leaf->LeftNumber);
    if (!left.IsLeaf() || left.IsRoot() || left.Count() == 0 ||
        Layout.Compare(left.Key(left.Count() - 1), pos.Key.data()) >= 0) {
        Corrupt();
    }
    return SetPosition(left, left.Count() - 1, pos);
}

// The leaf a search for key ends in, and in entry the first entry there that is not below key; null
// (pos cleared) for an empty tree.
TIndexPage* TBTree::SearchLeaf(const uint8_t* key, size_t& entry, TIndexPosition& pos) {
    Store.TrimCache();
    if (Store.RootPage(Slot) == 0) {
        pos.Clear();
        return nullptr;
    }
    Descend(key, Path);
    TIndexPage* leaf = Path.Nodes.back();
    entry = leaf->LowerBound(Layout, key);
    return leaf;
}

bool TBTree::Seek(const uint8_t* key, TIndexPosition& pos) {
    size_t i = 0;
    TIndexPage* leaf = SearchLeaf(key, i, pos);
    if (leaf == nullptr) {
        return false;
    }
    if (i < leaf->Count()) {
        return SetPosition(*leaf, i, pos);
    }
    if (leaf->RightNumber == 0) {
        pos.Clear();
        return false;
    }
    TIndexPage& right = Page(leaf->RightNumber);
    if (!right.IsLeaf() || right.IsRoot() || right.Count() == 0) {
        Corrupt();
    }
    return SetPosition(right, 0, pos);
}

bool TBTree::SeekLast(const uint8_t* key, TIndexPosition& pos) {
    size_t i = 0;
    TIndexPage* leaf = SearchLeaf(key, i, pos);
    if (leaf == nullptr) {
        return false;
    }
    if (i < leaf->Count() && Layout.Compare(leaf->Key(i), key) == 0) {
        return SetPosition(*leaf, i, pos);
    }
    if (i > 0) {
        return SetPosition(*leaf, i - 1, pos);
    }
    if (leaf->LeftNumber == 0) {
        pos.Clear();
        return false;
    }
    TIndexPage& left = Page(leaf->LeftNumber);
    if (!left.IsLeaf() || left.IsRoot() || left.Count() == 0) {
        Corrupt();
    }
    return SetPosition(left, left.Count() - 1, pos);
}

// ---- dropping a tree -----------------------------------------------------------------------------

void TBTree::FreeAllPages() {
    Store.TrimCache();
    const int32_t root = Store.RootPage(Slot);
    Store.SetRootPage(Slot, 0);
    if (root == 0) {
        return;
    }
    const int32_t pages = Store.PageCount();
    TSparseBitmap seen;
    std::vector<std::pair<int32_t, size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [number, depth] = stack.back();
        stack.pop_back();
        if (number < 1 || number > pages || depth > MaxTreeDepth ||
            seen.TestAndSet(static_cast<uint32_t>(number))) {
            continue;
        }
        try {
            TIndexPage& page = Page(number);
            if ((depth == 0) != page.IsRoot()) {
                continue; // not a page of this tree: leave it alone
            }
            if (page.IsBranch()) {
                for (size_t i = 0; i < page.Count(); ++i) {
                    stack.emplace_back(page.Ref(i), depth + 1);
                }
            }
        } catch (const EEngineError&) {
            continue; // unreadable: what it points to cannot be known
        }
        Store.ReleasePage(number);
        Store.TrimCache();
    }
}

} // namespace crvnt

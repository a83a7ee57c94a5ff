#pragma once
// The B-tree of one index slot: descent, insert with splits, delete with the empty-leaf, branch
// rebalance and root collapse rules, exact find, key count, the tree and key presence checks verify
// uses, and ordered navigation for table cursors.
//
// Shape rules (the rebuild must produce exactly these trees):
// - The first key of an empty tree makes a root of type 3 (a root that is also a leaf).
// - Descent: on each branch page follow the child of the last entry whose key is <= the search key,
//   or the first child when the key is smaller than every key on the page. More than 64 levels, a
//   root without keys or a root that is neither type 0 nor 3 is corruption (8965).
// - Insert puts the key at its sorted place in the leaf and adds 1 to the subtree count of every
//   branch entry on the path. A page that then overflows splits: the last floor(n/2) entries move to a
//   new page linked in to its right, the old page keeps n - floor(n/2); the new page's first key goes
//   into the parent with the new page's total and the old page's parent entry gets its new total.
//   A root that splits is replaced by a new root of type 0 with the two halves. A branch entry's key
//   is always its child's first key, so a new smallest key is carried up the left edge.
// - Delete removes the exact key (missing is corruption). A leaf left empty is unlinked, freed and
//   removed from its parent the same way; an empty root leaf empties the tree. A non-root branch page
//   left with fewer than half its maximum entries joins its left sibling under the same parent (the
//   right one when it is the first child) when both together hold fewer than the maximum, else the two
//   share their entries, the left keeping ceil(total/2). A root branch left with one entry is freed
//   and its child becomes the root (type 0 or 3, sibling links cleared). Leaves are never merged.
// - A packed leaf can still overflow after a split or grow when an entry is removed (the successor's
//   prefix shrinks); such a page is split again by the same rule until every piece fits.

#include "engine/index/IndexPage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

class TSparseBitmap;

// Where the tree's pages come from. References returned stay valid until the owner trims its cache,
// which it does only between tree operations.
class TIndexPageStore {
public:
    virtual ~TIndexPageStore() = default;
    // A page of the tree, decoded in the given format; invalid numbers and pages that are not
    // consistent raise 8965.
    virtual TIndexPage& ReadPage(int32_t number, const TPageFormat& fmt) = 0;
    // A new empty page (head of the free chain, else the end of the file), marked dirty.
    virtual TIndexPage& AllocatePage(uint8_t type, const TPageFormat& fmt) = 0;
    // Returns a page to the free chain.
    virtual void ReleasePage(int32_t number) = 0;
    virtual int32_t RootPage(int slot) const = 0;
    virtual void SetRootPage(int slot, int32_t page) = 0;
    // Pages in the file (NextEndingPage - 1).
    virtual int32_t PageCount() const = 0;
    virtual const std::string& TableName() const = 0;
    // Lets the owner shrink its page cache; every page reference handed out before becomes invalid.
    // The tree calls it only where it holds none (long walks over many pages).
    virtual void TrimCache() = 0;
    // Starts an all-or-nothing change: the given pages (already in hand), every page handed out from
    // now on and the header are kept as they are, so that EndChange(false) can put them back.
    virtual void BeginChange(const std::vector<TIndexPage*>& pages) = 0;
    // Ends the change: keeps it, or restores what BeginChange kept and forgets pages made since.
    // Changes nest; only the outermost end keeps or restores.
    virtual void EndChange(bool keep) = 0;
};

// The split rule, shared by the tree and the bulk build: a page that overflows gives its last
// floor(n/2) entries to a new page linked in to its right, until every piece fits. newPage(type)
// makes a page; rightOf(number) is the page right of a piece (nullptr when the caller links it
// itself); fail() does not return (a page of one entry that does not fit, a new page that is the old
// one). Returns the pieces in key order, the page itself first; pages are made in the order the rule
// needs them, which is not always key order.
template <typename TNewPage, typename TRightOf, typename TFail>
std::vector<TIndexPage*> SplitByHalves(TIndexPage& page, TNewPage&& newPage, TRightOf&& rightOf,
                                       TFail&& fail) {
    std::vector<TIndexPage*> pieces{&page};
    for (size_t j = 0; j < pieces.size();) {
        TIndexPage* p = pieces[j];
        if (!p->Overflows()) {
            ++j;
            continue;
        }
        const size_t n = p->Count();
        if (n < 2) {
            fail(); // one entry that does not fit a page: the definition cannot be right
        }
        const size_t move = n / 2;
        const size_t keep = n - move;
        TIndexPage& r = newPage(p->IsLeaf() ? ptLeaf : ptBranch);
        if (&r == p) {
            fail();
        }
        TIndexPage::MoveEntries(*p, keep, move, r, 0);
        r.LeftNumber = p->Number;
        r.RightNumber = p->RightNumber;
        if (p->RightNumber != 0) {
            if (TIndexPage* after = rightOf(p->RightNumber); after != nullptr) {
                after->LeftNumber = r.Number;
                after->Dirty = true;
            }
        }
        p->RightNumber = r.Number;
        p->Dirty = true;
        r.Dirty = true;
        pieces.insert(pieces.begin() + static_cast<ptrdiff_t>(j) + 1, &r);
    }
    return pieces;
}

// Runs a structural change all-or-nothing: undone unless Keep() is reached.
class TIndexChange {
public:
    TIndexChange(TIndexPageStore& store, const std::vector<TIndexPage*>& pages) : Store(store) {
        Store.BeginChange(pages);
    }
    ~TIndexChange() {
        if (!Kept) {
            Store.EndChange(false);
        }
    }
    TIndexChange(const TIndexChange&) = delete;
    TIndexChange& operator=(const TIndexChange&) = delete;
    void Keep() {
        Store.EndChange(true);
        Kept = true;
    }

private:
    TIndexPageStore& Store;
    bool Kept = false;
};

// A position in the key order of one tree: a leaf page and an entry on it, with a copy of the key and
// record number there so that a position made stale by changes to the tree can be found again.
struct TIndexPosition {
    int32_t Page = 0;
    size_t Entry = 0;
    std::vector<uint8_t> Key;
    int32_t RecordNumber = 0;
    bool Valid() const { return Page != 0; }
    void Clear() {
        Page = 0;
        Entry = 0;
        Key.clear();
        RecordNumber = 0;
    }
};

// The tree of one slot. Every public operation starts by letting the store trim its cache and holds
// page references only while it runs.
class TBTree {
public:
    // slot: the index slot whose root the store keeps; indexName: the name errors report.
    TBTree(TIndexPageStore& store, int slot, const TKeyLayout& layout, const TPageFormat& format,
           std::string indexName);

    // Inserts a key with its record number; 9729 when the key is there already.
    void Insert(const uint8_t* key, int32_t recordNumber);
    // Deletes the exact key; 8965 when it is not there.
    void Delete(const uint8_t* key);
    // Finds the exact key; false when absent.
    bool Find(const uint8_t* key, int32_t* recordNumber = nullptr);
    // Number of keys (from the root's statistics when kept, else by walking the leaves).
    int64_t Count();

    // The tree check: every page exists and has keys, first keys match their parent entries, record
    // numbers are 1..physicalRecords, subtree counts add up to expectedCount (with statistics); also
    // page types by level, key order, sibling links and that no page is reached twice. Never throws.
    bool CheckTree(int64_t expectedCount, int64_t physicalRecords);
    // The key presence check: descending with the key, each child's first key equals its parent
    // entry's key, and the leaf holds the key with this record number. Never throws.
    bool CheckKeyPresence(const uint8_t* key, int32_t recordNumber);

    // Navigation in key order. Each returns false (and clears pos) when there is no such entry.
    bool First(TIndexPosition& pos);
    bool Last(TIndexPosition& pos);
    bool Next(TIndexPosition& pos);
    bool Prior(TIndexPosition& pos);
    // First entry whose key is >= key.
    bool Seek(const uint8_t* key, TIndexPosition& pos);
    // Last entry whose key is <= key.
    bool SeekLast(const uint8_t* key, TIndexPosition& pos);

    // Returns every page of the tree to the free chain and empties the root. A damaged tree is freed as
    // far as it can be walked; what cannot be reached stays allocated.
    void FreeAllPages();

private:
    struct TPath {
        std::vector<TIndexPage*> Nodes; // root first, the leaf last
        std::vector<size_t> Index;      // Index[k]: entry of Nodes[k] followed to Nodes[k + 1]
    };

    [[noreturn]] void Corrupt() const;
    TIndexPage& Page(int32_t number);
    TIndexPage& Root();
    // Descends to the leaf where key belongs.
    void Descend(const uint8_t* key, TPath& path);
    size_t ChildIndex(const TIndexPage& branch, const uint8_t* key) const;
    void CarryFirstKeyUp(TPath& path, size_t level);
    void InsertAt(TPath& path, size_t pos, const uint8_t* key, int32_t recordNumber);
    void RemoveAt(TPath& path, size_t pos);
    void FixOverflow(TPath& path, size_t level);
    std::vector<TIndexPage*> SplitPieces(TIndexPage& page);
    void RemoveFromBranch(TPath& path, size_t level, size_t entry);
    // A page of the path left without entries: an empty root empties the tree, any other page is
    // unlinked from its level, freed and removed from its parent.
    void DropEmptyPage(TPath& path, size_t level);
    void Rebalance(TPath& path, size_t level);
    void CollapseRoot(TIndexPage* root);
    void Unlink(TIndexPage& page);
    int32_t TotalOf(const TIndexPage& page) const;
    bool Leftmost(bool last, TIndexPosition& pos);
    bool SetPosition(TIndexPage& leaf, size_t entry, TIndexPosition& pos);
    bool StillAt(const TIndexPosition& pos, TIndexPage*& leaf);
    TIndexPage* SearchLeaf(const uint8_t* key, size_t& entry, TIndexPosition& pos);
    bool LeafForStep(TIndexPosition& pos, bool forward, TIndexPage*& leaf, bool& found);
    bool CheckPage(int32_t number, const uint8_t* expectedFirst, int64_t expectedCount,
                   int64_t physicalRecords, size_t depth, TSparseBitmap& seen,
                   std::vector<int32_t>& lastOnLevel, size_t& leafDepth, int64_t& total);

    TPath Path; // the descent of the running operation, kept to reuse its storage
    TIndexPageStore& Store;
    int Slot;
    const TKeyLayout& Layout;
    TPageFormat Format;
    std::string IndexName;
};

} // namespace crvnt

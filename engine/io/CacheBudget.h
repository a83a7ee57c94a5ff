#pragma once
// The one memory budget of the engine's caches in this process. Every open file's buffer cache takes
// its buffers from it, and the index files' decoded pages are charged to it, so the memory of the
// caches stays within one limit however many tables are open and however large they are.
//
// A file that needs a buffer asks the budget (Take): a spare buffer of its size, a new one while the
// limit allows, or one reclaimed from the least recently served other cache (written back first when
// dirty). When none can be had the file reuses its own least recently used buffer; only a file that
// holds no buffer at all while every other cache is busy on another thread goes over the limit, by
// that one buffer. Buffers are handed out as they are, never zeroed: the reads fill them.
//
// Buffers come back when a file drops its cache (close, invalidate, truncate, new cache limits); a
// few are kept as spares for the next file, the rest are freed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace crvnt {

// The bytes of one cache buffer (not initialised when new).
struct TCacheBytes {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;

    explicit operator bool() const { return Data != nullptr; }
    uint8_t* get() const { return Data.get(); }
};

class TCacheBudget;

// A cache the budget may take a buffer back from.
class TBudgetClient {
public:
    // Gives up the least recently used buffer, written back first when dirty; empty bytes when none
    // can be given now (no buffer, busy on another thread, or its write-back failed).
    virtual TCacheBytes ReleaseOldest() = 0;

protected:
    ~TBudgetClient() = default;
};

class TCacheBudget {
public:
    static constexpr uint64_t DefaultLimit = uint64_t{64} << 20;
    // Below this a budget cannot serve the three files of one table: smaller settings are raised to it.
    static constexpr uint64_t MinimumLimit = uint64_t{1} << 20;

    // The budget of this process.
    static TCacheBudget& Process();

    explicit TCacheBudget(uint64_t limit = DefaultLimit);
    TCacheBudget(const TCacheBudget&) = delete;
    TCacheBudget& operator=(const TCacheBudget&) = delete;

    // A new limit applies to the buffers taken from then on (caches above it give way as they are
    // asked for buffers).
    void SetLimit(uint64_t bytes);
    uint64_t Limit() const;
    // Bytes held: buffers in caches, spares, and the charges of decoded pages.
    uint64_t Held() const;
    // The most bytes held at one time since the last ResetPeak (tests and benchmarks).
    uint64_t Peak() const;
    void ResetPeak();

    void Register(TBudgetClient* client);
    void Unregister(TBudgetClient* client);

    // A buffer of size bytes for asker: a spare, a new one within the limit, or one taken back from
    // another cache. Empty when none of these can be had (the asker reuses one of its own).
    TCacheBytes Take(size_t size, TBudgetClient* asker);
    // A spare or a new buffer within the limit only, never one taken back (read-ahead: a guess must
    // not push out buffers in use). Empty when there is no room.
    TCacheBytes TakeIfFree(size_t size);
    // A buffer of size bytes whatever the limit (a cache that has none of its own to reuse).
    TCacheBytes TakeAnyway(size_t size);
    // A buffer back: kept as a spare while spares are few, else freed.
    void Give(TCacheBytes bytes);

    // Charges of memory that is not made of buffers (decoded index pages): delta bytes more (or fewer,
    // negative). Charged bytes count against the limit, so buffers give way to them.
    void Charge(int64_t delta);
    // Bytes charged (all charges together).
    uint64_t Charged() const;

private:
    TCacheBytes TakeLocked(size_t size, TBudgetClient* asker, bool reclaim);
    TCacheBytes Allocate(size_t size);
    void Free(TCacheBytes& bytes);
    bool FreeSpare();
    uint64_t SpareLimit() const { return LimitBytes / 8; }

    mutable std::mutex Mutex;
    uint64_t LimitBytes;
    uint64_t HeldBytes = 0;
    uint64_t SpareBytes = 0;
    uint64_t ChargedBytes = 0;
    uint64_t PeakBytes = 0;
    std::vector<TCacheBytes> Spares;
    std::vector<TBudgetClient*> Clients;
    size_t NextVictim = 0;
};

// Keeps a charge against a budget and takes it back when destroyed.
class TBudgetCharge {
public:
    explicit TBudgetCharge(TCacheBudget& budget = TCacheBudget::Process()) : Budget(&budget) {}
    ~TBudgetCharge() { Set(0); }
    TBudgetCharge(const TBudgetCharge&) = delete;
    TBudgetCharge& operator=(const TBudgetCharge&) = delete;

    // The charge becomes bytes.
    void Set(uint64_t bytes) {
        Budget->Charge(static_cast<int64_t>(bytes) - static_cast<int64_t>(Bytes));
        Bytes = bytes;
    }
    uint64_t Value() const { return Bytes; }

private:
    TCacheBudget* Budget;
    uint64_t Bytes = 0;
};

} // namespace crvnt

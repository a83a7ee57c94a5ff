#include "engine/io/CacheBudget.h"

#include <algorithm>

namespace crvnt {

TCacheBudget& TCacheBudget::Process() {
    static TCacheBudget budget;
    return budget;
}

TCacheBudget::TCacheBudget(uint64_t limit) : LimitBytes(std::max(limit, MinimumLimit)) {}

void TCacheBudget::SetLimit(uint64_t bytes) {
    std::lock_guard lock(Mutex);
    LimitBytes = std::max(bytes, MinimumLimit);
    while (SpareBytes > SpareLimit() && FreeSpare()) {
    }
}

uint64_t TCacheBudget::Limit() const {
    std::lock_guard lock(Mutex);
    return LimitBytes;
}

uint64_t TCacheBudget::Held() const {
    std::lock_guard lock(Mutex);
    return HeldBytes + ChargedBytes;
}

uint64_t TCacheBudget::Peak() const {
    std::lock_guard lock(Mutex);
    return PeakBytes;
}

void TCacheBudget::ResetPeak() {
    std::lock_guard lock(Mutex);
    PeakBytes = HeldBytes + ChargedBytes;
}

uint64_t TCacheBudget::Charged() const {
    std::lock_guard lock(Mutex);
    return ChargedBytes;
}

void TCacheBudget::Register(TBudgetClient* client) {
    std::lock_guard lock(Mutex);
    if (std::find(Clients.begin(), Clients.end(), client) == Clients.end()) {
        Clients.push_back(client);
    }
}

void TCacheBudget::Unregister(TBudgetClient* client) {
    std::lock_guard lock(Mutex);
    Clients.erase(std::remove(Clients.begin(), Clients.end(), client), Clients.end());
}

TCacheBytes TCacheBudget::Allocate(size_t size) {
    TCacheBytes bytes;
    bytes.Data.reset(new uint8_t[size]); // not value-initialised: the reads fill it
    bytes.Size = size;
    HeldBytes += size;
    PeakBytes = std::max(PeakBytes, HeldBytes + ChargedBytes);
    return bytes;
}

void TCacheBudget::Free(TCacheBytes& bytes) {
    HeldBytes -= bytes.Size;
    bytes.Data.reset();
    bytes.Size = 0;
}

// Frees the oldest spare; false when there is none.
bool TCacheBudget::FreeSpare() {
    if (Spares.empty()) {
        return false;
    }
    SpareBytes -= Spares.front().Size;
    Free(Spares.front());
    Spares.erase(Spares.begin());
    return true;
}

TCacheBytes TCacheBudget::Take(size_t size, TBudgetClient* asker) {
    std::lock_guard lock(Mutex);
    return TakeLocked(size, asker, true);
}

TCacheBytes TCacheBudget::TakeIfFree(size_t size) {
    std::lock_guard lock(Mutex);
    return TakeLocked(size, nullptr, false);
}

// The steps: (1) a spare of the size; (2) a new buffer when it fits the limit, spares of other sizes
// freed to make room; (3) buffers taken back from the other caches in turn, each reused when it has
// the size and freed otherwise, until a new one fits. Nothing when all of that fails.
TCacheBytes TCacheBudget::TakeLocked(size_t size, TBudgetClient* asker, bool reclaim) {
    for (auto it = Spares.rbegin(); it != Spares.rend(); ++it) {
        if (it->Size == size) {
            TCacheBytes bytes = std::move(*it);
            Spares.erase(std::next(it).base());
            SpareBytes -= size;
            return bytes;
        }
    }
    auto fits = [&] { return HeldBytes + ChargedBytes + size <= LimitBytes; };
    while (!fits() && FreeSpare()) {
    }
    if (fits()) {
        return Allocate(size);
    }
    if (!reclaim) {
        return {};
    }
    // Each other cache is asked at most once per call; one that gives nothing is passed over.
    for (size_t tries = 0; tries < Clients.size() && !fits(); ++tries) {
        TBudgetClient* victim = Clients[NextVictim++ % Clients.size()];
        if (victim == asker) {
            continue;
        }
        for (TCacheBytes bytes = victim->ReleaseOldest(); bytes; bytes = victim->ReleaseOldest()) {
            if (bytes.Size == size) {
                return bytes;
            }
            Free(bytes);
            if (fits()) {
                return Allocate(size);
            }
        }
    }
    return {};
}

TCacheBytes TCacheBudget::TakeAnyway(size_t size) {
    std::lock_guard lock(Mutex);
    if (TCacheBytes bytes = TakeLocked(size, nullptr, true)) {
        return bytes;
    }
    return Allocate(size);
}

void TCacheBudget::Give(TCacheBytes bytes) {
    if (!bytes) {
        return;
    }
    std::lock_guard lock(Mutex);
    if (SpareBytes + bytes.Size <= SpareLimit() && HeldBytes + ChargedBytes <= LimitBytes) {
        SpareBytes += bytes.Size;
        Spares.push_back(std::move(bytes));
        return;
    }
    Free(bytes);
}

void TCacheBudget::Charge(int64_t delta) {
    std::lock_guard lock(Mutex);
    ChargedBytes = static_cast<uint64_t>(static_cast<int64_t>(ChargedBytes) + delta);
    PeakBytes = std::max(PeakBytes, HeldBytes + ChargedBytes);
}

} // namespace crvnt

#pragma once
// A sparse bitmap of 32-bit numbers: the record IDs and BLOB block numbers verify has seen. The
// number space is cut into pages of 65536 bits (8 KiB); a page exists only once one of its bits has
// been set, so memory follows the numbers in use, not the largest number.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace crvnt {

class TSparseBitmap {
public:
    // Whether n is set.
    bool Test(uint32_t n) const {
        const auto it = Pages.find(n >> PageShift);
        return it != Pages.end() && (it->second->Words[WordOf(n)] & BitOf(n)) != 0;
    }
    // Sets n; returns whether it was set before.
    bool TestAndSet(uint32_t n) {
        auto& page = Pages[n >> PageShift];
        if (!page) {
            page = std::make_unique<TPage>();
        }
        uint64_t& word = page->Words[WordOf(n)];
        const bool was = (word & BitOf(n)) != 0;
        if (!was) {
            word |= BitOf(n);
            ++SetCount;
        }
        return was;
    }
    void Set(uint32_t n) { TestAndSet(n); }
    void Reset(uint32_t n) {
        const auto it = Pages.find(n >> PageShift);
        if (it != Pages.end() && (it->second->Words[WordOf(n)] & BitOf(n)) != 0) {
            it->second->Words[WordOf(n)] &= ~BitOf(n);
            --SetCount;
        }
    }
    void Clear() {
        Pages.clear();
        SetCount = 0;
    }
    // Numbers set.
    uint64_t Count() const { return SetCount; }
    // Pages allocated (for memory accounting).
    size_t PageCount() const { return Pages.size(); }

private:
    static constexpr unsigned PageShift = 16;
    static constexpr uint32_t PageBits = uint32_t{1} << PageShift;
    struct TPage {
        std::array<uint64_t, PageBits / 64> Words{};
    };
    static size_t WordOf(uint32_t n) { return (n & (PageBits - 1)) >> 6; }
    static uint64_t BitOf(uint32_t n) { return uint64_t{1} << (n & 63); }

    std::unordered_map<uint32_t, std::unique_ptr<TPage>> Pages;
    uint64_t SetCount = 0;
};

} // namespace crvnt

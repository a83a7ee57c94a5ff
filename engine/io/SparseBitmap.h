#pragma once
// A sparse bitmap of 32-bit numbers: the record IDs and BLOB block numbers verify has seen. The
// number space is cut into pages of 65536 bits (8 KiB); a page exists only once one of its bits has
// been set, so memory follows the numbers in use, not the largest number. The first few numbers are
// kept in a short list instead, so that the many small sets (the blocks of one BLOB chain) cost no
// page at all.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace crvnt {

class TSparseBitmap {
public:
    // Whether n is set.
    bool Test(uint32_t n) const {
        if (Pages.empty()) {
            for (uint32_t i = 0; i < FewCount; ++i) {
                if (Few[i] == n) {
                    return true;
                }
            }
            return false;
        }
        const auto it = Pages.find(n >> PageShift);
        return it != Pages.end() && (it->second->Words[WordOf(n)] & BitOf(n)) != 0;
    }
    // Sets n; returns whether it was set before.
    bool TestAndSet(uint32_t n) {
        if (Pages.empty()) {
            // A few numbers (the blocks of one BLOB chain, say) are kept in a list, so that a small
            // set costs no page.
            if (Test(n)) {
                return true;
            }
            if (FewCount < Few.size()) {
                Few[FewCount++] = n;
                ++SetCount;
                return false;
            }
            for (uint32_t i = 0; i < FewCount; ++i) {
                SetInPage(Few[i]);
            }
            FewCount = 0;
        }
        if (SetInPage(n)) {
            return true;
        }
        ++SetCount;
        return false;
    }
    void Set(uint32_t n) { TestAndSet(n); }
    void Reset(uint32_t n) {
        if (Pages.empty()) {
            for (uint32_t i = 0; i < FewCount; ++i) {
                if (Few[i] == n) {
                    Few[i] = Few[--FewCount];
                    --SetCount;
                    return;
                }
            }
            return;
        }
        const auto it = Pages.find(n >> PageShift);
        if (it != Pages.end() && (it->second->Words[WordOf(n)] & BitOf(n)) != 0) {
            it->second->Words[WordOf(n)] &= ~BitOf(n);
            --SetCount;
        }
    }
    void Clear() {
        Pages.clear();
        FewCount = 0;
        SetCount = 0;
    }
    // Numbers set.
    uint64_t Count() const { return SetCount; }
    // Pages the numbers set lie in (for memory accounting: a page is allocated for each of them once
    // the set outgrows its short list).
    size_t PageCount() const {
        if (!Pages.empty()) {
            return Pages.size();
        }
        size_t distinct = 0;
        for (uint32_t i = 0; i < FewCount; ++i) {
            bool seen = false;
            for (uint32_t j = 0; j < i && !seen; ++j) {
                seen = (Few[j] >> PageShift) == (Few[i] >> PageShift);
            }
            distinct += seen ? 0 : 1;
        }
        return distinct;
    }

private:
    static constexpr unsigned PageShift = 16;
    static constexpr uint32_t PageBits = uint32_t{1} << PageShift;
    struct TPage {
        std::array<uint64_t, PageBits / 64> Words{};
    };
    static size_t WordOf(uint32_t n) { return (n & (PageBits - 1)) >> 6; }
    static uint64_t BitOf(uint32_t n) { return uint64_t{1} << (n & 63); }
    // Sets n in its page; returns whether it was set before.
    bool SetInPage(uint32_t n) {
        auto& page = Pages[n >> PageShift];
        if (!page) {
            page = std::make_unique<TPage>();
        }
        uint64_t& word = page->Words[WordOf(n)];
        const bool was = (word & BitOf(n)) != 0;
        word |= BitOf(n);
        return was;
    }

    std::unordered_map<uint32_t, std::unique_ptr<TPage>> Pages;
    std::array<uint32_t, 8> Few{};
    uint32_t FewCount = 0;
    uint64_t SetCount = 0;
};

} // namespace crvnt

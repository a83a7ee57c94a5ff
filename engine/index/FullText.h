#pragma once
// Full-text indexing: the parameters (stop words, word-separating characters, word characters), the
// word splitter, and the chain of type-4 pages that stores the parameters in the index file.
//
// Parameter chain: starts at entry 31 of DataRootPages (0 = the default parameters apply) and is
// linked by RightNumber; each page's data area is IndexPageSize - 13 bytes. In sequence:
//
//   int32              stop-word count
//   per stop word      int32 length n (at most one data area), then n bytes
//   int32 32           then the 32-byte set of word-separating characters
//   int32 32           then the 32-byte set of word characters
//
// Each set has one bit per character code: bit c mod 8 of byte c div 8. Before every int32 and every
// run of bytes the writer checks that it fits in the rest of the current page; when it does not,
// writing goes on at offset 0 of the next page of the chain (a new type-4 page when the chain ends),
// so a length and its bytes may lie on different pages. The reader follows the same rule. A first page
// that is not of type 4, a negative count, or anything else that does not fit the rule is corruption.

#include "engine/index/BTree.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crvnt {

struct TTextIndexParams {
    std::vector<std::string> StopWords;
    std::array<uint8_t, 32> Separators{};
    std::array<uint8_t, 32> WordChars{};

    // 22 stop words; separators 1..32, 42..47, 58..62, 92, 96; word characters the ASCII letters,
    // digits, underscore and bytes 128..254.
    static TTextIndexParams Defaults();

    bool IsSeparator(uint8_t c) const { return (Separators[c >> 3] >> (c & 7)) & 1; }
    bool IsWordChar(uint8_t c) const { return (WordChars[c >> 3] >> (c & 7)) & 1; }
    static void SetBit(std::array<uint8_t, 32>& set, uint8_t c) {
        set[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
    }
    // Whether a word is a stop word (compared without regard to case).
    bool IsStopWord(const std::string& word) const;

    bool operator==(const TTextIndexParams&) const = default;
};

// The application's token hook: answers whether a word is indexed. A hook that throws accepts.
using TTextTokenHook = std::function<bool(const std::string& word)>;

// The distinct words of a text in the order of their upper-cased form, upper-cased, stop words left
// out. Words end at separators and keep at most 61 word characters; other bytes are skipped.
std::vector<std::string> SplitTextWords(const std::string& text, const TTextIndexParams& params,
                                        const TTextTokenHook& hook = {});

// The full-text keys (68 bytes each, in key order) of one field's text.
std::vector<std::vector<uint8_t>> TextKeysOf(uint16_t fieldNum, const std::string& text, int32_t recordID,
                                             const TTextIndexParams& params, const TTextTokenHook& hook = {});

// Reads the parameter chain starting at firstPage (0: the defaults); 8965 when it is damaged.
TTextIndexParams ReadTextParamChain(TIndexPageStore& store, int32_t firstPage, uint32_t pageSize);

// Writes the parameters, reusing the pages of the chain at firstPage (0: none) and freeing those left
// over; returns the chain's first page.
int32_t WriteTextParamChain(TIndexPageStore& store, int32_t firstPage, const TTextIndexParams& params,
                            uint32_t pageSize);

} // namespace crvnt

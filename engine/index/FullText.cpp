#include "engine/index/FullText.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"

#include <algorithm>
#include <cstring>

namespace crvnt {

TTextIndexParams TTextIndexParams::Defaults() {
    TTextIndexParams p;
    p.StopWords = {"A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
                   "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    auto range = [&](int from, int to) {
        for (int c = from; c <= to; ++c) {
            SetBit(p.Separators, static_cast<uint8_t>(c));
        }
    };
    range(1, 32);
    range(42, 47);
    range(58, 62);
    range(92, 92);
    range(96, 96);
    for (int c = 33; c <= 255; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '_' || (c >= 128 && c <= 254)) {
            SetBit(p.WordChars, static_cast<uint8_t>(c));
        }
    }
    return p;
}

bool TTextIndexParams::IsStopWord(const std::string& word) const {
    const std::string upper = UpperEngineText(word);
    return std::any_of(StopWords.begin(), StopWords.end(),
                       [&](const std::string& s) { return UpperEngineText(s) == upper; });
}

std::vector<std::string> SplitTextWords(const std::string& text, const TTextIndexParams& params,
                                        const TTextTokenHook& hook) {
    std::vector<std::string> words; // upper-cased, so each word is kept once whatever its case
    std::string current;
    auto finish = [&] {
        if (current.empty()) {
            return;
        }
        bool accepted = true;
        if (hook) {
            try {
                accepted = hook(current);
            } catch (...) {
                accepted = true; // a failing hook does not lose the word
            }
        }
        if (accepted) {
            words.push_back(UpperEngineText(current));
        }
        current.clear();
    };
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (params.IsSeparator(c)) {
            finish();
        } else if (params.IsWordChar(c) && current.size() < MaxTextWordLength) {
            current.push_back(ch);
        }
    }
    finish();
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    // Stop words are few and short: compared in place, the length first, rather than gathered into a
    // set for every text.
    const auto isStop = [&](const std::string& w) {
        return std::any_of(params.StopWords.begin(), params.StopWords.end(), [&](const std::string& s) {
            return s.size() == w.size() && UpperEngineText(s) == w;
        });
    };
    words.erase(std::remove_if(words.begin(), words.end(), isStop), words.end());
    return words;
}

std::vector<std::vector<uint8_t>> TextKeysOf(uint16_t fieldNum, const std::string& text, int32_t recordID,
                                             const TTextIndexParams& params, const TTextTokenHook& hook) {
    std::vector<std::vector<uint8_t>> keys;
    for (const auto& word : SplitTextWords(text, params, hook)) {
        std::vector<uint8_t> key(TextKeySize);
        BuildTextKey(fieldNum, word, recordID, key.data());
        keys.push_back(std::move(key));
    }
    return keys;
}

// ---- the parameter chain -------------------------------------------------------------------------

namespace {

class TChainReader {
public:
    TChainReader(TIndexPageStore& store, int32_t first, uint32_t pageSize)
        : Store(store), Format(TPageFormat::Raw(pageSize)) {
        Enter(first);
    }

    int32_t ReadInt() {
        uint8_t b[4];
        ReadBytes(b, 4);
        return GetLE<int32_t>(b);
    }

    void ReadBytes(uint8_t* out, size_t n) {
        Need(n);
        std::memcpy(out, Page->Raw.data() + Offset, n);
        Offset += n;
    }

    void Need(size_t n) {
        if (n > Format.DataArea()) {
            Corrupt();
        }
        if (Offset + n > Format.DataArea()) {
            Enter(Page->RightNumber);
        }
    }

private:
    [[noreturn]] void Corrupt() const {
        throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Store.TableName());
    }

    void Enter(int32_t number) {
        if (number < 1 || number > Store.PageCount() || ++Steps > static_cast<size_t>(Store.PageCount())) {
            Corrupt();
        }
        Page = &Store.ReadPage(number, Format);
        if (Page->PageType != ptTextParams) {
            Corrupt();
        }
        Offset = 0;
    }

    TIndexPageStore& Store;
    TPageFormat Format;
    TIndexPage* Page = nullptr;
    size_t Offset = 0;
    size_t Steps = 0;
};

class TChainWriter {
public:
    TChainWriter(TIndexPageStore& store, std::vector<int32_t> reuse, uint32_t pageSize)
        : Store(store), Format(TPageFormat::Raw(pageSize)), Reuse(std::move(reuse)) {
        Advance();
        First = Page->Number;
    }

    void WriteInt(int32_t v) {
        uint8_t b[4];
        PutLE<int32_t>(b, v);
        WriteBytes(b, 4);
    }

    void WriteBytes(const uint8_t* data, size_t n) {
        if (Offset + n > Format.DataArea()) {
            Advance();
        }
        std::memcpy(Page->Raw.data() + Offset, data, n);
        Offset += n;
        Page->Dirty = true;
    }

    // Ends the chain and frees the pages of the old chain not used.
    int32_t Finish() {
        Page->RightNumber = 0;
        Page->Dirty = true;
        for (size_t i = Used; i < Reuse.size(); ++i) {
            Store.ReleasePage(Reuse[i]);
        }
        return First;
    }

private:
    void Advance() {
        TIndexPage* next = nullptr;
        if (Used < Reuse.size()) {
            next = &Store.ReadPage(Reuse[Used++], Format);
            const int32_t number = next->Number;
            next->Reset(number, ptTextParams, Format);
        } else {
            next = &Store.AllocatePage(ptTextParams, Format);
        }
        next->Dirty = true;
        if (Page != nullptr) {
            Page->RightNumber = next->Number;
            next->LeftNumber = Page->Number;
        }
        Page = next;
        Offset = 0;
    }

    TIndexPageStore& Store;
    TPageFormat Format;
    std::vector<int32_t> Reuse;
    size_t Used = 0;
    TIndexPage* Page = nullptr;
    size_t Offset = 0;
    int32_t First = 0;
};

} // namespace

TTextIndexParams ReadTextParamChain(TIndexPageStore& store, int32_t firstPage, uint32_t pageSize) {
    if (firstPage == 0) {
        return TTextIndexParams::Defaults();
    }
    TChainReader reader(store, firstPage, pageSize);
    TTextIndexParams params;
    const int32_t count = reader.ReadInt();
    if (count < 0) {
        throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, store.TableName());
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = reader.ReadInt();
        // At most one page's data area: checked before anything is allocated for it.
        if (n < 0 || static_cast<size_t>(n) > TPageFormat::Raw(pageSize).DataArea()) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, store.TableName());
        }
        std::string word(static_cast<size_t>(n), '\0');
        reader.ReadBytes(reinterpret_cast<uint8_t*>(word.data()), word.size());
        params.StopWords.push_back(std::move(word));
    }
    for (auto* set : {&params.Separators, &params.WordChars}) {
        if (reader.ReadInt() != 32) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, store.TableName());
        }
        reader.ReadBytes(set->data(), set->size());
    }
    return params;
}

int32_t WriteTextParamChain(TIndexPageStore& store, int32_t firstPage, const TTextIndexParams& params,
                            uint32_t pageSize) {
    // The pages of the old chain, as far as it is intact, are written over.
    std::vector<int32_t> reuse;
    const TPageFormat raw = TPageFormat::Raw(pageSize);
    for (int32_t n = firstPage;
         n >= 1 && n <= store.PageCount() && reuse.size() < size_t(store.PageCount());) {
        if (std::find(reuse.begin(), reuse.end(), n) != reuse.end()) {
            break;
        }
        TIndexPage* page = nullptr;
        try {
            page = &store.ReadPage(n, raw);
        } catch (const EEngineError&) {
            break;
        }
        if (page->PageType != ptTextParams) {
            break;
        }
        reuse.push_back(n);
        n = page->RightNumber;
    }
    TChainWriter writer(store, std::move(reuse), pageSize);
    const size_t area = raw.DataArea();
    writer.WriteInt(static_cast<int32_t>(params.StopWords.size()));
    for (const auto& word : params.StopWords) {
        const size_t n = std::min(word.size(), area);
        writer.WriteInt(static_cast<int32_t>(n));
        writer.WriteBytes(reinterpret_cast<const uint8_t*>(word.data()), n);
    }
    for (const auto* set : {&params.Separators, &params.WordChars}) {
        writer.WriteInt(32);
        writer.WriteBytes(set->data(), set->size());
    }
    return writer.Finish();
}

} // namespace crvnt

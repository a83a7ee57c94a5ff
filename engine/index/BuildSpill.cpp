// Scratch storage of the bulk index build (see BuildSpill.h).
#include "engine/index/BuildSpill.h"

#include "engine/io/EngineCrypto.h"
#include "engine/io/EngineError.h"

namespace crvnt {

TPageSpill::TPageSpill(const std::string& folder, const std::string& displayName, uint32_t pageSize,
                       const TEngineCipher* cipher)
    : File(folder, displayName), PageSize(pageSize), Cipher(cipher) {}

void TPageSpill::Write(const TIndexPage& page, uint8_t* buffer) {
    page.Encode(buffer);
    if (Cipher != nullptr) {
        Cipher->Encrypt(buffer, PageSize);
    }
    File.Write(uint64_t(page.Number - 1) * PageSize, buffer, PageSize);
}

void TPageSpill::ReadBytes(int32_t number, uint8_t* buffer) const {
    File.Read(uint64_t(number - 1) * PageSize, buffer, PageSize);
    if (Cipher != nullptr) {
        Cipher->Decrypt(buffer, PageSize);
    }
}

bool TPageSpill::Read(int32_t number, const TPageFormat& fmt, TIndexPage& page, uint8_t* buffer) const {
    ReadBytes(number, buffer);
    return page.Decode(number, buffer, fmt);
}

TPageRuns::TPageRuns(const std::string& folder, const std::string& displayName, uint32_t pageSize,
                     const TEngineCipher* cipher)
    : File(folder, displayName), PageSize(pageSize), Cipher(cipher) {}

uint64_t TPageRuns::Append(uint8_t* bytes, size_t count) {
    if (Cipher != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            Cipher->Encrypt(bytes + i * PageSize, PageSize);
        }
    }
    const uint64_t at = End;
    File.Write(at, bytes, count * PageSize);
    End += count * PageSize;
    return at;
}

void TPageRuns::ReadBytes(uint64_t offset, uint8_t* buffer) const {
    File.Read(offset, buffer, PageSize);
    if (Cipher != nullptr) {
        Cipher->Decrypt(buffer, PageSize);
    }
}

TKeyRuns::TKeyRuns(TTempFile& file, size_t entrySize, int32_t runs)
    : File(file), EntrySize(entrySize), PerBlock(BlockSize / entrySize), Tails(static_cast<size_t>(runs)),
      Blocks(static_cast<size_t>(runs)), Counts(static_cast<size_t>(runs), 0) {}

void TKeyRuns::Append(int32_t run, const uint8_t* entry) {
    const auto r = static_cast<size_t>(run);
    std::vector<uint8_t>& tail = Tails[r];
    if (tail.empty()) {
        tail.reserve(PerBlock * EntrySize);
    }
    tail.insert(tail.end(), entry, entry + EntrySize);
    ++Counts[r];
    if (tail.size() == PerBlock * EntrySize) {
        WriteBlock(r);
    }
}

void TKeyRuns::WriteBlock(size_t r) {
    std::vector<uint8_t>& tail = Tails[r];
    tail.resize(BlockSize, 0);
    const uint32_t block = NextBlock++;
    File.Write(uint64_t{block} * BlockSize, tail.data(), BlockSize);
    Blocks[r].push_back(block);
    tail.clear();
}

void TKeyRuns::Seal(int32_t run) {
    const auto r = static_cast<size_t>(run);
    if (!Tails[r].empty()) {
        WriteBlock(r);
    }
    std::vector<uint8_t>().swap(Tails[r]);
}

void TKeyRuns::Release(int32_t run) {
    const auto r = static_cast<size_t>(run);
    std::vector<uint8_t>().swap(Tails[r]);
    std::vector<uint32_t>().swap(Blocks[r]);
}

TKeyRuns::TReader::TReader(const TKeyRuns& runs, int32_t run)
    : Runs(runs), Run(static_cast<size_t>(run)), Left(runs.Counts[static_cast<size_t>(run)]) {}

const uint8_t* TKeyRuns::TReader::Next() {
    if (Left <= 0) {
        return nullptr;
    }
    if (At == InBuffer) {
        const std::vector<uint32_t>& blocks = Runs.Blocks[Run];
        if (Block < blocks.size()) {
            Buffer.resize(BlockSize);
            Runs.File.Read(uint64_t{blocks[Block++]} * BlockSize, Buffer.data(), BlockSize);
            InBuffer = Runs.PerBlock;
        } else {
            Buffer = Runs.Tails[Run]; // the entries not in a block yet
            InBuffer = Buffer.size() / Runs.EntrySize;
        }
        At = 0;
        if (InBuffer == 0) {
            Left = 0;
            return nullptr;
        }
    }
    --Left;
    return Buffer.data() + At++ * Runs.EntrySize;
}

} // namespace crvnt

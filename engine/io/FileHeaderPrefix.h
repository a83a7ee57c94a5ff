#pragma once
// The start that the headers of a table's data, index and BLOB files share (each file's whole header
// is laid out in DataFile.h, IndexFile.h and BlobFile.h):
//
//   Offset  Width  Field          Meaning
//   0       int32  UpdateStamp    incremented on every header write
//   4       4      -              reserved, zero
//   8       byte   VersionNum     format version
//   9       16     FileSignature  MD5 of the engine signature text
//   25      int32  NextFree...    head of the chain of free records, pages or blocks, 0 = empty
//   29      int32  NextEnding...  the number the next record, page or block at the end of the file takes

#include "engine/io/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crvnt {

inline constexpr size_t HeaderNextFreeOffset = 25;
inline constexpr size_t HeaderNextEndingOffset = 29;

inline void DecodeHeaderPrefix(const uint8_t* p, int32_t& updateStamp, uint8_t& versionNum,
                               std::array<uint8_t, 16>& fileSignature, int32_t& nextFree,
                               int32_t& nextEnding) {
    updateStamp = GetLE<int32_t>(p + 0);
    versionNum = p[8];
    std::memcpy(fileSignature.data(), p + 9, fileSignature.size());
    nextFree = GetLE<int32_t>(p + HeaderNextFreeOffset);
    nextEnding = GetLE<int32_t>(p + HeaderNextEndingOffset);
}

// Writes the prefix into a header buffer whose reserved bytes the caller has zeroed.
inline void EncodeHeaderPrefix(uint8_t* p, int32_t updateStamp, uint8_t versionNum,
                               const std::array<uint8_t, 16>& fileSignature, int32_t nextFree,
                               int32_t nextEnding) {
    PutLE<int32_t>(p + 0, updateStamp);
    p[8] = versionNum;
    std::memcpy(p + 9, fileSignature.data(), fileSignature.size());
    PutLE<int32_t>(p + HeaderNextFreeOffset, nextFree);
    PutLE<int32_t>(p + HeaderNextEndingOffset, nextEnding);
}

} // namespace crvnt

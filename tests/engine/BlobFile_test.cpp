#include "engine/record/BlobFile.h"

#include "EngineErrorCode.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/io/SparseBitmap.h"
#include "platform/TestFolder.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>
#include <zlib.h>

using namespace crvnt;
using crvnt::test::CodeOf;
using crvnt::test::PatchFile;
using crvnt::test::ReadFile;
using crvnt::test::TTestFolder;

namespace {

constexpr int32_t BlockSize = 64; // 46 data bytes per block

std::vector<uint8_t> Bytes(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

class BlobFileTest : public ::testing::Test {
protected:
    TTestFolder Folder;
    TEngineSettings Settings;
    std::string Path = Folder / "Items.blb";
    TEngineBlobFile Blobs{Settings};

    void SetUp() override { Blobs.CreateFile(Path, "Items", BlockSize, nullptr); }

    std::vector<TBlobBlock> Chain(int32_t first) {
        std::vector<TBlobBlock> chain;
        for (int32_t n = first; n != 0 && chain.size() < 100;) {
            chain.emplace_back();
            Blobs.GetBlock(n, chain.back());
            n = chain.back().Header.NextNumber;
        }
        return chain;
    }

    uint16_t OpenCode(int32_t blockSize = BlockSize, const TEngineCipher* cipher = nullptr) {
        return CodeOf([&] {
            TEngineBlobFile b(Settings);
            b.OpenFile(Path, "Items", blockSize, cipher);
        });
    }
};

} // namespace

TEST_F(BlobFileTest, CreatedHeaderReadsBackAndWrongFilesFail) {
    EXPECT_EQ(Blobs.Header().VersionNum, 6);
    EXPECT_EQ(Blobs.Header().NextEndingBlock, 1);
    EXPECT_EQ(Blobs.Header().NextFreeBlock, 0);
    EXPECT_EQ(Blobs.Header().FileSignature, MD5Of(std::string(DefaultEngineSignature)));
    EXPECT_EQ(Blobs.BlockDataSize(), 46u);
    Blobs.CloseFile();
    EXPECT_EQ(ReadFile(Path).size(), 512u);
    EXPECT_EQ(OpenCode(), 0);
    EXPECT_EQ(OpenCode(60), ERR_BLOB_LIMITS);
    EXPECT_EQ(OpenCode(16), ERR_BLOB_LIMITS);
    const std::string good = ReadFile(Path);
    struct Case {
        const char* What;
        uint64_t Offset;
        uint8_t Byte;
        uint16_t Code;
    } cases[] = {{"version 5", 8, 5, ERR_WRONG_VERSION},
                 {"version 0", 8, 0, ERR_WRONG_VERSION},
                 {"version 9", 8, 9, ERR_NOT_VALID},
                 {"signature", 20, 0xFF, ERR_NOT_VALID}};
    for (const auto& c : cases) {
        Folder.Write("Items.blb", good);
        PatchFile(Path, c.Offset, &c.Byte, 1);
        EXPECT_EQ(OpenCode(), c.Code) << c.What;
    }
    Folder.Write("Items.blb", good.substr(0, 300));
    EXPECT_EQ(OpenCode(), ERR_NOT_VALID);
    std::remove(Path.c_str());
    EXPECT_EQ(OpenCode(), ERR_FILE_NOT_FOUND);
    TEngineBlobFile other(Settings);
    EXPECT_EQ(CodeOf([&] { other.CreateFile(Path, "Items", 100, nullptr); }), ERR_BLOB_LIMITS);
    Folder.Write("Items.blb", good);
    EXPECT_EQ(CodeOf([&] { other.CreateFile(Path, "Items", BlockSize, nullptr); }), ERR_TABLE_EXISTS);
}

TEST_F(BlobFileTest, ValuesRoundTripInChainsOfFullBlocks) {
    struct Case {
        size_t Size;
        size_t Blocks;
    } cases[] = {{1, 1}, {46, 1}, {47, 2}, {92, 2}, {1000, 22}};
    for (const auto& c : cases) {
        const auto data = Bytes(c.Size, static_cast<uint32_t>(c.Size));
        const TBlobReference ref =
            Blobs.WriteBlob({}, 500 + static_cast<int32_t>(c.Size), data.data(), data.size(), 0);
        EXPECT_EQ(Blobs.ReadBlob(ref, 0), data) << c.Size;
        const auto chain = Chain(ref.FirstBlock);
        ASSERT_EQ(chain.size(), c.Blocks) << c.Size;
        EXPECT_EQ(chain[0].Header.Signature, ref.Signature);
        EXPECT_EQ(chain[0].Header.TotalLength, static_cast<int32_t>(c.Size));
        EXPECT_EQ(chain[0].Header.PrevNumber, 0);
        for (size_t i = 0; i < chain.size(); ++i) {
            const size_t expected = std::min<size_t>(46, c.Size - i * 46);
            EXPECT_EQ(chain[i].Header.Length, expected) << c.Size << " block " << i;
            if (i > 0) {
                EXPECT_EQ(chain[i].Header.PrevNumber, chain[i - 1].Number);
                EXPECT_EQ(chain[i].Header.Signature, 0);
                EXPECT_EQ(chain[i].Header.TotalLength, 0);
            }
        }
        EXPECT_EQ(chain.back().Header.NextNumber, 0) << "a value of exactly one block has no next block";
    }
    // Everything survives a close and reopen; the header counts the blocks.
    Blobs.CloseFile();
    Blobs.OpenFile(Path, "Items", BlockSize, nullptr);
    EXPECT_EQ(Blobs.Header().NextEndingBlock, 1 + 1 + 1 + 2 + 2 + 22);
    EXPECT_EQ(Blobs.PhysicalBlockCount(), 28);
}

TEST_F(BlobFileTest, CompressedValuesStoreTheZlibStream) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "Supply and fix 100mm blockwork, ";
    }
    const TBlobReference ref = Blobs.WriteBlob({}, 1, text.data(), text.size(), 6);
    TBlobBlock first;
    Blobs.GetBlock(ref.FirstBlock, first);
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> expected(size);
    ASSERT_EQ(compress2(expected.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 6),
              Z_OK);
    EXPECT_EQ(first.Header.TotalLength, static_cast<int32_t>(size))
        << "the stream length, not the text length";
    EXPECT_LT(size, text.size());
    EXPECT_EQ(first.Data[0], 0x78) << "a zlib stream header";
    const auto back = Blobs.ReadBlob(ref, 6);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    // Read as uncompressed, the stored stream comes back as is.
    EXPECT_EQ(Blobs.ReadBlob(ref, 0).size(), size);
    // An empty value is never compressed.
    const TBlobReference empty = Blobs.WriteBlob(ref, 2, nullptr, 0, 6);
    EXPECT_TRUE(Blobs.ReadBlob(empty, 6).empty());
}

TEST_F(BlobFileTest, ChainsAreReusedAndEmptyingKeepsThem) {
    const auto big = Bytes(130); // three blocks
    TBlobReference ref = Blobs.WriteBlob({}, 10, big.data(), big.size(), 0);
    const auto chain = Chain(ref.FirstBlock);
    ASSERT_EQ(chain.size(), 3u);

    // Emptying keeps the first block with TotalLength 0 and a new signature; the others stay linked.
    ref = Blobs.EmptyBlob(ref, 11);
    EXPECT_EQ(ref.FirstBlock, chain[0].Number);
    EXPECT_EQ(ref.Signature, 11);
    TBlobBlock first;
    Blobs.GetBlock(ref.FirstBlock, first);
    EXPECT_EQ(first.Header.TotalLength, 0);
    EXPECT_EQ(first.Header.Length, 0);
    EXPECT_EQ(first.Header.Signature, 11);
    EXPECT_EQ(first.Header.NextNumber, chain[1].Number);
    EXPECT_EQ(Chain(ref.FirstBlock).size(), 3u);
    EXPECT_TRUE(Blobs.ReadBlob(ref, 0).empty());

    // A shorter and then a longer value reuse the chain and extend it only at its end.
    const auto small = Bytes(50, 2);
    ref = Blobs.WriteBlob(ref, 12, small.data(), small.size(), 0);
    EXPECT_EQ(Blobs.PhysicalBlockCount(), 3);
    EXPECT_EQ(Blobs.ReadBlob(ref, 0), small);
    const auto larger = Bytes(200, 3); // five blocks
    ref = Blobs.WriteBlob(ref, 13, larger.data(), larger.size(), 0);
    EXPECT_EQ(Blobs.PhysicalBlockCount(), 5);
    const auto grown = Chain(ref.FirstBlock);
    ASSERT_EQ(grown.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(grown[i].Number, chain[i].Number);
    }
    EXPECT_EQ(Blobs.ReadBlob(ref, 0), larger);

    // An empty value with no chain allocates nothing.
    EXPECT_EQ(Blobs.WriteBlob({}, 14, nullptr, 0, 0), (TBlobReference{0, 14}));
    EXPECT_EQ(Blobs.PhysicalBlockCount(), 5);
}

TEST_F(BlobFileTest, AllocationHonoursTheFreeChain) {
    TBlobBlock a, b, c;
    EXPECT_EQ(Blobs.AllocateBlock(a), 1);
    EXPECT_EQ(Blobs.AllocateBlock(b), 2);
    EXPECT_EQ(Blobs.AllocateBlock(c), 3);
    // Blocks 3 -> 1 are free (as optimize or a foreign writer may leave them).
    c.Header.NextNumber = 1;
    Blobs.PutBlock(c);
    a.Header.NextNumber = 0;
    a.Header.Length = 9;
    Blobs.PutBlock(a);
    Blobs.MutableHeader().NextFreeBlock = 3;
    TBlobBlock n;
    EXPECT_EQ(Blobs.AllocateBlock(n), 3);
    EXPECT_EQ(Blobs.Header().NextFreeBlock, 1);
    EXPECT_EQ(n.Header.NextNumber, 0) << "a new block's header is zeroed";
    EXPECT_EQ(Blobs.AllocateBlock(n), 1);
    EXPECT_EQ(n.Header.Length, 0);
    EXPECT_EQ(Blobs.AllocateBlock(n), 4);
    // A free-chain head outside the file is refused rather than followed.
    Blobs.MutableHeader().NextFreeBlock = 40;
    EXPECT_EQ(CodeOf([&] { Blobs.AllocateBlock(n); }), ERR_BLOB_BUFFERS_CORRUPT);
    Blobs.MutableHeader().NextFreeBlock = 0;
    Settings.MaxTableFileSize = 512 + 4 * BlockSize;
    EXPECT_EQ(CodeOf([&] { Blobs.AllocateBlock(n); }), ERR_TABLE_FULL);
}

TEST_F(BlobFileTest, BlockDataAccessIsBounded) {
    TBlobBlock block;
    Blobs.AllocateBlock(block);
    const auto data = Bytes(46);
    Blobs.PutBlockData(block, 0, data.data(), 20);
    Blobs.PutBlockData(block, 20, data.data() + 20, 26);
    EXPECT_EQ(block.Header.Length, 46);
    uint8_t out[46];
    EXPECT_EQ(Blobs.GetBlockData(block, 10, out, 36), 36u);
    EXPECT_EQ(std::memcmp(out, data.data() + 10, 36), 0);
    Blobs.TruncateBlockData(block, 5);
    EXPECT_EQ(block.Header.Length, 5);
    EXPECT_EQ(block.Data[5], 0);
    EXPECT_EQ(Blobs.GetBlockData(block, 0, out, 46), 5u);
    EXPECT_EQ(CodeOf([&] { Blobs.PutBlockData(block, 40, data.data(), 7); }), ERR_INVALID_BLOB_LENGTH);
    EXPECT_EQ(CodeOf([&] { Blobs.PutBlockData(block, 0, data.data(), 47); }), ERR_INVALID_BLOB_LENGTH);
    EXPECT_EQ(CodeOf([&] { Blobs.GetBlockData(block, 47, out, 0); }), ERR_INVALID_BLOB_LENGTH);
    EXPECT_EQ(CodeOf([&] { Blobs.TruncateBlockData(block, 47); }), ERR_INVALID_BLOB_LENGTH);
}

TEST_F(BlobFileTest, BrokenChainsAndHandlesFailWithTheirCodes) {
    const auto data = Bytes(140);
    const TBlobReference ref = Blobs.WriteBlob({}, 7, data.data(), data.size(), 0);
    const auto chain = Chain(ref.FirstBlock);
    ASSERT_EQ(chain.size(), 4u);
    TBlobBlock b;
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob({-3, 7}, 0); }), ERR_INVALID_BLOB_HANDLE);
    EXPECT_EQ(CodeOf([&] { Blobs.WriteBlob({-3, 7}, 7, "x", 1, 0); }), ERR_INVALID_BLOB_HANDLE);
    EXPECT_EQ(CodeOf([&] { Blobs.GetBlock(-1, b); }), ERR_INVALID_BLOB_HANDLE);
    EXPECT_EQ(CodeOf([&] { Blobs.GetBlock(0, b); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { Blobs.GetBlock(5, b); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob({5, 7}, 0); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] {
                  Blobs.ReadBlob({ref.FirstBlock, 8}, 0);
              }),
              ERR_BLOB_BUFFERS_CORRUPT)
        << "a first block of some other BLOB";

    auto relink = [&](size_t index, int32_t next) {
        TBlobBlock blk = chain[index];
        blk.Header.NextNumber = next;
        Blobs.PutBlock(blk);
    };
    relink(2, chain[1].Number); // a cycle
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob(ref, 0); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { Blobs.WriteBlob(ref, 7, data.data(), data.size(), 0); }),
              ERR_BLOB_BUFFERS_CORRUPT);
    relink(2, 99); // out of the file
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob(ref, 0); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(CodeOf([&] { Blobs.WriteBlob(ref, 7, data.data(), data.size(), 0); }),
              ERR_BLOB_BUFFERS_CORRUPT);
    relink(2, 0); // ends early
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob(ref, 0); }), ERR_BLOB_BUFFERS_CORRUPT);
    // A total beyond what the file can hold is refused before any buffer is made.
    TBlobBlock first = chain[0];
    first.Header.TotalLength = INT32_MAX;
    Blobs.PutBlock(first);
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob(ref, 0); }), ERR_BLOB_BUFFERS_CORRUPT);

    // A damaged zlib stream.
    const TBlobReference z = Blobs.WriteBlob({}, 9, data.data(), data.size(), 9);
    TBlobBlock zb;
    Blobs.GetBlock(z.FirstBlock, zb);
    zb.Data[3] ^= 0xFF;
    zb.Data[4] ^= 0xFF;
    Blobs.PutBlock(zb);
    EXPECT_EQ(CodeOf([&] { Blobs.ReadBlob(z, 9); }), ERR_UNCOMPRESS);
    EXPECT_EQ(CodeOf([] { TEngineBlobFile::Decompress("\x78\x9c", 2); }), ERR_UNCOMPRESS);
    EXPECT_EQ(CodeOf([] { TEngineBlobFile::Compress("abc", 3, 0); }), ERR_COMPRESS);
}

TEST_F(BlobFileTest, FieldBlobsKeepReferenceAndNullFlagInStep) {
    TEngineFieldDefinition memo;
    memo.FieldName = "Notes";
    memo.DataType = dtBlob;
    memo.SubType = stMemo;
    memo.Compression = 3;
    std::vector<TEngineFieldDefinition> fields{memo};
    std::vector<uint8_t> rec(LayoutFields(fields), 0);
    const auto& f = fields[0];
    const std::string text(300, 'z');
    Blobs.WriteFieldBlob(f, rec.data(), 21, text.data(), text.size());
    EXPECT_FALSE(IsFieldNull(f, rec.data()));
    const TBlobReference ref = GetFieldBlobRef(f, rec.data());
    EXPECT_EQ(ref.Signature, 21);
    EXPECT_GT(ref.FirstBlock, 0);
    const auto back = Blobs.ReadFieldBlob(f, rec.data());
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    Blobs.EmptyFieldBlob(f, rec.data(), 22);
    EXPECT_TRUE(IsFieldNull(f, rec.data()));
    EXPECT_EQ(GetFieldBlobRef(f, rec.data()), (TBlobReference{ref.FirstBlock, 22}))
        << "the chain stays with the slot";
    EXPECT_TRUE(Blobs.ReadFieldBlob(f, rec.data()).empty());
}

TEST_F(BlobFileTest, EncryptedFilesHideHeaderAndBlocks) {
    Blobs.CloseFile();
    std::remove(Path.c_str());
    TEngineCipher cipher(std::string("pw"));
    const std::string secret = "Confidential tender rates: 42.50 per m2";
    TBlobReference ref;
    {
        TEngineBlobFile b(Settings);
        b.CreateFile(Path, "Items", BlockSize, &cipher);
        ref = b.WriteBlob({}, 3, secret.data(), secret.size(), 0);
    }
    const std::string bytes = ReadFile(Path);
    EXPECT_EQ(bytes.find("Confidential"), std::string::npos);
    EXPECT_NE(static_cast<uint8_t>(bytes[8]), 6) << "the BLOB header is encrypted too";
    const uint16_t code = OpenCode();
    EXPECT_TRUE(code == ERR_NOT_VALID || code == ERR_WRONG_VERSION)
        << "without the key the header is garbage";
    TEngineBlobFile b(Settings);
    b.OpenFile(Path, "Items", BlockSize, &cipher);
    EXPECT_EQ(b.Header().NextEndingBlock, 2);
    const auto back = b.ReadBlob(ref, 0);
    EXPECT_EQ(std::string(back.begin(), back.end()), secret);
}

TEST_F(BlobFileTest, DamagedBlocksNeverCrashAReader) {
    std::vector<TBlobReference> refs;
    for (uint32_t i = 0; i < 6; ++i) {
        const auto data = Bytes(20 + i * 60, i);
        refs.push_back(
            Blobs.WriteBlob({}, static_cast<int32_t>(i + 1), data.data(), data.size(), i % 2 ? 5 : 0));
    }
    Blobs.CloseFile();
    const std::string good = ReadFile(Path);
    std::mt19937 rng(99);
    for (int round = 0; round < 80; ++round) {
        std::string bytes = good;
        for (int i = 0; i < 6; ++i) {
            bytes[512 + rng() % (bytes.size() - 512)] = static_cast<char>(rng());
        }
        Folder.Write("Items.blb", bytes);
        TEngineBlobFile b(Settings);
        b.OpenFile(Path, "Items", BlockSize, nullptr, true);
        for (size_t i = 0; i < refs.size(); ++i) {
            try {
                b.ReadBlob(refs[i], i % 2 ? 5 : 0);
            } catch (const EEngineError&) {
                // refusing damaged input is fine
            }
        }
    }
}

TEST(SparseBitmap, KeepsOnlyThePagesInUse) {
    TSparseBitmap bits;
    EXPECT_FALSE(bits.TestAndSet(5));
    EXPECT_TRUE(bits.TestAndSet(5));
    EXPECT_FALSE(bits.Test(6));
    EXPECT_FALSE(bits.TestAndSet(0xFFFFFFFFu));
    EXPECT_FALSE(bits.TestAndSet(2147483647u));
    EXPECT_TRUE(bits.Test(0xFFFFFFFFu));
    EXPECT_EQ(bits.Count(), 3u);
    EXPECT_EQ(bits.PageCount(), 3u) << "pages only where bits are set";
    for (uint32_t n = 65536; n < 65536 * 2; ++n) {
        bits.Set(n);
    }
    EXPECT_EQ(bits.PageCount(), 4u);
    EXPECT_EQ(bits.Count(), 3u + 65536u);
    bits.Reset(5);
    bits.Reset(5);
    EXPECT_FALSE(bits.Test(5));
    EXPECT_EQ(bits.Count(), 2u + 65536u);
    bits.Clear();
    EXPECT_EQ(bits.Count(), 0u);
    EXPECT_FALSE(bits.Test(65536));
}

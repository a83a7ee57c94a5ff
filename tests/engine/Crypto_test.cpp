#include "engine/io/EngineCrypto.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace crvnt;

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TMD5Digest KeyOfRepeated(const uint8_t (&eight)[8]) {
    // Blowfish cycles its key bytes, so a 16-byte key of two equal halves acts as the 8-byte key.
    TMD5Digest key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = eight[i % 8];
    }
    return key;
}

} // namespace

TEST(Crypto, MD5KnownAnswers) {
    struct Case {
        const char* Text;
        const char* Digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        const TMD5Digest d = MD5Of(std::string(c.Text));
        EXPECT_EQ(Hex(d.data(), d.size()), c.Digest) << c.Text;
    }
}

TEST(Crypto, BlowfishKnownAnswersAsTheFirstBlockOfCBC) {
    struct Case {
        uint8_t Key[8];
        uint8_t Plain[8];
        const char* Cipher;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, "4EF997456198DD78"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "51866FD5B85ECB8A"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
         "61F9C3802281B096"},
    };
    for (const auto& c : cases) {
        TEngineCipher cipher(KeyOfRepeated(c.Key));
        uint8_t block[8];
        std::memcpy(block, c.Plain, 8);
        cipher.Encrypt(block, 8); // zero IV: the first CBC block is the plain ECB block
        EXPECT_EQ(Hex(block, 8), c.Cipher);
        cipher.Decrypt(block, 8);
        EXPECT_EQ(std::memcmp(block, c.Plain, 8), 0);
    }
}

TEST(Crypto, CBCChainsBlocksResetsTheIVPerBufferAndLeavesTheTailClear) {
    TEngineCipher cipher(TMD5Digest{});
    uint8_t buf[20] = {};
    buf[16] = 'a';
    buf[19] = 'z';
    cipher.Encrypt(buf, sizeof buf);
    EXPECT_EQ(Hex(buf, 8), "4EF997456198DD78");
    // Second block = E(C1 xor P2) = E(C1) with P2 zero.
    uint8_t second[8];
    std::memcpy(second, buf, 8);
    cipher.Encrypt(second, 8);
    EXPECT_EQ(std::memcmp(buf + 8, second, 8), 0);
    EXPECT_EQ(buf[16], 'a');
    EXPECT_EQ(buf[19], 'z');
    // Every buffer starts from the zero IV: equal buffers encrypt equally.
    uint8_t again[20] = {};
    again[16] = 'a';
    again[19] = 'z';
    cipher.Encrypt(again, sizeof again);
    EXPECT_EQ(std::memcmp(buf, again, sizeof buf), 0);
    cipher.Decrypt(buf, sizeof buf);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[15], 0);
    uint8_t tiny[7] = {1, 2, 3, 4, 5, 6, 7};
    cipher.Encrypt(tiny, sizeof tiny);
    EXPECT_EQ(tiny[6], 7);
}

TEST(Crypto, PasswordDigestIdentifiesThePassword) {
    TEngineCipher right(std::string("Estimator"));
    const TMD5Digest stored = right.MakeDigest();
    EXPECT_TRUE(right.MatchesDigest(stored.data()));
    EXPECT_FALSE(TEngineCipher(std::string("estimator")).MatchesDigest(stored.data()));
    EXPECT_FALSE(TEngineCipher(std::string("")).MatchesDigest(stored.data()));
    // The stored digest is MD5(password) enciphered, never the plain digest.
    EXPECT_NE(stored, MD5Of(std::string("Estimator")));
}

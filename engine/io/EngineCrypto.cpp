#include "engine/io/EngineCrypto.h"

#include <cstring>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

namespace crvnt {

TMD5Digest MD5Of(const void* data, size_t count) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, count, static_cast<const uint8_t*>(data));
    TMD5Digest d{};
    md5_digest(&ctx, d.size(), d.data());
    return d;
}

struct TEngineCipher::TImpl {
    blowfish_ctx Ctx;
};

namespace {

// Blowfish in CBC mode with a zero IV over the whole 8-byte blocks of the buffer, in place; a last
// partial block stays as it is. mode is cbc_encrypt or cbc_decrypt, block the matching Blowfish
// function.
void CbcWholeBlocks(decltype(&cbc_encrypt) mode, const blowfish_ctx& ctx, nettle_cipher_func* block,
                    uint8_t* buffer, size_t count) {
    const size_t whole = count & ~static_cast<size_t>(7);
    if (whole == 0) {
        return;
    }
    uint8_t iv[BLOWFISH_BLOCK_SIZE] = {};
    mode(&ctx, block, BLOWFISH_BLOCK_SIZE, iv, whole, buffer, buffer);
}

} // namespace

TEngineCipher::TEngineCipher(const std::string& password) : TEngineCipher(MD5Of(password)) {}

TEngineCipher::TEngineCipher(const TMD5Digest& key) : Impl(std::make_unique<TImpl>()), Key(key) {
    blowfish_set_key(&Impl->Ctx, Key.size(), Key.data());
}

TEngineCipher::~TEngineCipher() = default;

void TEngineCipher::Encrypt(uint8_t* buffer, size_t count) const {
    CbcWholeBlocks(&cbc_encrypt, Impl->Ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), buffer,
                   count);
}

void TEngineCipher::Decrypt(uint8_t* buffer, size_t count) const {
    CbcWholeBlocks(&cbc_decrypt, Impl->Ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt), buffer,
                   count);
}

TMD5Digest TEngineCipher::MakeDigest() const {
    TMD5Digest d = Key; // MD5(password) is the key itself
    Encrypt(d.data(), d.size());
    return d;
}

bool TEngineCipher::MatchesDigest(const uint8_t* storedDigest) const {
    TMD5Digest d{};
    std::memcpy(d.data(), storedDigest, d.size());
    Decrypt(d.data(), d.size());
    return d == Key;
}

} // namespace crvnt

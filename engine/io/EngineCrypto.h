#pragma once
// MD5 (record checksums, file signatures, password keys) and Blowfish in CBC mode with an all-zero
// IV reset at the start of every buffer (the unit of encryption is one whole record, page, block or
// header). Only whole 8-byte blocks are enciphered; a shorter tail stays in clear.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace crvnt {

using TMD5Digest = std::array<uint8_t, 16>;

TMD5Digest MD5Of(const void* data, size_t count);
inline TMD5Digest MD5Of(const std::string& s) {
    return MD5Of(s.data(), s.size());
}

// Blowfish keyed with the 16-byte MD5 digest of the table password.
class TEngineCipher {
public:
    explicit TEngineCipher(const std::string& password);
    explicit TEngineCipher(const TMD5Digest& key);
    ~TEngineCipher();
    TEngineCipher(const TEngineCipher&) = delete;
    TEngineCipher& operator=(const TEngineCipher&) = delete;

    void Encrypt(uint8_t* buffer, size_t count) const;
    void Decrypt(uint8_t* buffer, size_t count) const;

    // The header's Digest for this key: MD5(password) encrypted under the key.
    TMD5Digest MakeDigest() const;
    // Whether a stored Digest was made with this key.
    bool MatchesDigest(const uint8_t* storedDigest) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    TMD5Digest Key{};
};

} // namespace crvnt

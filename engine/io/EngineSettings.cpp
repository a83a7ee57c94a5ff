#include "engine/io/EngineSettings.h"

#include <cstring>

namespace crvnt {

bool TEngineSettings::AcceptsSignature(const uint8_t* signature) const {
    const TMD5Digest configured = SignatureDigest();
    if (std::memcmp(signature, configured.data(), configured.size()) == 0) {
        return true;
    }
    const TMD5Digest standard = DefaultSignatureDigest();
    return std::memcmp(signature, standard.data(), standard.size()) == 0;
}

} // namespace crvnt

#include "engine/io/EngineSettings.h"

#include "engine/io/CacheBudget.h"
#include "engine/io/EngineError.h"
#include "engine/io/WorkerPool.h"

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

uint16_t TEngineSettings::VersionFault(uint8_t versionNum, const uint8_t* signature) const {
    if (versionNum < EngineFormatVersion) {
        return ERR_WRONG_VERSION;
    }
    if (versionNum > EngineFormatVersion || !AcceptsSignature(signature)) {
        return ERR_NOT_VALID;
    }
    return 0;
}

void TEngineSettings::ApplyProcessWide() const {
    TCacheBudget::Process().SetLimit(CacheMemoryBudget);
    TWorkerPool::Process().SetThreadCount(WorkerCount);
}

} // namespace crvnt

#pragma once
// The engine error code a call raises: what most engine tests compare against the codes of
// EngineError.h.

#include "engine/io/EngineError.h"

#include <cstdint>
#include <functional>

namespace crvnt::test {

// The code of the EEngineError the call raises, 0 when it returns normally. Any other exception
// passes through and fails the test.
inline uint16_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

} // namespace crvnt::test

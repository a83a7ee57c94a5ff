// The process's allocator set-up (see ProcessMemory.h).
#include "platform/ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ on the GNU C library

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace crvnt {

void LimitAllocatorArenas() noexcept {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace crvnt

// Scratch files without a name (see TempFile.h).
#include "engine/io/TempFile.h"

#include "engine/io/EngineError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace crvnt {

TTempFile::TTempFile(const std::string& folder, std::string displayName) : Name(std::move(displayName)) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
#ifdef O_TMPFILE
    Fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (Fd < 0) {
        // A file system without unnamed files: a unique name, removed at once.
        std::string pattern = dir + "/.crvnt-scratch-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        Fd = ::mkstemp(path.data());
        if (Fd < 0) {
            throw EEngineError(ERR_WRITE, Name, {}, {}, {}, errno);
        }
        ::unlink(path.data());
    }
}

TTempFile::~TTempFile() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}

void TTempFile::Write(uint64_t offset, const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::pwrite(Fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw EEngineError(ERR_WRITE, Name, {}, {}, {}, n < 0 ? errno : ENOSPC);
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

void TTempFile::Read(uint64_t offset, void* data, size_t count) const {
    auto* p = static_cast<uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::pread(Fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw EEngineError(ERR_READ, Name, {}, {}, {}, errno);
        }
        if (n == 0) {
            std::memset(p, 0, count);
            return;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

} // namespace crvnt

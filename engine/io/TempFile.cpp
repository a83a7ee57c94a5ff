// Scratch files without a name (see TempFile.h).
#include "engine/io/TempFile.h"

#include "engine/io/EngineError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace crvnt {

namespace {

// An unnamed file in the folder, else one whose name is removed at once; -1 with errno set.
int OpenScratch(const std::string& folder) {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
#endif
    // A file system without unnamed files.
    std::string pattern = folder + "/.crvnt-scratch-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    fd = ::mkstemp(path.data());
    if (fd >= 0) {
        ::unlink(path.data());
    }
    return fd;
}

} // namespace

TTempFile::TTempFile(const std::string& folder, std::string displayName) : Name(std::move(displayName)) {
    Fd = OpenScratch(folder.empty() ? std::string(".") : folder);
    if (Fd < 0) {
        // A folder that takes no new files (read-only, or gone): the system's temporary folder.
        const int first = errno;
        std::error_code ec;
        const std::string temp = std::filesystem::temp_directory_path(ec).string();
        Fd = ec ? -1 : OpenScratch(temp);
        if (Fd < 0) {
            throw EEngineError(ERR_WRITE, Name, {}, {}, {}, first);
        }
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

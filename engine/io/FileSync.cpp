#include "engine/io/FileSync.h"

#include "engine/io/EngineError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace crvnt {

namespace {

void SyncPath(const std::string& path, int flags, const std::string& displayName) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        throw EEngineError::FromOS(errno, displayName);
    }
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        throw EEngineError::FromOS(err, displayName);
    }
}

} // namespace

void SyncFile(const std::string& path, const std::string& displayName) {
    SyncPath(path, O_RDONLY, displayName);
}

void SyncFolder(const std::string& folder, const std::string& displayName) {
    SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, displayName);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace crvnt

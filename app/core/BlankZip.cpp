#include "app/core/BlankZip.h"

#include "data/CrvntExceptions.h"
#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace crvnt {

namespace {

// Messages are engine texts (Windows-1252); paths are native UTF-8.
std::string PathText(const std::string& path) {
    return Utf8ToWin1252(path);
}

std::string SystemErrorText(int error) {
    return std::generic_category().message(error);
}

bool SameAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The last component of a stored member name; empty for a folder entry ("Jobs/").
std::string MemberFileName(const std::string& stored) {
    size_t slash = stored.find_last_of("/\\");
    return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

struct TZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A temporary file beside the target, removed unless it was renamed over the target.
class TTempFile {
public:
    explicit TTempFile(const std::string& target) {
        std::string folder;
        std::string name = target;
        size_t slash = target.find_last_of('/');
        if (slash != std::string::npos) {
            folder = target.substr(0, slash + 1);
            name = target.substr(slash + 1);
        }
        // A dot file: hidden from folder listings (and so from the backup clean-up's "*.??K").
        Path = folder + "." + name + ".unzip-XXXXXX";
        Fd = mkstemp(Path.data());
        if (Fd < 0) {
            Error = errno;
            Path.clear();
        }
    }
    ~TTempFile() {
        if (Fd >= 0)
            close(Fd);
        if (!Path.empty())
            unlink(Path.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Fd = -1;
    int Error = 0;
    std::string Path;

    // Closes the file and renames it over target; the system error number, 0 on success.
    int CommitTo(const std::string& target) {
        if (fsync(Fd) != 0)
            return errno;
        int fd = Fd;
        Fd = -1;
        if (close(fd) != 0)
            return errno;
        if (rename(Path.c_str(), target.c_str()) != 0)
            return errno;
        Path.clear();
        SyncFolderOf(target);
        return 0;
    }
    // Flushes the file's data before the caller looks at it by name.
    int Sync() { return fsync(Fd) == 0 ? 0 : errno; }

private:
    // The rename is made durable by flushing the folder that holds the name (best effort: a folder
    // that cannot be opened for it leaves the rename to the system's own write-back).
    static void SyncFolderOf(const std::string& path) {
        size_t slash = path.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
};

} // namespace

struct TUnZip::TImpl {
    zip_t* Archive = nullptr;
};

TUnZip::TUnZip() : Impl(std::make_unique<TImpl>()) {}

TUnZip::~TUnZip() {
    Close();
}

void TUnZip::Open(const std::string& archivePath) {
    Close();
    int errorCode = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ECrvntException(fmt::format("Cannot open ZIP file <{}>: {}", PathText(archivePath), reason));
    }
    Impl->Archive = archive;
    FArchiveName = archivePath;
}

void TUnZip::Close() {
    if (Impl->Archive != nullptr) {
        zip_discard(Impl->Archive);
        Impl->Archive = nullptr;
    }
    FArchiveName.clear();
}

bool TUnZip::IsOpen() const {
    return Impl->Archive != nullptr;
}

int TUnZip::Count() const {
    if (Impl->Archive == nullptr)
        return 0;
    zip_int64_t count = zip_get_num_entries(Impl->Archive, 0);
    return count < 0 ? 0 : static_cast<int>(std::min<zip_int64_t>(count, INT32_MAX));
}

std::string TUnZip::MemberName(int index) const {
    if (Impl->Archive == nullptr || index < 0)
        return {};
    const char* name = zip_get_name(Impl->Archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    return name == nullptr ? std::string() : std::string(name);
}

int TUnZip::IndexOf(const std::string& fileName) const {
    if (fileName.empty())
        return -1;
    int count = Count();
    for (int i = 0; i < count; ++i)
        if (SameAsciiNoCase(MemberFileName(MemberName(i)), fileName))
            return i;
    return -1;
}

uint64_t TUnZip::MemberSize(int index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (Impl->Archive == nullptr || index < 0 ||
        zip_stat_index(Impl->Archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0)
        return 0;
    return stat.size;
}

void TUnZip::ExtractToFile(int index, const std::string& targetPath, uint64_t maxSize,
                           const std::function<void(const std::string& newFile)>& check) const {
    if (Impl->Archive == nullptr || index < 0 || index >= Count())
        throw ECrvntException(
            fmt::format("There is no member number {} in ZIP file <{}>", index, PathText(FArchiveName)));
    const std::string member = PathText(MemberName(index));

    std::unique_ptr<zip_file_t, TZipFileCloser> in(
        zip_fopen_index(Impl->Archive, static_cast<zip_uint64_t>(index), 0));
    if (!in)
        throw ECrvntException(fmt::format("Cannot read {} in ZIP file <{}>: {}", member,
                                          PathText(FArchiveName), zip_strerror(Impl->Archive)));

    TTempFile out(targetPath);
    if (out.Fd < 0)
        throw ECrvntException(fmt::format("Cannot create a file beside <{}>: {}", PathText(targetPath),
                                          SystemErrorText(out.Error)));
    // The new file gets the permissions of the file it replaces (else the usual ones under umask).
    struct stat old {};
    if (stat(targetPath.c_str(), &old) == 0) {
        fchmod(out.Fd, old.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(out.Fd, 0666 & ~mask);
    }

    char buffer[65536];
    uint64_t total = 0;
    for (;;) {
        zip_int64_t got = zip_fread(in.get(), buffer, sizeof buffer);
        if (got < 0)
            throw ECrvntException(fmt::format("Cannot read {} in ZIP file <{}>: {}", member,
                                              PathText(FArchiveName), zip_file_strerror(in.get())));
        if (got == 0)
            break;
        total += static_cast<uint64_t>(got);
        if (total > maxSize)
            throw ECrvntException(fmt::format("{} in ZIP file <{}> holds more than {} bytes", member,
                                              PathText(FArchiveName), maxSize));
        const char* p = buffer;
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            ssize_t written = write(out.Fd, p, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw ECrvntException(
                    fmt::format("Cannot write <{}>: {}", PathText(targetPath), SystemErrorText(errno)));
            }
            p += written;
            left -= static_cast<size_t>(written);
        }
    }
    // Closing the member checks its CRC.
    int closeError = zip_fclose(in.release());
    if (closeError != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closeError);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ECrvntException(
            fmt::format("Cannot read {} in ZIP file <{}>: {}", member, PathText(FArchiveName), reason));
    }
    if (check) {
        if (int error = out.Sync(); error != 0)
            throw ECrvntException(
                fmt::format("Cannot write <{}>: {}", PathText(targetPath), SystemErrorText(error)));
        check(out.Path);
    }
    if (int error = out.CommitTo(targetPath); error != 0)
        throw ECrvntException(
            fmt::format("Cannot replace <{}>: {}", PathText(targetPath), SystemErrorText(error)));
}

} // namespace crvnt

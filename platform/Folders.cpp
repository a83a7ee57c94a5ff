// Folders and files: the stand-ins for the shell's special folders and the file operations of the
// platform, on POSIX calls so that every failure is an error code and never an exception.

#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt {

namespace {

void SetError(std::error_code* ec, int err) {
    if (ec != nullptr) {
        *ec = std::error_code(err, std::generic_category());
    }
}

void ClearError(std::error_code* ec) {
    if (ec != nullptr) {
        ec->clear();
    }
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return {};
}

// Decodes the UTF-8 character at s[pos] and advances pos. A byte that does not start a valid
// sequence stands for itself, so any byte string can be matched.
char32_t NextChar(std::string_view s, size_t& pos) {
    auto lead = static_cast<unsigned char>(s[pos]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length > 1 && pos + length <= s.size()) {
        char32_t cp = lead & (0x7F >> length);
        bool valid = true;
        for (size_t i = 1; i < length; ++i) {
            auto cont = static_cast<unsigned char>(s[pos + i]);
            if ((cont & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (valid) {
            pos += length;
            return cp;
        }
    }
    ++pos;
    return lead;
}

std::u32string Decode(std::string_view s) {
    std::u32string result;
    result.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        result.push_back(NextChar(s, pos));
    }
    return result;
}

char32_t FoldCase(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

// Classic wildcard matching with one back-tracking point: the last "*" seen. Linear in practice and
// never worse than name length times pattern length.
bool MatchDecoded(const std::u32string& name, const std::u32string& pattern) {
    size_t n = 0;
    size_t p = 0;
    size_t starP = std::u32string::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

int CompareNoCase(const std::string& a, const std::string& b) {
    size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<unsigned char>(ca + 32);
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<unsigned char>(cb + 32);
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct TFdCloser {
    int Fd = -1;
    ~TFdCloser() {
        if (Fd >= 0) {
            close(Fd);
        }
    }
};

bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    return ExcludeTrailingPathDelimiter(path) + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == PathDelim) {
        --end;
    }
    return std::string(path.substr(0, end));
}

std::string GetUserAppDataFolder() {
    // The XDG rule: a relative value is invalid and ignored.
    std::string dataHome = EnvironmentValue("XDG_DATA_HOME");
    if (!dataHome.empty() && dataHome.front() == PathDelim) {
        return ExcludeTrailingPathDelimiter(dataHome);
    }
    std::string home = HomeFolder();
    if (home.empty()) {
        return {};
    }
    return IncludeTrailingPathDelimiter(home) + ".local/share";
}

std::string GetCommonAppDataFolder() {
    std::string common = EnvironmentValue("CRVNT_COMMON_APPDATA");
    if (!common.empty()) {
        return ExcludeTrailingPathDelimiter(common);
    }
    return "/var/lib";
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ForceDirectories(const std::string& path, std::error_code* ec) {
    if (path.empty()) {
        SetError(ec, ENOENT);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (FolderExists(path)) {
        ClearError(ec);
        return true;
    }
    if (!error) {
        error = std::error_code(ENOTDIR, std::generic_category());
    }
    if (ec != nullptr) {
        *ec = error;
    }
    return false;
}

bool MatchesFileMask(std::string_view name, std::string_view pattern) {
    if (pattern == "*.*") {
        return true;
    }
    std::u32string decodedName = Decode(name);
    if (MatchDecoded(decodedName, Decode(pattern))) {
        return true;
    }
    // "name.*" also stands for "name" without any extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        decodedName.find(U'.') == std::u32string::npos) {
        return MatchDecoded(decodedName, Decode(pattern.substr(0, pattern.size() - 2)));
    }
    return false;
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') {
            continue;
        }
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (MatchesFileMask(name, pattern)) {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int order = CompareNoCase(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

void ListFiles(const std::string& folder, std::string_view pattern, std::vector<std::string>& names) {
    names = ListFiles(folder, pattern);
}

bool FileCopy(const std::string& from, const std::string& to, bool failIfExists, std::error_code* ec) {
    TFdCloser source{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.Fd < 0) {
        SetError(ec, errno);
        return false;
    }
    struct stat st {};
    if (fstat(source.Fd, &st) != 0) {
        SetError(ec, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(ec, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    if (failIfExists && access(to.c_str(), F_OK) == 0) {
        SetError(ec, EEXIST);
        return false;
    }
    // The copy goes to a hidden temporary file in the target's folder and is renamed into place
    // once complete and on disk.
    std::filesystem::path target(to);
    std::string folder = target.parent_path().string();
    std::string temp = (folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder)) + "." +
                       target.filename().string() + ".copy-XXXXXX";
    std::vector<char> tempName(temp.begin(), temp.end());
    tempName.push_back('\0');
    TFdCloser dest{mkostemp(tempName.data(), O_CLOEXEC)};
    if (dest.Fd < 0) {
        SetError(ec, errno);
        return false;
    }
    auto fail = [&](int err) {
        unlink(tempName.data());
        SetError(ec, err);
        return false;
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(source.Fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        if (got == 0) {
            break;
        }
        if (!WriteAll(dest.Fd, buffer.data(), static_cast<size_t>(got))) {
            return fail(errno);
        }
    }
    if (fchmod(dest.Fd, st.st_mode & 07777) != 0 || fsync(dest.Fd) != 0) {
        return fail(errno);
    }
    if (close(dest.Fd) != 0) {
        dest.Fd = -1;
        return fail(errno);
    }
    dest.Fd = -1;
    if (failIfExists) {
        // link() refuses an existing name, so a target that appeared meanwhile is not replaced.
        if (link(tempName.data(), to.c_str()) != 0) {
            return fail(errno);
        }
        unlink(tempName.data());
    } else if (rename(tempName.data(), to.c_str()) != 0) {
        return fail(errno);
    }
    ClearError(ec);
    return true;
}

bool FileDelete(const std::string& path, std::error_code* ec) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        SetError(ec, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetError(ec, EISDIR);
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        SetError(ec, errno);
        return false;
    }
    ClearError(ec);
    return true;
}

bool FileRename(const std::string& from, const std::string& to, std::error_code* ec) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ClearError(ec);
        return true;
    }
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        SetError(ec, err);
        return false;
    }
    // File systems without the no-replace rename: a hard link refuses an existing name for files;
    // for folders an explicit test has to do.
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) {
        SetError(ec, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (link(from.c_str(), to.c_str()) != 0) {
            SetError(ec, errno);
            return false;
        }
        unlink(from.c_str());
        ClearError(ec);
        return true;
    }
    struct stat targetStat {};
    if (lstat(to.c_str(), &targetStat) == 0) {
        SetError(ec, EEXIST);
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetError(ec, errno);
        return false;
    }
    ClearError(ec);
    return true;
}

} // namespace crvnt

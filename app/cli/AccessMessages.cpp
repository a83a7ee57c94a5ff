#include "app/cli/AccessMessages.h"

#include "app/core/CheckRun.h"
#include "data/InstallPaths.h"
#include "engine/io/EngineError.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::vector<std::string> TableFilePaths(const std::string& folder, const std::string& table) {
    std::vector<std::string> files;
    const std::string stem = Lower(table);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = Lower(entry.path().filename().string());
        for (const char* ext : {".dat", ".idx", ".blb"})
            if (name == stem + ext)
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// Opens the file as the engine does (read-write, else read-only) and tries the exclusive lock.
TAccessProblem ProbeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return AccessProblemOfOSError(errno);
    TAccessProblem problem = TAccessProblem::None;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = AccessProblemOfOSError(errno);
    ::close(fd); // releases the probe's lock
    return problem;
}

std::string Capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

TAccessProblem AccessProblemOfOSError(int osError) {
    switch (osError) {
    case 0:
        return TAccessProblem::None;
    case ENOENT:
        return TAccessProblem::Missing;
    case ENOTDIR:
        return TAccessProblem::NotAFolder;
    case EACCES:
    case EPERM:
    case EROFS:
        return TAccessProblem::PermissionDenied;
    case EWOULDBLOCK:
        return TAccessProblem::Locked;
    default:
        return TAccessProblem::None;
    }
}

TAccessProblem FolderProblem(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) {
        TAccessProblem problem = AccessProblemOfOSError(errno);
        return problem == TAccessProblem::None || folder.empty() ? TAccessProblem::Missing : problem;
    }
    if (!S_ISDIR(st.st_mode))
        return TAccessProblem::NotAFolder;
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return TAccessProblem::PermissionDenied;
    return TAccessProblem::None;
}

std::string FolderProblemMessage(TAccessProblem problem, const std::string& what, const std::string& folder) {
    const std::string path = ExcludeTrailingPathDelimiter(folder);
    switch (problem) {
    case TAccessProblem::Missing:
        return fmt::format("{} folder <{}> does not exist.", Capitalised(what), path);
    case TAccessProblem::NotAFolder:
        return fmt::format("{} folder <{}> is not a folder.", Capitalised(what), path);
    case TAccessProblem::PermissionDenied:
        return fmt::format("Permission denied: {} folder <{}> cannot be read.", what, path);
    case TAccessProblem::Locked:
    case TAccessProblem::None:
        break;
    }
    return {};
}

void RequireUsableFolder(const std::string& what, const std::string& folder) {
    std::string message = FolderProblemMessage(FolderProblem(folder), what, folder);
    if (!message.empty())
        throw std::runtime_error(message);
}

TAccessProblem TableFileProblem(const std::string& folder, const std::string& table, std::string& filePath) {
    for (const std::string& file : TableFilePaths(folder, table)) {
        TAccessProblem problem = ProbeFile(file);
        if (problem == TAccessProblem::PermissionDenied || problem == TAccessProblem::Locked) {
            filePath = file;
            return problem;
        }
    }
    return TAccessProblem::None;
}

std::string ExplainAccessDenied(const std::string& folder, const std::string& table, int osError) {
    // A probe of the files finds the file and tells a permission problem from a lock even when the
    // engine's error carries no errno.
    std::string file;
    TAccessProblem problem = TableFileProblem(folder, table, file);
    if (problem == TAccessProblem::None)
        problem = osError == 0 ? TAccessProblem::Locked : AccessProblemOfOSError(osError);
    const std::string where = file.empty() ? fmt::format("table {} in <{}>", Win1252ToUtf8(table),
                                                         ExcludeTrailingPathDelimiter(folder))
                                           : "<" + file + ">";
    switch (problem) {
    case TAccessProblem::PermissionDenied:
        return fmt::format("Permission denied: {} cannot be read or written.", where);
    case TAccessProblem::Locked:
        return fmt::format("{} is locked: another program has it open.", Capitalised(where));
    default:
        return {};
    }
}

std::string ExplainEngineError(const EEngineError& error, const std::string& folder,
                               const std::string& table) {
    TAccessProblem folderProblem = FolderProblem(folder);
    if (folderProblem != TAccessProblem::None)
        return FolderProblemMessage(folderProblem, "database", folder);
    if (error.ErrorCode != ERR_ACCESS_DENIED)
        return {};
    return ExplainAccessDenied(folder, table, error.OSErrorCode);
}

std::string DatabaseFolderProblems() {
    if (!ProcessInstallPaths().DatabasePathsKnown())
        return {};
    std::string text;
    for (TCheckDatabase database : {cdJobs, cdLibrary}) {
        std::string folder = database == cdJobs ? GetJobsDatabaseFolder() : GetLibraryDatabaseFolder();
        std::string what = std::string(CheckDatabaseCaption(database)) + " database";
        std::string message = FolderProblemMessage(FolderProblem(folder), what, folder);
        // Start-up opens one table of each database (the lock table's); a file of it that may not
        // be used is named (a lock has start-up's own message).
        std::string file;
        if (message.empty() && TableFileProblem(folder, database == cdJobs ? "Jobs" : "Sections", file) ==
                                   TAccessProblem::PermissionDenied)
            message = fmt::format("Permission denied: <{}> cannot be read or written.", file);
        if (!message.empty())
            text += "\r\n" + Utf8ToWin1252(message);
    }
    return text;
}

std::string ExplainLockFailure(const std::string& message,
                               const std::function<std::string(TCheckDatabase)>& databaseFolder) {
    for (TCheckDatabase database : {cdJobs, cdLibrary}) {
        const char* lockFailed = database == cdJobs ? JobsLockFailedMessage : LibraryLockFailedMessage;
        if (message == lockFailed && databaseFolder)
            return ExplainAccessDenied(databaseFolder(database), database == cdJobs ? "Jobs" : "Sections", 0);
    }
    return {};
}

} // namespace crvnt

#include "app/core/RepairLogs.h"

#include "app/core/CheckLog.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/MessageService.h"

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace crvnt {

namespace {

// Names the log and where it was to go, with the system's reason; a folder of the log's name in the
// target folder is said in plain words.
std::string ExportFailedMessage(const std::string& name, const std::string& target,
                                const std::error_code& ec) {
    std::error_code ignored;
    std::string reason;
    if (std::filesystem::is_directory(target, ignored))
        reason = "The target folder holds a folder of the same name.";
    else
        reason = ec ? SystemTextToWin1252(ec.message()) : std::string("The file could not be copied.");
    return fmt::format(
        "An error occurred while exporting log file <{}> to <{}>.\r\nThe error message was: {}",
        Utf8ToWin1252(name), Utf8ToWin1252(target), reason);
}

} // namespace

std::string RepairLogFileName(const std::string& timeStamp) {
    return fmt::format("Repair Log {}.log", timeStamp);
}

std::optional<bool> TRepairLogs::Activate(const std::string& settingsFolder, IMessageService& messages) {
    if (!FRepairLogsPath.empty())
        return std::nullopt;
    FRepairLogsPath = IncludeTrailingPathDelimiter(settingsFolder) + RepairLogsFolderName;
    if (!FolderExists(FRepairLogsPath) && !ForceDirectories(FRepairLogsPath)) {
        messages.Warning(
            fmt::format("Unable to create folder <{}> for auto-saving repair log files. Log files "
                        "will not be automatically saved. If you need them you must use the Save "
                        "Log button to save them to a specified location.",
                        Utf8ToWin1252(FRepairLogsPath)));
        return false;
    }
    return RepairLogsExist();
}

std::string TRepairLogs::RepairBackupsPath() const {
    if (FRepairLogsPath.empty())
        return {};
    return std::filesystem::path(FRepairLogsPath).parent_path().append(RepairBackupsFolderName).string();
}

bool TRepairLogs::RepairLogsExist() const {
    return !ListRepairLogs().empty();
}

std::vector<std::string> TRepairLogs::ListRepairLogs() const {
    if (FRepairLogsPath.empty())
        return {};
    return ListFiles(FRepairLogsPath, RepairLogPattern);
}

namespace {

// The time stamp ("yyyymmdd hhmmss") one second later; empty when it is not one.
std::string NextSecond(const std::string& timeStamp) {
    std::tm t{};
    std::istringstream in(timeStamp);
    in >> std::get_time(&t, "%Y%m%d %H%M%S");
    if (in.fail()) {
        return {};
    }
    // Calendar arithmetic only (the stamp's own clock, whatever its zone): as if it were UTC.
    t.tm_sec += 1;
    const std::time_t later = ::timegm(&t);
    std::tm next{};
    if (later == static_cast<std::time_t>(-1) || ::gmtime_r(&later, &next) == nullptr) {
        return {};
    }
    char text[32];
    return std::strftime(text, sizeof text, "%Y%m%d %H%M%S", &next) != 0 ? std::string(text) : std::string();
}

} // namespace

bool TRepairLogs::AutoSaveLog(const TCheckLog& log, const std::string& timeStamp, IMessageService& messages) {
    if (FRepairLogsPath.empty() || !FolderExists(FRepairLogsPath))
        return false;
    // A run that ends in the same second as the one before it (a short run started by a script right
    // after another) must not replace that run's log: it takes the next second that has none.
    std::string stamp = timeStamp;
    for (int tries = 0;
         tries < 60 && FileExists(IncludeTrailingPathDelimiter(FRepairLogsPath) + RepairLogFileName(stamp));
         ++tries) {
        const std::string next = NextSecond(stamp);
        if (next.empty())
            break;
        stamp = next;
    }
    std::string fileName = IncludeTrailingPathDelimiter(FRepairLogsPath) + RepairLogFileName(stamp);
    if (!log.SaveLog(fileName, true, messages))
        return false;
    LastSaved = fileName;
    // Names sort in time order: drop the oldest until ten remain. A file that cannot be deleted stays
    // and is tried again after the next run.
    std::vector<std::string> names = ListRepairLogs();
    size_t first = 0;
    while (names.size() - first > MaxAutoSavedLogs) {
        FileDelete(IncludeTrailingPathDelimiter(FRepairLogsPath) + names[first]);
        ++first;
    }
    return true;
}

void TRepairLogs::ExportLogs(const std::vector<std::string>& names, const std::string& destFolder) const {
    for (const std::string& name : names) {
        std::error_code ec;
        const std::string target = IncludeTrailingPathDelimiter(destFolder) + name;
        if (!FileCopy(IncludeTrailingPathDelimiter(FRepairLogsPath) + name, target, false, &ec))
            throw std::runtime_error(ExportFailedMessage(name, target, ec));
    }
}

} // namespace crvnt

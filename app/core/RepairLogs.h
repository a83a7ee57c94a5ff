#pragma once
// The repair-logs folder: "Repair Logs" under the settings folder. After every completed run the check
// log is saved there automatically as Format("Repair Log %s.log", [end time "yyyymmdd hhmmss"]), so
// that name order is time order, and only the ten newest such files are kept; no other file in the
// folder is ever touched. Earlier automatic logs can be copied to a folder of the user's choice
// (Export Logs).

#include <optional>
#include <string>
#include <vector>

namespace crvnt {

class IMessageService;
class TCheckLog;

inline constexpr const char* RepairLogsFolderName = "Repair Logs";
// Beside "Repair Logs": what a repair run keeps so that it can be undone (created when first needed).
inline constexpr const char* RepairBackupsFolderName = "Repair Backups";
inline constexpr const char* RepairLogPattern = "Repair Log *.log";
inline constexpr size_t MaxAutoSavedLogs = 10;

// The name of an automatic log for a time stamp formatted "yyyymmdd hhmmss".
std::string RepairLogFileName(const std::string& timeStamp);

class TRepairLogs {
public:
    // The folder for automatically saved logs (no trailing delimiter); empty until first set.
    std::string FRepairLogsPath;

    // The window's activation step: does its work only while FRepairLogsPath is empty. Sets it to the
    // settings folder + "Repair Logs" and creates that folder with any missing parents. When the
    // folder cannot be created a warning says so (logs will not be saved automatically). Returns
    // nothing when it did no work, else whether Export Logs should be enabled: false when the folder
    // could not be created or holds no automatic log.
    std::optional<bool> Activate(const std::string& settingsFolder, IMessageService& messages);

    // The "Repair Backups" folder beside the repair-logs folder (no trailing delimiter); empty while
    // FRepairLogsPath is.
    std::string RepairBackupsPath() const;

    // True when at least one file matching "Repair Log *.log" exists in the folder.
    bool RepairLogsExist() const;
    // The automatic logs in the folder, sorted by name without regard to case.
    std::vector<std::string> ListRepairLogs() const;

    // Saves the log as the automatic log for timeStamp ("yyyymmdd hhmmss") and prunes the folder to the
    // ten newest automatic logs (a file that cannot be deleted is left for the next run). Nothing is
    // done, and false returned, when the folder does not exist. Returns true when the log was saved;
    // a failed save has shown its warning and prunes nothing.
    bool AutoSaveLog(const TCheckLog& log, const std::string& timeStamp, IMessageService& messages);
    // Full name of the last file AutoSaveLog wrote (empty when none).
    const std::string& LastAutoSavedFile() const { return LastSaved; }

    // Copies the named automatic logs, in the order given, into destFolder, replacing files of the same
    // name. The first copy that fails raises std::runtime_error with Format("An error occurred while
    // exporting log file <%s> to <%s>.\r\nThe error message was: %s", [name, target file, the system's
    // reason]); the names after it are not copied.
    void ExportLogs(const std::vector<std::string>& names, const std::string& destFolder) const;

private:
    std::string LastSaved;
};

} // namespace crvnt

#pragma once
// The command line's own words for a database folder or table that cannot be used. The engine
// reports a missing folder as a missing table file (11010) and uses one code (11013) both for a table
// another program holds and for a file the user may not read or write; an administrator needs to know
// which, and where. Each message names the path.
//
//   missing folder     "<What> folder <PATH> does not exist."
//   not a folder       "<What> folder <PATH> is not a folder."
//   folder permission  "Permission denied: <what> folder <PATH> cannot be read."
//   file permission    "Permission denied: <FILE> cannot be read or written."
//   lock               "<FILE> is locked: another program has it open."
// (without the file that fails, "table <T> in <FOLDER>" stands for it).

#include "checks/CheckContext.h"

#include <functional>
#include <string>
#include <vector>

namespace crvnt {

class EEngineError;

// The files of table in folder (".dat", ".idx", ".blb"), found without regard to case as the engine
// finds them.
std::vector<std::string> TableFilePaths(const std::string& folder, const std::string& table);

enum class TAccessProblem { None, Missing, NotAFolder, PermissionDenied, Locked };

// The problem an operating-system error number (errno) of opening or locking a file stands for.
TAccessProblem AccessProblemOfOSError(int osError);

// What is wrong with using folder as a database folder: Missing, NotAFolder, PermissionDenied (it
// cannot be listed or entered) or None.
TAccessProblem FolderProblem(const std::string& folder);

// The message for a folder's problem; what is the folder's description ("Database", "Jobs
// database"). Empty for TAccessProblem::None.
std::string FolderProblemMessage(TAccessProblem problem, const std::string& what, const std::string& folder);

// Raises std::runtime_error with FolderProblemMessage when the folder has a problem.
void RequireUsableFolder(const std::string& what, const std::string& folder);

// What stopped the engine from opening a table of folder, found by trying its files the way the
// engine does (read-write, then read-only; then a lock without waiting): PermissionDenied, Locked or
// None. filePath receives the file concerned.
TAccessProblem TableFileProblem(const std::string& folder, const std::string& table, std::string& filePath);

// Why a table of folder could not be opened with engine error 11013 (access denied), naming the
// file: a permission problem or a lock, as a probe of its files finds; when the probe finds neither,
// osError (the errno the engine met; 0 for a table held within this process) decides, and without
// one the table counts as locked. Empty only when osError names some other problem.
std::string ExplainAccessDenied(const std::string& folder, const std::string& table, int osError);

// The explanation of an engine error about table in folder, naming the path: the folder problem
// when the folder is not usable, else for 11013 the file's permission or lock problem. Empty when
// none applies (the engine's own message then says it all).
std::string ExplainEngineError(const EEngineError& error, const std::string& folder,
                               const std::string& table);

// The problems of the process's two database folders, once start-up has determined them: a folder
// that cannot be used, or a file of its lock table that may not be read or written; each message
// after "\r\n", as engine text (to follow a start-up failure's message); empty when there are none
// or the folders are not yet known.
std::string DatabaseFolderProblems();

// A check run's lock failure (the run's "Unable to lock the ... database" message), explained: which
// file of the database's lock table is locked or may not be used, and where. Empty for any other
// message.
std::string ExplainLockFailure(const std::string& message,
                               const std::function<std::string(TCheckDatabase)>& databaseFolder);

} // namespace crvnt

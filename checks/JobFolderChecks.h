#pragma once
// The checks of the job folder tree, the user accounts with their root folders and the job lock
// table (Jobs database). CheckJobFolders runs first of the Jobs checks: it builds the folder lists of
// the run (JobsRunData) and finds or creates the SuperUser folder (FSUfid), which CheckUserAccounts
// and CheckFolderContents use; CheckJobLocks runs last.

#include "checks/CheckContext.h"

#include <cstdint>
#include <string>

namespace crvnt {

class TEngineTable;

// "Checking Job Folders structure": loads the folder lists, finds the SuperUser folder (creating it
// when repairing) and then, in three passes over the lists, finds user root folders below the root
// level (A), folders whose parent does not exist (B) and folders whose parent chain leads back to
// themselves (C). Repairs move folders to the root level or into the SuperUser folder.
void CheckJobFolders(TCheckContext& ctx, bool& ErrorsRemain);

// "Checking User Accounts": the SuperUser account, a root folder for every user, a user for every
// user root folder.
void CheckUserAccounts(TCheckContext& ctx, bool& ErrorsRemain);

// "Checking Job Locks table": with no program of the suite running the table must be empty; stale
// locks are removed when repairing (a warning otherwise, which leaves the error flag alone).
void CheckJobLocks(TCheckContext& ctx, bool& ErrorsRemain);

// Re-parents one folder of the Folders table open in the scratch table and logs the move, naming the
// new parent by Destination ("Root level", "\SuperUser"). Raises "Unable to position table on folder"
// when the folder is not found and the name-clash message when the new parent already holds a folder
// of that name.
void MoveFolder(TCheckContext& ctx, int32_t FolderID, int32_t NewParentID, const std::string& Destination);

// Appends a user root folder of that name at the root level, adds it to the folder lists, logs it and
// returns its FolderID. Works on Table (the open Folders table in the scratch table) when given, else
// on a table of its own that it frees again. A name already used at the root level raises the
// name-clash message.
int32_t CreateRootFolder(TCheckContext& ctx, const std::string& Name, TEngineTable* Table);

// Turns the top-level user root folder of that name into a normal top-level folder.
void ConvertUserRootFolder(TCheckContext& ctx, const std::string& Name);

} // namespace crvnt

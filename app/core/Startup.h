#pragma once
// Start-up and shut-down shared by the window and the command line.
//
// InitializeProgram is the program's own part of start-up, run before the main window (or the
// command's run) exists:
//   1. InitSettingsPaths: the settings folder and the names of the settings files;
//   2. InitDatabasePaths: the Jobs and Library database folders, both of which must exist;
//   3. DatabasesDM is created and opened: the engine session binds the database names JobsDatabase
//      and LibraryDatabase to the two folders, the structure updates run (only when the program file
//      is crvnt_dbrepair5 itself), the table-format version is checked and one test table of each
//      database is opened; the test tables are closed again at once, so that after start-up no
//      table of either database is held open.
// Any failure raises with a complete message and start-up cannot go on: the window shows it in an
// error box and ends without a main window; the command line writes it to standard error and exits
// with code 8. (A version mismatch and a structure update blocked by another program end the process
// themselves, with exit code 1, after their message.)
//
// FinalizeProgram is the start-up unit's finalisation: it closes and frees DatabasesDM when it was
// created. It runs at process exit (InitializeProgram registers it) and may be called earlier; calling
// it again does nothing.

#include "app/core/CheckRun.h"
#include "data/InstallPaths.h"

namespace crvnt {

class IMessageService;

// messages: where the structure updates and the version check show their boxes (null: standard
// error).
void InitializeProgram(IMessageService* messages = nullptr);
// The same with database folders named directly (see TDatabaseFolderChoice) in place of the
// configured ones.
void InitializeProgram(IMessageService* messages, const TDatabaseFolderChoice& folders);
void FinalizeProgram();

// The run's folders and clock from the process's installation paths and clock.
TRunServices DefaultRunServices();

} // namespace crvnt

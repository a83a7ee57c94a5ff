#pragma once
// Start-up and shut-down shared by the window and the command line.
//
// InitializeProgram is step 5 of start-up: the settings paths, the database folders (both must
// exist), then the databases are opened: the engine's default session binds the database names
// JobsDatabase and LibraryDatabase to the two folders, so that every table component can name its
// database. Any failure raises with a complete message and start-up cannot go on.
// FinalizeProgram closes what InitializeProgram opened; it is safe to call when start-up failed.

#include "app/core/CheckRun.h"

namespace crvnt {

void InitializeProgram();
void FinalizeProgram();

// The run's folders and clock from the process's installation paths and clock.
TRunServices DefaultRunServices();

} // namespace crvnt

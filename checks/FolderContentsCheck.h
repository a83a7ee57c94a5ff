#pragma once
// The filing of jobs in job folders (Jobs database).

#include "checks/CheckContext.h"

namespace crvnt {

// "Checking Folder Contents": every FolderContents entry must name a folder of the run's folder list
// and a job of the run's job list (faulty entries are deleted when repairing), and every job must
// stand in some folder (a job in none is placed in the SuperUser folder, with a note at the front of
// its Comment). Runs after the orphan checks, so that their container jobs are placed too.
void CheckFolderContents(TCheckContext& ctx, bool& ErrorsRemain);

} // namespace crvnt

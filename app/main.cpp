// crvnt_dbrepair5: subcommands run here, without the window toolkit; with no subcommand the window
// program takes this process's place (app/cli/WindowLauncher.h).
#include "app/cli/CommandLine.h"
#include "app/cli/WindowLauncher.h"

#include "platform/ProcessMemory.h"

#include <iostream>

int main(int argc, char** argv) {
    crvnt::LimitAllocatorArenas();
#ifdef CRVNT_WITH_GUI
    return crvnt::RunCommandLine(argc, argv,
                                 [](int& c, char** v) { return crvnt::LaunchWindow(c, v, std::cerr); });
#else
    return crvnt::RunCommandLine(argc, argv);
#endif
}

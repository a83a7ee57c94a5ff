// crvnt_dbrepair5-window: the window, started by crvnt_dbrepair5 when it is given no subcommand.
#include "app/cli/CommandLine.h"
#include "app/gui/GuiMain.h"

#include "platform/ProcessMemory.h"

#include <iostream>

int main(int argc, char** argv) {
    crvnt::LimitAllocatorArenas();
    return crvnt::RunWindowCommandLine(
        argc, argv, [](int& c, char** v) { return crvnt::RunWindow(c, v); }, std::cout, std::cerr);
}

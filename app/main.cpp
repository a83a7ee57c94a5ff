// crvnt_dbrepair5: with no arguments the window opens; subcommands run headless.
#include "app/cli/CommandLine.h"
#ifdef CRVNT_WITH_GUI
#include "app/gui/GuiMain.h"
#endif

int main(int argc, char** argv) {
#ifdef CRVNT_WITH_GUI
    return crvnt::RunCommandLine(argc, argv, [](int& c, char** v) { return crvnt::RunWindow(c, v); });
#else
    return crvnt::RunCommandLine(argc, argv);
#endif
}

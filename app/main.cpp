// crvnt_dbrepair5: subcommands run here, without the window toolkit; with no subcommand the window
// program takes this process's place (app/cli/WindowLauncher.h).
#include "app/cli/CommandLine.h"
#include "app/cli/WindowLauncher.h"

#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // The table operations hand their work to a pool of threads that allocate and free buffers for
    // each other (an index page made by one thread is dropped or reused by another). With an
    // allocator arena per thread each arena keeps the memory freed into it for its own thread, and a
    // long rewrite grows well past the engine's page budget; one arena keeps the process at the
    // budget. The threads allocate rarely (pages and buffers are reused), so they do not queue on it.
    mallopt(M_ARENA_MAX, 1);
#endif
#ifdef CRVNT_WITH_GUI
    return crvnt::RunCommandLine(argc, argv,
                                 [](int& c, char** v) { return crvnt::LaunchWindow(c, v, std::cerr); });
#else
    return crvnt::RunCommandLine(argc, argv);
#endif
}

// crvnt_dbrepair5: with no arguments the window opens; subcommands run headless.
#include "app/cli/CommandLine.h"

int main(int argc, char** argv) { return crvnt::RunCommandLine(argc, argv); }

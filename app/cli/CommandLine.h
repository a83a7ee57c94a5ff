#pragma once

namespace crvnt {

// Parses the command line and runs the chosen subcommand (or opens the window when there is none).
// Returns the process exit code.
int RunCommandLine(int argc, char** argv);

} // namespace crvnt

#pragma once
// The window front end's start: the application object, start-up, the main window and the message
// loop. Returns the process exit code.

namespace crvnt {

int RunWindow(int& argc, char** argv);

} // namespace crvnt

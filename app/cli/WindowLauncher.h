#pragma once
// The window is a program of its own, "crvnt_dbrepair5-window", so that the command line never loads
// the window toolkit (its libraries alone cost a command many times its own start-up). Without a
// subcommand crvnt_dbrepair5 replaces itself with that program (exec): same arguments, same
// environment, same process, so the window's exit code is the program's. Its argv[0] is the full path
// of the crvnt_dbrepair5 that started it, which the window takes as the program's file name (the name
// decides whether the structure updates run at start-up).
//
// The window program is looked for only where the package puts it, relative to the running
// executable (/proc/self/exe), never through PATH or the working folder:
//   1. beside it (the build folder: app/crvnt_dbrepair5 and app/crvnt_dbrepair5-window);
//   2. in the installed private folder, <bin>/../libexec/crvnt_dbrepair5/ (WindowInstallFolder).
//
// Without a display the window cannot open: both programs say so before the toolkit is touched
// (which would end the process with an abort) and return 8.

#include <functional>
#include <iosfwd>
#include <string>

namespace crvnt {

inline constexpr const char* WindowProgramFileName = "crvnt_dbrepair5-window";

// "No display is available to open the window. Use 'crvnt_dbrepair5 check' ...".
extern const char* const NoDisplayMessage;

// Whether the window has somewhere to show itself: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM (a
// platform chosen by hand, e.g. offscreen) is set and not empty. getenv looks a variable up (null
// when it is not set).
bool DisplayAvailable(const std::function<const char*(const char*)>& getenv);
bool DisplayAvailable();

// The installed window folder relative to the folder of crvnt_dbrepair5 ("../libexec/crvnt_dbrepair5").
const char* WindowInstallFolder();

// The window program for the executable at exePath: the first of the places above that holds an
// executable regular file of that name; empty when neither does.
std::string FindWindowProgram(const std::string& exePath);

// Starts the window in place of this process (never returns on success). Without a display, without
// a window program or when it cannot be started, the message goes to err and the result is 8.
int LaunchWindow(int argc, char** argv, std::ostream& err);

} // namespace crvnt

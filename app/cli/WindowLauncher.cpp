#include "app/cli/WindowLauncher.h"

#include "app/cli/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef CRVNT_WINDOW_INSTALL_FOLDER
#error "CRVNT_WINDOW_INSTALL_FOLDER comes from the install folders in app/CMakeLists.txt"
#endif

namespace crvnt {

const char* const NoDisplayMessage =
    "No display is available to open the window. Use 'crvnt_dbrepair5 check' to check and repair the "
    "databases from the command line; see 'crvnt_dbrepair5 --help'.";

bool DisplayAvailable(const std::function<const char*(const char*)>& getenv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

bool DisplayAvailable() {
    return DisplayAvailable([](const char* name) { return std::getenv(name); });
}

const char* WindowInstallFolder() {
    return CRVNT_WINDOW_INSTALL_FOLDER;
}

namespace {

bool IsExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string RunningExecutable() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

} // namespace

std::string FindWindowProgram(const std::string& exePath) {
    const std::filesystem::path folder = std::filesystem::path(exePath).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / WindowProgramFileName, (folder / WindowInstallFolder() / WindowProgramFileName)}) {
        if (IsExecutableFile(candidate))
            return candidate.lexically_normal().string();
    }
    return {};
}

int LaunchWindow(int argc, char** argv, std::ostream& err) {
    if (!DisplayAvailable()) {
        err << NoDisplayMessage << '\n';
        return ExitOperationalError;
    }
    const std::string self = RunningExecutable();
    const std::string window = self.empty() ? std::string() : FindWindowProgram(self);
    if (window.empty()) {
        const std::filesystem::path folder = std::filesystem::path(self).parent_path();
        err << "The window program " << WindowProgramFileName << " is missing: it is neither in <"
            << folder.string() << "> nor in <" << (folder / WindowInstallFolder()).lexically_normal().string()
            << ">. Use 'crvnt_dbrepair5 check' to check and repair the databases from the command line.\n";
        return ExitOperationalError;
    }
    std::vector<char*> arguments{const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    std::cout.flush();
    err.flush();
    ::execv(window.c_str(), arguments.data());
    err << "Unable to start the window program <" << window << ">: " << std::generic_category().message(errno)
        << ".\n";
    return ExitOperationalError;
}

} // namespace crvnt

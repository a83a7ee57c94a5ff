#pragma once
// The parts of the command line's help that every help screen shows: the version, and a footer with
// the exit codes, the environment variables and settings files that locate the databases, and where
// logs and backups go.

#include <string>

namespace crvnt {

// The build's project version ("5.0.0"), and the line --version prints: "crvnt_dbrepair5 <version>".
const char* ProgramVersion();
std::string VersionText();

// The footer shown under every help screen.
std::string HelpFooter();

} // namespace crvnt

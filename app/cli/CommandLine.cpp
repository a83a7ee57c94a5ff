#include "app/cli/CommandLine.h"

#include <CLI/CLI.hpp>

namespace crvnt {

int RunCommandLine(int argc, char** argv) {
    CLI::App app{"Database Check and Repair", "crvnt_dbrepair5"};
    app.set_version_flag("--version", "crvnt_dbrepair5 5.0.0");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 16;
    }
    return 0;
}

} // namespace crvnt

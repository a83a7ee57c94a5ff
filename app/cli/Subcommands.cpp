// Every subcommand of the command line, in the order --help lists them. A new subcommand adds one
// line here (see CommandLine.h for what its class offers).

#include "app/cli/CheckCommand.h"
#include "app/cli/CommandLine.h"
#include "app/cli/DemoCommand.h"
#include "app/cli/RestoreCommand.h"
#include "app/cli/TableCommand.h"

namespace crvnt {

std::vector<std::unique_ptr<ISubcommand>> AddSubcommands(CLI::App& app) {
    std::vector<std::unique_ptr<ISubcommand>> subcommands;
    subcommands.push_back(MakeSubcommand<TCheckCommand>(app));
    subcommands.push_back(MakeSubcommand<TRestoreCommand>(app));
    subcommands.push_back(MakeSubcommand<TTableCommand>(app));
    subcommands.push_back(MakeSubcommand<TDemoCommand>(app));
    return subcommands;
}

} // namespace crvnt

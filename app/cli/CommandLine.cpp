#include "app/cli/CommandLine.h"

#include "app/cli/HelpText.h"

#include "platform/CodePage.h"
#include "platform/InstallationKind.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

namespace crvnt {

std::string TerminalText(std::string_view engineText) {
    std::string text = Win1252ToUtf8(engineText);
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n')
            result.push_back(text[i]);
    return result;
}

int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow, std::ostream& out,
                   std::ostream& err) {
    CLI::App app{"Database Check and Repair: checks, repairs and optimizes the Jobs and Library databases.\n"
                 "Without a subcommand the window opens.",
                 "crvnt_dbrepair5"};
    app.set_version_flag("--version", VersionText(), "Show the program's version and exit");
    // Set before the subcommands are added, which inherit it: every help screen ends with it.
    app.footer(HelpFooter());
    std::string installation;
    app.add_option("--installation", installation,
                   "Installation kind: single, client or server (default: environment CRVNT_INSTALLATION, "
                   "else single)")
        ->check(CLI::IsMember({"single", "client", "server"}, CLI::ignore_case));
    std::vector<std::unique_ptr<ISubcommand>> subcommands = AddSubcommands(app);
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e, out, err);
        return rc == 0 ? ExitNoErrors : ExitUsageError;
    }

    try {
        std::optional<std::string> option;
        if (!installation.empty())
            option = installation;
        SetInstallationKind(ResolveInstallationKind(option));
        for (const auto& subcommand : subcommands)
            if (subcommand->Chosen())
                return subcommand->Run(out, err);
        if (runWindow)
            return runWindow(argc, argv);
        err << "This build has no window; choose a subcommand.\n\n" << app.help();
        return ExitUsageError;
    } catch (const std::exception& e) {
        // The command line's global exception handler: the message, exit code 8.
        err << TerminalText(e.what()) << '\n';
        return ExitOperationalError;
    }
}

int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow) {
    return RunCommandLine(argc, argv, runWindow, std::cout, std::cerr);
}

} // namespace crvnt

#include "app/cli/CommandLine.h"

#include "app/cli/HelpText.h"
#include "app/cli/WindowLauncher.h"
#include "data/DatabasesDM.h"

#include "platform/CodePage.h"
#include "platform/InstallationKind.h"

#include <CLI/CLI.hpp>
#include <filesystem>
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

namespace {

// The options both programs take before any subcommand: --version, --installation, and the help
// footer, which subcommands added later inherit.
void AddProgramOptions(CLI::App& app, std::string& installation) {
    app.set_version_flag("--version", VersionText(), "Show the program's version and exit");
    app.footer(HelpFooter());
    app.add_option("--installation", installation,
                   "Installation kind: single, client or server (default: environment CRVNT_INSTALLATION, "
                   "else single)")
        ->check(CLI::IsMember({"single", "client", "server"}, CLI::ignore_case));
}

void ApplyInstallationOption(const std::string& installation) {
    std::optional<std::string> option;
    if (!installation.empty())
        option = installation;
    SetInstallationKind(ResolveInstallationKind(option));
}

// Parses argv; a help or version request, or a usage error, yields its exit code.
std::optional<int> Parse(CLI::App& app, int argc, char** argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e, out, err);
        return rc == 0 ? ExitNoErrors : ExitUsageError;
    }
}

} // namespace

int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow, std::ostream& out,
                   std::ostream& err) {
    CLI::App app{"Database Check and Repair: checks, repairs and optimizes the Jobs and Library databases.\n"
                 "Without a subcommand the window opens.",
                 "crvnt_dbrepair5"};
    std::string installation;
    // Set before the subcommands are added, which inherit the footer: every help screen ends with it.
    AddProgramOptions(app, installation);
    std::vector<std::unique_ptr<ISubcommand>> subcommands = AddSubcommands(app);
    app.require_subcommand(0, 1);
    if (std::optional<int> rc = Parse(app, argc, argv, out, err))
        return *rc;

    try {
        ApplyInstallationOption(installation);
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

int RunWindowCommandLine(int argc, char** argv, const TWindowRunner& runWindow, std::ostream& out,
                         std::ostream& err) {
    CLI::App app{"The window of Database Check and Repair. crvnt_dbrepair5 starts it when it is given no "
                 "subcommand.",
                 WindowProgramFileName};
    std::string installation;
    AddProgramOptions(app, installation);
    if (std::optional<int> rc = Parse(app, argc, argv, out, err))
        return *rc;

    try {
        ApplyInstallationOption(installation);
        if (!DisplayAvailable()) {
            err << NoDisplayMessage << '\n';
            return ExitOperationalError;
        }
        // crvnt_dbrepair5 starts the window with its own path as argv[0].
        if (argc > 0 && argv[0] != nullptr)
            SetStartingProgramFileName(std::filesystem::path(argv[0]).filename().string());
        return runWindow(argc, argv);
    } catch (const std::exception& e) {
        err << TerminalText(e.what()) << '\n';
        return ExitOperationalError;
    }
}

int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow) {
    return RunCommandLine(argc, argv, runWindow, std::cout, std::cerr);
}

} // namespace crvnt

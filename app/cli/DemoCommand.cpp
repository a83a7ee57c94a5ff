// The command line's demo subcommand (see DemoCommand.h).
#include "app/cli/DemoCommand.h"

#include "app/cli/CommandLine.h"
#include "data/CrvntExceptions.h"
#include "demo/DemoGenerator.h"
#include "demo/FaultInjection.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

namespace crvnt {

struct TDemoCommandOptions {
    std::string Folder;
    uint32_t Seed = 1;
    std::string Size = "small";
    int ItemsPerJob = 0;       // 0: as the size gives
    int ResourcesPerItem = -1; // -1: as the size gives
    std::string Faults = "none";
    bool OldStructure = false;
    bool ListFaults = false;
};

namespace {

// A path quoted for a POSIX shell.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

void ListFaults(std::ostream& out) {
    out << "Faults (\"all\" is every fault not marked *):\n";
    for (const auto& f : FaultCatalogue())
        out << fmt::format("  {:<25}{} {:<8} {}/{}: {}\n", f.Name, f.InAll ? ' ' : '*',
                           f.Physical ? "physical" : "logical", f.Database, f.Table, f.Description);
    out << "* named only: the tool cannot repair these, or needs \"Reconstruct Index Files\" for them.\n"
        << "With --old-structure \"all\" also leaves out blob-chain and blob-length: the structure updates "
           "at\n"
        << "start-up rewrite the tables with BLOB fields and stop at a broken chain.\n";
}

// The generator's options from the command line's; ECrvntException for an unknown size or fault.
TDemoOptions DemoOptionsOf(const TDemoCommandOptions& o) {
    TDemoOptions options;
    options.Seed = o.Seed;
    options.Structure = o.OldStructure ? skOld : skCurrent;
    options.Size = ParseDemoSize(o.Size);
    if (o.ItemsPerJob > 0)
        options.Size.ItemsPerJob = o.ItemsPerJob;
    if (o.ResourcesPerItem >= 0)
        options.Size.ResourcesPerItem = o.ResourcesPerItem;
    options.Faults = ParseFaultList(o.Faults, options.Structure);
    return options;
}

// What was made: folders, size, record counts, faults, and the command line that checks it.
void PrintDemo(std::ostream& out, const TDemoInstallation& layout, const TDemoOptions& options,
               const TDemoResult& result) {
    out << "Demo installation created in " << layout.Root << "\n"
        << "  settings:    " << layout.IniFile << "\n"
        << "  Jobs:        " << layout.JobsFolder << "\n"
        << "  Library:     " << layout.LibraryFolder << "\n"
        << "  blank zips:  " << layout.DBZipsFolder << "\n";
    const TDemoSize& s = options.Size;
    out << fmt::format("Seed {}; {} jobs, {} items per job, {} resources per item, {} users; {} structure\n",
                       options.Seed, s.Jobs, s.ItemsPerJob, s.ResourcesPerItem, s.Users,
                       options.Structure == skOld ? "old" : "current");
    out << "Records (before faults):\n";
    for (const auto& [table, count] : result.RecordCounts)
        out << fmt::format("  {:<28}{:>10}\n", table, count);
    if (result.Faults.empty()) {
        out << "Faults injected: none\n";
    } else {
        out << "Faults injected (" << result.Faults.size() << "):\n";
        for (const auto& f : result.Faults)
            out << fmt::format("  {:<25}{:<24}{}\n", FaultInfo(f.Fault).Name, f.Database + "/" + f.Table,
                               TerminalText(f.Detail));
    }
    const std::string variables = "XDG_DATA_HOME=" + ShellQuote(layout.UserAppData) +
                                  " CRVNT_COMMON_APPDATA=" + ShellQuote(layout.CommonAppData);
    out << "Check it with:\n"
        << "  " << variables << " crvnt_dbrepair5 --installation single check --mode check\n"
        << "Open the window on it with:\n"
        << "  " << variables << " crvnt_dbrepair5 --installation single\n"
        << "The folder can be copied or moved: name the new place in both variables.\n";
}

} // namespace

TDemoCommand::TDemoCommand(CLI::App& parent) : Options(std::make_unique<TDemoCommandOptions>()) {
    TDemoCommandOptions& o = *Options;
    Command =
        parent.add_subcommand("demo", "Create a demo installation (databases, settings, blank zips) in a "
                                      "new folder, optionally with injected faults");
    Command->add_option("folder", o.Folder, "New or empty folder for the demo installation");
    Command->add_option("--seed", o.Seed, "Seed of the made-up contents (default 1)");
    Command->add_option("--size", o.Size, "small, medium, large or a number of jobs (default small)");
    Command->add_option("--items-per-job", o.ItemsPerJob, "Average items per job (default: by size)")
        ->check(CLI::Range(1, 5000));
    Command
        ->add_option("--resources-per-item", o.ResourcesPerItem,
                     "Average resource records per item (default: by size)")
        ->check(CLI::Range(0, 200));
    Command->add_option("--faults", o.Faults, "all, none, or fault names separated by commas (default none)");
    Command->add_flag("--old-structure", o.OldStructure,
                      "Databases of the older structure that the start-up updates bring up to date");
    Command->add_flag("--list-faults", o.ListFaults, "List the fault names and exit");
}

TDemoCommand::~TDemoCommand() = default;

bool TDemoCommand::Chosen() const {
    return Command->parsed();
}

int TDemoCommand::Run(std::ostream& out, std::ostream& err) const {
    const TDemoCommandOptions& o = *Options;
    if (o.ListFaults) {
        ListFaults(out);
        return ExitNoErrors;
    }
    if (o.Folder.empty()) {
        err << "demo: a folder is required (or --list-faults)\n";
        return ExitUsageError;
    }
    TDemoOptions options;
    try {
        options = DemoOptionsOf(o);
    } catch (const ECrvntException& e) {
        err << "demo: " << TerminalText(e.what()) << '\n';
        return ExitUsageError;
    }
    try {
        const TDemoInstallation layout = DemoInstallationLayout(o.Folder);
        const TDemoResult result = CreateDemoInstallation(o.Folder, options);
        PrintDemo(out, layout, options, result);
        return ExitNoErrors;
    } catch (const std::exception& e) {
        err << "demo: " << TerminalText(e.what()) << '\n';
        return ExitOperationalError;
    }
}

} // namespace crvnt

#pragma once
// The command line of crvnt_dbrepair5. Without a subcommand the window opens (when the program was
// built with it); subcommands run headless: `check` (a check run), `table` (one table), `demo` (a demo
// installation). Exit codes follow fsck: 0 no errors; 1 errors found and all repaired; 4 errors
// remain; 8 operational error; 16 usage error; 32 stopped by the user.
//
// Adding a subcommand: a class that adds itself to the parser in its constructor and offers
//     bool Chosen() const;                               // the last parse chose it
//     int Run(std::ostream& out, std::ostream& err);     // runs it, returns the exit code
// and one line in AddSubcommands (app/cli/Subcommands.cpp).

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace crvnt {

inline constexpr int ExitNoErrors = 0;
inline constexpr int ExitErrorsRepaired = 1;
inline constexpr int ExitErrorsRemain = 4;
inline constexpr int ExitOperationalError = 8;
inline constexpr int ExitUsageError = 16;
inline constexpr int ExitStopped = 32;

// A subcommand as the command line runs it.
class ISubcommand {
public:
    virtual ~ISubcommand() = default;
    virtual bool Chosen() const = 0;
    virtual int Run(std::ostream& out, std::ostream& err) = 0;
};

// Wraps any class with Chosen() and Run(out, err) (constructed from the parent parser).
template <typename T> class TSubcommandAdapter final : public ISubcommand {
public:
    explicit TSubcommandAdapter(CLI::App& parent) : Command(parent) {}
    bool Chosen() const override { return Command.Chosen(); }
    int Run(std::ostream& out, std::ostream& err) override { return Command.Run(out, err); }

private:
    T Command;
};

template <typename T> std::unique_ptr<ISubcommand> MakeSubcommand(CLI::App& parent) {
    return std::make_unique<TSubcommandAdapter<T>>(parent);
}

// Adds every subcommand of the program to the parser (app/cli/Subcommands.cpp).
std::vector<std::unique_ptr<ISubcommand>> AddSubcommands(CLI::App& app);

// A message for the terminal: engine text (Windows-1252) as UTF-8, CR LF line breaks as "\n".
std::string TerminalText(std::string_view engineText);

// Opens the window and runs it until it closes; returns the process exit code.
using TWindowRunner = std::function<int(int& argc, char** argv)>;

// Parses the command line and runs the chosen subcommand, or the window when there is none (and a
// window runner is given). Returns the process exit code. Results go to out, messages to err.
int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow, std::ostream& out,
                   std::ostream& err);
int RunCommandLine(int argc, char** argv, const TWindowRunner& runWindow = {});

// The command line of the window program (WindowLauncher.h): the program's options without
// subcommands. Without a display the message goes to err and the result is 8; otherwise the program
// named by argv[0] becomes the starting program (SetStartingProgramFileName) and runWindow runs.
int RunWindowCommandLine(int argc, char** argv, const TWindowRunner& runWindow, std::ostream& out,
                         std::ostream& err);

} // namespace crvnt

#pragma once
// `crvnt_dbrepair5 demo`: creates a demo installation to try the tool on.
//
//   demo <folder> [--seed N] [--size small|medium|large|N] [--items-per-job N]
//        [--resources-per-item N] [--faults all|none|name,name...] [--old-structure]
//   demo --list-faults
//
// The folder must be new or empty. Standard output carries what was made (folders, record counts,
// the faults injected) and the command lines that run a check on it and open the window on it;
// --list-faults prints the fault names with what each does, marking those that "all" leaves out.
// Exit codes: 0 done, 8 the demo could not be made (the message names why), 16 usage error (also an
// unknown fault name or size).

#include <iosfwd>
#include <memory>

namespace CLI {
class App;
}

namespace crvnt {

struct TDemoCommandOptions;

class TDemoCommand {
public:
    // Adds the "demo" subcommand to a parser.
    explicit TDemoCommand(CLI::App& parent);
    ~TDemoCommand();
    TDemoCommand(const TDemoCommand&) = delete;
    TDemoCommand& operator=(const TDemoCommand&) = delete;

    // Whether the last parse chose the "demo" subcommand.
    bool Chosen() const;
    // Makes the demo; returns the exit code. Results go to out, messages to err.
    int Run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* Command = nullptr;
    std::unique_ptr<TDemoCommandOptions> Options;
};

} // namespace crvnt

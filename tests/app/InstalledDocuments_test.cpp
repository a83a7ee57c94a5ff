// The manual page and the bash completion that the package installs (packaging/) are written by
// hand: every command and option that the help screens show must be named in both.
#include "app/cli/CommandLine.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace crvnt {
namespace {

const std::filesystem::path Packaging =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "packaging";

std::string HelpScreen(std::vector<std::string> args) {
    args.insert(args.begin(), "crvnt_dbrepair5");
    args.push_back("--help");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine(static_cast<int>(args.size()), argv.data(), {}, out, err), ExitNoErrors);
    const std::string text = out.str();
    return text.substr(0, text.find("\nExit codes:"));
}

// The long options of a help screen ("--jobs-dir") and the subcommands it lists.
struct THelpNames {
    std::set<std::string> Options;
    std::set<std::string> Subcommands;
};

THelpNames NamesOf(const std::string& help) {
    THelpNames names;
    std::istringstream lines(help);
    std::string line;
    bool inSubcommands = false;
    const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
    while (std::getline(lines, line)) {
        if (line.rfind("Subcommands:", 0) == 0 || line.rfind("Options:", 0) == 0 ||
            line.rfind("Positionals:", 0) == 0) {
            inSubcommands = line.rfind("Subcommands:", 0) == 0;
            continue;
        }
        if (inSubcommands && line.size() > 2 && line[2] != ' ') {
            names.Subcommands.insert(line.substr(2, line.find(' ', 2) - 2));
        } else if (!inSubcommands && line.rfind("  -", 0) == 0) {
            const std::string head = line.substr(0, line.find(' ', 2));
            for (auto it = std::sregex_iterator(head.begin(), head.end(), option);
                 it != std::sregex_iterator(); ++it)
                names.Options.insert((*it)[2]);
        }
    }
    return names;
}

// A name as roff writes it: every "-" as "\-".
std::string Roff(const std::string& name) {
    std::string text;
    for (char c : name)
        text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

// A name standing alone in the completion script: in a word list, a case pattern or a test.
std::regex Word(const std::string& name) {
    return std::regex("(^|[\\s\"])" + name + "($|[\\s\")])");
}

TEST(InstalledDocuments, ManualPageAndCompletionNameEveryCommandAndOption) {
    const std::string manual = apptest::ReadFile((Packaging / "crvnt_dbrepair5.1").string());
    const std::string completion =
        apptest::ReadFile((Packaging / "crvnt_dbrepair5.bash-completion").string());
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(completion.empty());

    std::vector<std::vector<std::string>> screens = {{}};
    size_t checkedOptions = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const std::vector<std::string> command = screens[i];
        const THelpNames names = NamesOf(HelpScreen(command));
        std::string where = "crvnt_dbrepair5";
        for (const std::string& word : command)
            where += " " + word;
        for (const std::string& subcommand : names.Subcommands) {
            std::vector<std::string> sub = command;
            sub.push_back(subcommand);
            screens.push_back(sub);
            std::string full = command.empty() ? subcommand : command.back() + " " + subcommand;
            EXPECT_NE(manual.find(command.empty() ? ".SS " + subcommand : full), std::string::npos)
                << "the manual page lacks " << where << " " << subcommand;
            EXPECT_TRUE(std::regex_search(completion, Word(subcommand)))
                << "the completion lacks " << where << " " << subcommand;
        }
        for (const std::string& option : names.Options) {
            ++checkedOptions;
            EXPECT_NE(manual.find(Roff(option)), std::string::npos)
                << "the manual page lacks " << where << " " << option;
            EXPECT_TRUE(std::regex_search(completion, Word(option)))
                << "the completion lacks " << where << " " << option;
        }
    }
    EXPECT_GE(screens.size(), 13u) << "the help screens were not all found";
    EXPECT_GE(checkedOptions, 30u);
}

// The exit codes and environment variables of the help footer are in the manual page too.
TEST(InstalledDocuments, ManualPageHasTheExitCodesAndTheEnvironment) {
    const std::string manual = apptest::ReadFile((Packaging / "crvnt_dbrepair5.1").string());
    for (const char* code : {".B 0\n", ".B 1\n", ".B 4\n", ".B 8\n", ".B 16\n", ".B 32\n"})
        EXPECT_NE(manual.find(code), std::string::npos) << code;
    for (const char* variable : {"CRVNT_INSTALLATION", "XDG_DATA_HOME", "CRVNT_COMMON_APPDATA",
                                 "CRVNT_JOBS_DB_PASSWORD", "CRVNT_LIBRARY_DB_PASSWORD", "DISPLAY"})
        EXPECT_NE(manual.find(variable), std::string::npos) << variable;
    for (const char* section :
         {".SH NAME", ".SH SYNOPSIS", ".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES"})
        EXPECT_NE(manual.find(section), std::string::npos) << section;
}

} // namespace
} // namespace crvnt

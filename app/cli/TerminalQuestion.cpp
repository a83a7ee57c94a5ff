#include "app/cli/TerminalQuestion.h"

#include "app/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>

namespace crvnt {

namespace {

// The middle paragraphs of a message-box question: without the question itself (first) and the
// button instruction (last), which the terminal's prompt replaces.
std::string QuestionNotes(std::string_view question) {
    constexpr std::string_view Break = "\r\n\r\n";
    size_t first = question.find(Break);
    size_t last = question.rfind(Break);
    if (first == std::string_view::npos || last == first)
        return {};
    return TerminalText(question.substr(first + Break.size(), last - first - Break.size()));
}

} // namespace

bool AskOnTerminal(std::string_view question, const char* prompt, std::istream& in, std::ostream& err) {
    if (std::string notes = QuestionNotes(question); !notes.empty())
        err << notes << "\n\n";
    err << prompt;
    err.flush();
    std::string answer;
    if (!std::getline(in, answer)) {
        err << '\n';
        return false;
    }
    answer.erase(
        std::remove_if(answer.begin(), answer.end(), [](unsigned char c) { return std::isspace(c); }),
        answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

} // namespace crvnt

#pragma once
// A message box's Yes/No question asked on a terminal. The box's text is the question, notes and a
// button instruction ("Click Yes when ready."), one paragraph each; on the terminal the notes come
// first and a short prompt takes the place of the question and the instruction, with the answer
// typed after it:
//
//   IMPORTANT: The check requires that the program has exclusive access to the database files.
//   All other copies of the Corvanta program must be closed.
//
//   Start check? [y/N] _

#include <iosfwd>
#include <string_view>

namespace crvnt {

// The terminal's form of the start question.
inline constexpr const char* StartCheckPrompt = "Start check? [y/N] ";

// Writes the question's notes and prompt to err and reads one line from in. True for "y" or "yes"
// in any letter case (blanks ignored); anything else, an empty line and the end of input are No.
bool AskOnTerminal(std::string_view question, const char* prompt, std::istream& in, std::ostream& err);

} // namespace crvnt

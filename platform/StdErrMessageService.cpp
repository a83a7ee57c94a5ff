#include "platform/StdErrMessageService.h"

#include "platform/CodePage.h"

#include <iostream>
#include <string>

namespace crvnt {

namespace {

// The message as terminal text: UTF-8, line breaks as "\n" only.
std::string TerminalText(std::string_view text) {
    std::string utf8 = Win1252ToUtf8(text);
    std::string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
                continue;
            }
            result.push_back('\n');
        } else {
            result.push_back(utf8[i]);
        }
    }
    return result;
}

const char* Prefix(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return "Warning: ";
    case mtError:
        return "Error: ";
    case mtConfirmation:
        return "Question: ";
    case mtInformation:
        break;
    }
    return "";
}

} // namespace

TStdErrMessageService::TStdErrMessageService(bool assumeYes) : TStdErrMessageService(assumeYes, std::cerr) {}

TStdErrMessageService::TStdErrMessageService(bool assumeYes, std::ostream& out)
    : AssumeYes(assumeYes), Out(out) {}

TModalResult TStdErrMessageService::MessageDlg(std::string_view text, TMsgDlgType type,
                                               TMsgDlgButtons buttons) {
    std::lock_guard guard(Lock);
    Out << Prefix(type) << TerminalText(text) << '\n';
    TModalResult result = mrOk;
    if (buttons == mbYesNo) {
        if (AssumeYes) {
            Out << "Answered Yes (--yes given).\n";
            result = mrYes;
        } else {
            Out << "Answered No: give --yes to answer Yes.\n";
            result = mrNo;
        }
    }
    Out.flush();
    return result;
}

} // namespace crvnt

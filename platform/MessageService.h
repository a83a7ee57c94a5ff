#pragma once
// The message boxes of the tool: information, warning, error and confirmation, with an OK button or
// Yes and No. The run core and the start-up code talk to the user only through this interface; the
// window shows a message box, the command line writes to standard error.
//
// Texts are Windows-1252 engine texts (they carry table names and engine messages); an
// implementation converts them for its display.

#include <string_view>

namespace crvnt {

enum TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation };

enum TMsgDlgButtons { mbOK, mbYesNo };

enum TModalResult { mrOk, mrYes, mrNo };

class IMessageService {
public:
    virtual ~IMessageService() = default;

    // Shows text with the icon of type and the given buttons and returns the button chosen: mrOk
    // for an OK box, mrYes or mrNo for a question.
    virtual TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;

    void Information(std::string_view text) { MessageDlg(text, mtInformation, mbOK); }
    void Warning(std::string_view text) { MessageDlg(text, mtWarning, mbOK); }
    void Error(std::string_view text) { MessageDlg(text, mtError, mbOK); }
    // A confirmation question with Yes and No; true when answered Yes.
    bool Confirm(std::string_view text) { return MessageDlg(text, mtConfirmation, mbYesNo) == mrYes; }
};

} // namespace crvnt

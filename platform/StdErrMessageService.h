#pragma once
// The command line's message service: every message goes to standard error as UTF-8 text, one
// kind-prefixed paragraph. Nobody is there to answer a question, so a Yes/No question is answered
// Yes only when the user gave --yes beforehand, and No otherwise (the text says so).

#include "platform/MessageService.h"

#include <iosfwd>
#include <mutex>

namespace crvnt {

class TStdErrMessageService final : public IMessageService {
public:
    // assumeYes: the --yes flag. out: where messages go (standard error unless a test says otherwise).
    explicit TStdErrMessageService(bool assumeYes);
    TStdErrMessageService(bool assumeYes, std::ostream& out);

    TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override;

private:
    bool AssumeYes;
    std::ostream& Out;
    std::mutex Lock;
};

} // namespace crvnt

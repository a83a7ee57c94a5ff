#include "platform/StdErrMessageService.h"

#include <gtest/gtest.h>
#include <sstream>

namespace crvnt {
namespace {

TEST(StdErrMessageService, KindsAndTextConversion) {
    std::ostringstream out;
    TStdErrMessageService service(false, out);
    service.Information("Any errors were repaired, none remain.");
    service.Warning("Unable to create folder <x>.");
    service.Error("Fatal Error: caf\xE9\r\n\r\nnext");
    EXPECT_EQ(out.str(), "Any errors were repaired, none remain.\n"
                         "Warning: Unable to create folder <x>.\n"
                         "Error: Fatal Error: caf\xC3\xA9\n\nnext\n");
}

TEST(StdErrMessageService, QuestionsAreAnsweredYesOnlyWithTheYesFlag) {
    std::ostringstream refusedOut;
    TStdErrMessageService refusing(false, refusedOut);
    EXPECT_FALSE(refusing.Confirm("Start the check?"));
    EXPECT_EQ(refusing.MessageDlg("Go on?", mtWarning, mbYesNo), mrNo);
    EXPECT_NE(refusedOut.str().find("Question: Start the check?\n"), std::string::npos);
    EXPECT_NE(refusedOut.str().find("--yes"), std::string::npos);

    std::ostringstream acceptedOut;
    TStdErrMessageService accepting(true, acceptedOut);
    EXPECT_TRUE(accepting.Confirm("Start the check?"));
    EXPECT_EQ(accepting.MessageDlg("Done.", mtInformation, mbOK), mrOk);
}

} // namespace
} // namespace crvnt

#include "platform/InstallationKind.h"
#include "platform/SystemNames.h"

#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

using test::TScopedEnv;

TEST(InstallationKind, NamesAndOptionValues) {
    EXPECT_STREQ(InstallationKindDisplayName(ikSingleUser), "Corvanta Single-User");
    EXPECT_STREQ(InstallationKindDisplayName(ikNetworkClient), "Corvanta Network Client");
    EXPECT_STREQ(InstallationKindDisplayName(ikDatabaseServer), "Corvanta Database Server");
    EXPECT_EQ(ParseInstallationKind("single"), ikSingleUser);
    EXPECT_EQ(ParseInstallationKind("Client"), ikNetworkClient);
    EXPECT_EQ(ParseInstallationKind("SERVER"), ikDatabaseServer);
    EXPECT_EQ(ParseInstallationKind(""), std::nullopt);
    EXPECT_EQ(ParseInstallationKind("single-user"), std::nullopt);
}

TEST(InstallationKind, OptionBeforeEnvironmentBeforeDefault) {
    {
        TScopedEnv env("CRVNT_INSTALLATION", "server");
        EXPECT_EQ(ResolveInstallationKind(std::string("client")), ikNetworkClient);
        EXPECT_EQ(ResolveInstallationKind(std::nullopt), ikDatabaseServer);
    }
    {
        TScopedEnv env("CRVNT_INSTALLATION", "");
        EXPECT_EQ(ResolveInstallationKind(std::nullopt), ikSingleUser);
    }
    {
        TScopedEnv env("CRVNT_INSTALLATION", std::nullopt);
        EXPECT_EQ(ResolveInstallationKind(std::nullopt), ikSingleUser);
    }
}

TEST(InstallationKind, UnknownValuesAreNamedInTheError) {
    TScopedEnv env("CRVNT_INSTALLATION", "workstation");
    try {
        ResolveInstallationKind(std::nullopt);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown installation kind \"workstation\" in the environment variable "
                               "CRVNT_INSTALLATION: use single, client or server.");
    }
    EXPECT_THROW(ResolveInstallationKind(std::string("nsv")), std::invalid_argument);
}

TEST(InstallationKind, FixedOnceForTheProcess) {
    // The first question fixes the kind from the environment; later attempts to change it fail.
    TScopedEnv env("CRVNT_INSTALLATION", "client");
    EXPECT_EQ(GetInstallationKind(), ikNetworkClient);
    EXPECT_NO_THROW(SetInstallationKind(ikNetworkClient));
    EXPECT_THROW(SetInstallationKind(ikDatabaseServer), std::logic_error);
    EXPECT_EQ(GetInstallationKind(), ikNetworkClient);
}

TEST(SystemNames, ComputerAndUserNamesAreAvailable) {
    EXPECT_FALSE(GetComputerNameText().empty());
    EXPECT_EQ(GetLoggedOnUserName().find('\0'), std::string::npos);
}

} // namespace
} // namespace crvnt

#pragma once
// The installation kind: which of the suite's three installations this copy of the tool belongs to.
// It decides where the databases are looked for and is fixed for the whole process before the first
// path is computed. The installer of the designed platform recorded it; here it comes from the
// option "--installation single|client|server", else the environment variable CRVNT_INSTALLATION,
// else it is the single-user kind.

#include <optional>
#include <string>
#include <string_view>

namespace crvnt {

enum TInstallationKind { ikSingleUser, ikNetworkClient, ikDatabaseServer };

// "Corvanta Single-User", "Corvanta Network Client", "Corvanta Database Server".
const char* InstallationKindDisplayName(TInstallationKind kind);
// The option value naming the kind: "single", "client", "server".
const char* InstallationKindOptionValue(TInstallationKind kind);
// The kind an option value names (letter case ignored); nothing for any other text.
std::optional<TInstallationKind> ParseInstallationKind(std::string_view value);

// The kind chosen by the option value when there is one, else by CRVNT_INSTALLATION when it is set
// and not empty, else the single-user kind. An unknown value raises std::invalid_argument with a
// message naming the value and where it came from.
TInstallationKind ResolveInstallationKind(const std::optional<std::string>& optionValue);

// Fixes the process's installation kind. Fixing it again to the same kind does nothing; to another
// kind raises std::logic_error, because paths computed for the first kind may already be in use.
void SetInstallationKind(TInstallationKind kind);
// The process's installation kind. When nobody has fixed it yet, it is fixed here from the
// environment (ResolveInstallationKind without an option).
TInstallationKind GetInstallationKind();

} // namespace crvnt

#include "platform/InstallationKind.h"

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <stdexcept>

namespace crvnt {

namespace {

std::mutex KindLock;
std::optional<TInstallationKind> ProcessKind;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        char cb = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

TInstallationKind Parse(std::string_view value, std::string_view source) {
    if (auto kind = ParseInstallationKind(value)) {
        return *kind;
    }
    throw std::invalid_argument(
        fmt::format("Unknown installation kind \"{}\" in {}: use single, client or server.", value, source));
}

} // namespace

const char* InstallationKindDisplayName(TInstallationKind kind) {
    switch (kind) {
    case ikNetworkClient:
        return "Corvanta Network Client";
    case ikDatabaseServer:
        return "Corvanta Database Server";
    case ikSingleUser:
        break;
    }
    return "Corvanta Single-User";
}

const char* InstallationKindOptionValue(TInstallationKind kind) {
    switch (kind) {
    case ikNetworkClient:
        return "client";
    case ikDatabaseServer:
        return "server";
    case ikSingleUser:
        break;
    }
    return "single";
}

std::optional<TInstallationKind> ParseInstallationKind(std::string_view value) {
    for (TInstallationKind kind : {ikSingleUser, ikNetworkClient, ikDatabaseServer}) {
        if (EqualsNoCase(value, InstallationKindOptionValue(kind))) {
            return kind;
        }
    }
    return std::nullopt;
}

TInstallationKind ResolveInstallationKind(const std::optional<std::string>& optionValue) {
    if (optionValue) {
        return Parse(*optionValue, "the option --installation");
    }
    const char* environment = std::getenv("CRVNT_INSTALLATION");
    if (environment != nullptr && *environment != '\0') {
        return Parse(environment, "the environment variable CRVNT_INSTALLATION");
    }
    return ikSingleUser;
}

void SetInstallationKind(TInstallationKind kind) {
    std::lock_guard guard(KindLock);
    if (ProcessKind && *ProcessKind != kind) {
        throw std::logic_error(
            fmt::format("The installation kind is already fixed as {}; it cannot become {}.",
                        InstallationKindDisplayName(*ProcessKind), InstallationKindDisplayName(kind)));
    }
    ProcessKind = kind;
}

TInstallationKind GetInstallationKind() {
    std::lock_guard guard(KindLock);
    if (!ProcessKind) {
        ProcessKind = ResolveInstallationKind(std::nullopt);
    }
    return *ProcessKind;
}

} // namespace crvnt

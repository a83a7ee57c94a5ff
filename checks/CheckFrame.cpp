#include "checks/CheckFrame.h"

#include "checks/CheckHelpers.h"

#include <exception>

namespace crvnt {

void RunLogicalCheck(TCheckContext& ctx, const std::string& heading, bool& errorsRemain,
                     std::initializer_list<TEngineTable*> writtenTables, const std::function<void()>& body) {
    ctx.AddLogLine(ctx.FCurrentLevel, lkHeading, heading);
    TLevelGuard level(ctx);
    std::string message;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    // Inner operations have restored their own levels while the exception passed them, so the line
    // stands at the check's level.
    for (TEngineTable* table : writtenTables)
        CancelPendingChanges(table);
    ctx.AddLogLine(ctx.FCurrentLevel, lkException, message);
    errorsRemain = true;
}

bool LogFinding(TCheckContext& ctx, bool& errorsRemain, const std::string& text) {
    ctx.AddLogLine(ctx.FCurrentLevel, lkError, text);
    if (!ctx.FRepairing)
        errorsRemain = true;
    return ctx.FRepairing;
}

void LogUnrepairable(TCheckContext& ctx, bool& errorsRemain, const std::string& text) {
    ctx.AddLogLine(ctx.FCurrentLevel, lkError, text);
    errorsRemain = true;
}

void LogRepaired(TCheckContext& ctx, const std::string& text) {
    ctx.AddLogLine(ctx.FCurrentLevel, lkRepaired, text);
}

void LogWarning(TCheckContext& ctx, const std::string& text) {
    ctx.AddLogLine(ctx.FCurrentLevel, lkWarning, text);
}

} // namespace crvnt

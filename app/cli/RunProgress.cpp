#include "app/cli/RunProgress.h"

#include "app/core/CheckLog.h"
#include "platform/CodePage.h"

#include <algorithm>

namespace crvnt {

namespace {

// The physical stage's line that starts an operation on a table, what it is called in the summary,
// and how the progress line names it.
struct TTableLine {
    const char* Prefix;
    const char* Operation;
    const char* Step;
};
constexpr TTableLine TableLines[] = {
    {"Verifying table <", "verify", "Verifying"},
    {"Repairing table <", "repair", "Repairing"},
    {"Repairing and Reconstructing Index of table <", "reconstruct", "Repairing"},
    {"Optimizing table <", "optimize", "Optimizing"},
};

// Below this share of the work done, or this time run, an estimate would be a guess.
constexpr double EstimateFromFraction = 0.02;
constexpr auto EstimateAfter = std::chrono::seconds(2);

} // namespace

std::string TTableOutcome::Result() const {
    if (Failed)
        return "failed";
    if (Errors == 0)
        return "passed";
    return Operation.rfind("verify", 0) == 0 ? "errors" : "repaired";
}

TRunProgress::TRunProgress(std::vector<TTableWork> work, bool optimizes)
    : Work(std::move(work)), Optimizes(optimizes) {
    for (const TTableWork& table : Work)
        TotalWeight += Weight(table.Database, table.Table);
}

// A table's share: its bytes, and one more so that empty tables still move the bar.
int64_t TRunProgress::Weight(TCheckDatabase database, const std::string& table) const {
    for (const TTableWork& work : Work)
        if (work.Database == database && work.Table == table)
            return std::max<int64_t>(work.Bytes, 0) + 1;
    return 0;
}

void TRunProgress::LogLine(int level, int kind, const std::string& text, TClock::time_point now) {
    if (kind == lkDatabase) {
        EndTable(now);
        if (text.rfind("Check of Jobs ", 0) == 0)
            Database = cdJobs;
        else if (text.rfind("Check of Library ", 0) == 0)
            Database = cdLibrary;
        return;
    }
    if (Current && level > TableLevel) {
        Tables.back().Errors += kind == lkError;
        Tables.back().Failed = Tables.back().Failed || kind == lkException;
        return;
    }
    for (const TTableLine& line : TableLines) {
        const std::string prefix = line.Prefix;
        if (kind != lkPlain || text.rfind(prefix, 0) != 0 || text.back() != '>')
            continue;
        std::string table = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        if (Current && line.Operation == std::string("optimize") && Tables.back().Table == table) {
            Tables.back().Operation += "+optimize";
            Optimizing = true;
        } else {
            EndTable(now);
            Tables.push_back({Database, table, line.Operation});
            Current = true;
            Optimizing = false;
            TableStart = now;
            TableLevel = level;
            if (!RunStart)
                RunStart = now;
        }
        Step = line.Step;
        Within = 0;
        StepBase = 0;
        StepLabel.clear();
        return;
    }
    EndTable(now);
}

void TRunProgress::EndTable(TClock::time_point now) {
    if (!Current)
        return;
    Current = false;
    Tables.back().Seconds = std::chrono::duration<double>(now - TableStart).count();
    DoneWeight += Weight(Tables.back().Database, Tables.back().Table);
}

void TRunProgress::StepPercent(const std::string& label, int percent) {
    if (label != StepLabel) {
        StepBase = Within;
        StepLabel = label;
    }
    // A step is taken to be half of what was left when it began; the rest follows with the next.
    Within = std::max(Within, StepBase + (1 - StepBase) * std::clamp(percent, 0, 100) / 200.0);
}

double TRunProgress::Fraction() const {
    if (TotalWeight <= 0)
        return 0;
    double done = static_cast<double>(DoneWeight);
    if (Current) {
        // With optimizing after it, the check of a table is its first half and optimizing the second.
        double within = Within;
        if (Optimizes)
            within = (Optimizing ? 0.5 : 0.0) + within / 2;
        done += within * static_cast<double>(Weight(Tables.back().Database, Tables.back().Table));
    }
    return std::clamp(done / static_cast<double>(TotalWeight), 0.0, 1.0);
}

std::optional<std::chrono::seconds> TRunProgress::Remaining(TClock::time_point now) const {
    double fraction = Fraction();
    if (!RunStart || fraction < EstimateFromFraction || now - *RunStart < EstimateAfter)
        return std::nullopt;
    double elapsed = std::chrono::duration<double>(now - *RunStart).count();
    return std::chrono::seconds(static_cast<int64_t>(elapsed * (1 - fraction) / fraction + 0.5));
}

std::string TRunProgress::CurrentText() const {
    if (!Current)
        return {};
    return std::string(CheckDatabaseCaption(Tables.back().Database)) + "/" +
           Win1252ToUtf8(Tables.back().Table) + ": " + Step;
}

} // namespace crvnt

#include "checks/CheckHelpers.h"

#include "engine/record/FieldDefinition.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineTable.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"

#include <stdexcept>

namespace crvnt {

namespace {

bool IsControlOrSpace(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

std::string AbbreviateText(const std::string& text, int L) {
    size_t begin = 0;
    while (begin < text.size() && IsControlOrSpace(text[begin]))
        ++begin;
    size_t end = text.find('\r', begin);
    if (end == std::string::npos)
        end = text.size();
    std::string rest = text.substr(begin, end - begin);
    const size_t limit = L > 0 ? static_cast<size_t>(L) : 0;
    if (rest.size() <= limit)
        return rest;

    // Cut at a word boundary when character L + 1 would split a word and an earlier space exists.
    size_t cut = limit;
    if (rest[limit] != ' ' && limit > 0) {
        const size_t space = rest.rfind(' ', limit - 1);
        if (space != std::string::npos)
            cut = space + 1;
    }
    rest.resize(cut);
    while (!rest.empty() && IsControlOrSpace(rest.back()))
        rest.pop_back();
    return rest + "...";
}

std::string GetJobDescription(TCheckContext& ctx, int32_t JobID) {
    TEngineTable& jobs = JobsTable(ctx);
    if (!jobs.Locate("JobID", {TEngineValue(int64_t{JobID})}))
        return "???";
    TEngineField& description = jobs.FieldByName("Description");
    if (description.IsNull())
        return "???";
    return AbbreviateText(description.AsString(), LogDescriptionLength);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && UpperEngineText(a) == UpperEngineText(b);
}

std::string NowText() {
    return DateTimeToStr(Now());
}

double TodayDate() {
    const std::tm local = ToLocalTime(Now());
    return DayNumberToDateTime(EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

TEngineTable& ScratchTable(TCheckContext& ctx) {
    if (ctx.tbl2 == nullptr)
        throw std::runtime_error("The check run provides no scratch table");
    return *ctx.tbl2;
}

TEngineTable& JobsTable(TCheckContext& ctx) {
    if (ctx.tblJobs == nullptr)
        throw std::runtime_error("The check run provides no Jobs table");
    if (!ctx.tblJobs->Active())
        ctx.tblJobs->Open();
    return *ctx.tblJobs;
}

std::unique_ptr<TEngineTable> NewJobsTable(TCheckContext& ctx, const std::string& tableName) {
    auto table = std::make_unique<TEngineTable>();
    table->DatabaseName = ScratchTable(ctx).DatabaseName;
    table->TableName = tableName;
    return table;
}

void CancelPendingChanges(TEngineTable* table) noexcept {
    if (table == nullptr)
        return;
    try {
        if (table->Active() &&
            (table->State() == TDatasetState::dsEdit || table->State() == TDatasetState::dsInsert))
            table->Cancel();
    } catch (...) {
    }
}

void CloseQuietly(TEngineTable* table) noexcept {
    if (table == nullptr)
        return;
    CancelPendingChanges(table);
    try {
        if (table->Active())
            table->Close();
    } catch (...) {
    }
}

void CloseTable(TEngineTable* table) {
    if (table == nullptr)
        return;
    CancelPendingChanges(table);
    if (table->Active())
        table->Close();
}

TScratchTableUse::TScratchTableUse(TCheckContext& ctx, const std::string& tableName)
    : Table(ScratchTable(ctx)) {
    CloseTable(&Table);
    Table.TableName = tableName;
    Table.SetIndexName("");
    Table.Open();
}

TScratchTableUse::~TScratchTableUse() {
    CloseQuietly(&Table);
}

void TScratchTableUse::Close() {
    CloseTable(&Table);
}

} // namespace crvnt

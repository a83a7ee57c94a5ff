// Jobs, orphaned records and labour rates.
//
// Ownership in the Jobs database: an item belongs to the job (JobID), a resource of Material, Labour,
// Plant or SubCon to the item (JobID, ItemID), a sub-job entry to its master job (JobID). A record whose
// owner is missing is invisible to the suite. Rather than delete it, a repair creates a container
// owner under the missing key, numbered with a per-check "Ref" counter that appears in the container's
// description and in the log, so that the administrator can find the rescued records and sort them
// out. Jobs are read and written through the run's tblJobs, which the run holds open exclusively.

#include "checks/JobOrphanChecks.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "checks/SequenceChecks.h"
#include "data/CrvntExceptions.h"
#include "data/IniFile.h"
#include "data/InstallPaths.h"
#include "engine/table/EngineTable.h"
#include "platform/Folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace crvnt {

namespace {

constexpr int32_t SuspiciousJobAutoInc = 20000000;
constexpr int32_t ContainerItemDisplayOrder = 100000;
constexpr int ContainerItemFirstRef = 1000;
constexpr int ContainerJobFirstRef = 100;
constexpr int ContainerMasterJobFirstRef = 200;
// The repaired level: the highest, so that no user loses sight of the job.
constexpr int RepairedJobLevel = 5;
// Rates that differ by at most this are the same rate.
constexpr double RateTolerance = 0.0000001;

constexpr const char* SettingsFileName = "Crvnt.INI";
constexpr const char* DefaultsSection = "CheckAndRepair";

std::string Short(const std::string& text) {
    return AbbreviateText(text, LogDescriptionLength);
}

uint32_t AsUnsigned(int64_t value) {
    return static_cast<uint32_t>(value);
}

int32_t IntField(TEngineTable& table, const char* name) {
    return static_cast<int32_t>(table.FieldByName(name).AsInteger());
}

TJobsRunData& RequireJobIDs(TCheckContext& ctx) {
    TJobsRunData* data = FindJobsRunData(ctx);
    if (data == nullptr || !data->JobIDsCreated)
        throw ECrvntException("The list of jobs is not available: the Jobs check did not run");
    return *data;
}

// The decimal text of a setting as a number; nothing when it is not one.
std::optional<double> ParseNumber(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return std::nullopt;
    const std::string s = text.substr(b, e - b + 1);
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double ReadDefault(const TIniFile& ini, const std::string& file, const char* key, double fallback) {
    const std::optional<std::string> text = ini.FindString(DefaultsSection, key);
    if (!text || text->find_first_not_of(" \t") == std::string::npos)
        return fallback;
    const std::optional<double> value = ParseNumber(*text);
    if (!value)
        throw ECrvntException(fmt::format("The setting {} of section [{}] in <{}> is not a number: \"{}\"",
                                          key, DefaultsSection, file, *text));
    return *value;
}

// What the container jobs of one check get: the settings, no user name (the tool signs nobody in),
// today's date and the repaired level, so that the next check finds nothing to say about them (the
// level of a signed-in user would be 0 here, a level the Jobs check itself rejects).
class TContainerJobMaker {
public:
    // Appends the container job through tblJobs and posts it; returns the JobID the posted record holds.
    int32_t Append(TCheckContext& ctx, int32_t jobID, const std::string& description, bool isMasterJob) {
        if (!Defaults)
            Defaults = ReadContainerJobDefaults();
        TEngineTable& jobs = JobsTable(ctx);
        jobs.Append();
        jobs.FieldByName("JobID").SetInteger(jobID);
        if (isMasterJob)
            jobs.FieldByName("IsMasterJob").SetBoolean(true);
        jobs.FieldByName("Description").SetString(description);
        jobs.FieldByName("Level").SetInteger(RepairedJobLevel);
        jobs.FieldByName("CreateUser").SetString("");
        jobs.FieldByName("LabourRate").SetCurrency(Defaults->LabourRate);
        jobs.FieldByName("HoursPerDay").SetFloat(Defaults->HoursPerDay);
        jobs.FieldByName("CreateDate").SetDateTime(TodayDate());
        jobs.Post();
        return IntField(jobs, "JobID");
    }

private:
    std::optional<TContainerJobDefaults> Defaults;
};

// What distinguishes the two checks of owners in the Jobs table.
struct TOrphanOwnerCheck {
    const char* Heading;
    const char* TableName;
    const char* DescriptionField;
    const char* FindingFormat;   // description, JobID
    const char* ContainerFormat; // Ref
    const char* RepairedFormat;  // Ref
    int FirstRef;
    bool MasterJob;
};

void CheckOrphanOwners(TCheckContext& ctx, bool& ErrorsRemain, const TOrphanOwnerCheck& check) {
    RunLogicalCheck(ctx, check.Heading, ErrorsRemain, {ctx.tbl2, ctx.tblJobs}, [&] {
        int ref = check.FirstRef;
        TContainerJobMaker maker;
        TScratchTableUse records(ctx, check.TableName);
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart(check.Heading, static_cast<int>(records->RecordCount()));
        TJobsRunData& data = RequireJobIDs(ctx);

        for (records->First(); !records->Eof(); records->Next()) {
            if (CheckStopped(ctx))
                return;
            const int32_t jobID = IntField(*records, "JobID");
            if (!data.JobExists(jobID)) {
                const std::string description =
                    Short(records->FieldByName(check.DescriptionField).AsString());
                if (LogFinding(
                        ctx, ErrorsRemain,
                        fmt::format(fmt::runtime(check.FindingFormat), description, AsUnsigned(jobID)))) {
                    const int32_t created = maker.Append(
                        ctx, jobID, fmt::format(fmt::runtime(check.ContainerFormat), AsUnsigned(ref)),
                        check.MasterJob);
                    // Later records of this job are no longer orphans.
                    data.AddJobID(created);
                    LogRepaired(ctx, fmt::format(fmt::runtime(check.RepairedFormat), AsUnsigned(ref)));
                    ++ref;
                }
            }
            ctx.StepProgressStep();
        }
        records.Close();
    });
}

} // namespace

TContainerJobDefaults ReadContainerJobDefaults() {
    TContainerJobDefaults defaults;
    const std::string file = GetSettingsFolder() + SettingsFileName;
    if (!FileExists(file))
        return defaults;
    const TIniFile ini = TIniFile::LoadFromFile(file);
    defaults.LabourRate = ReadDefault(ini, file, "DefaultLabourRate", 0);
    const double hours = ReadDefault(ini, file, "DefaultHoursPerDay", 8);
    defaults.HoursPerDay = hours >= 1 && hours <= 24 ? hours : 8;
    return defaults;
}

void CheckJobs(TCheckContext& ctx, bool& JobsCheckErrors) {
    RunLogicalCheck(ctx, "Checking Jobs", JobsCheckErrors, {ctx.tblJobs}, [&] {
        TEngineTable& jobs = JobsTable(ctx);
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart("Checking Jobs", static_cast<int>(jobs.RecordCount()));

        TJobsRunData& data = JobsRunData(ctx);
        data.CreateJobIDs();

        const int32_t lastAutoInc = jobs.GetLastAutoIncValue();
        if (lastAutoInc > SuspiciousJobAutoInc)
            LogWarning(ctx, fmt::format("Warning: Table's LastAutoInc value is suspiciously high ({}) - "
                                        "Please contact your supplier for advice",
                                        AsUnsigned(lastAutoInc)));

        for (jobs.First(); !jobs.Eof(); jobs.Next()) {
            if (CheckStopped(ctx))
                return;
            const int32_t jobID = IntField(jobs, "JobID");
            data.AddJobID(jobID);
            const int64_t level = jobs.FieldByName("Level").AsInteger();
            if (level < 1 || level > 5) {
                // GetJobDescription locates the job itself, so the cursor stays on this record.
                if (LogFinding(ctx, JobsCheckErrors,
                               fmt::format("Job <{}> has a Level value of {}", GetJobDescription(ctx, jobID),
                                           AsUnsigned(level)))) {
                    jobs.Edit();
                    jobs.FieldByName("Level").SetInteger(RepairedJobLevel);
                    jobs.Post();
                    LogRepaired(ctx, "Level re-set to 5");
                }
            }
            ctx.StepProgressStep();
        }
        data.JobIDsComplete = true;
    });
}

// The items of the Jobs database walked alongside the resources of one table. Both are read in the
// order of their primary index, which begins with (JobID, ItemID), so the item of each resource lies
// at or after the item of the resource before: one forward walk over Items answers every look-up, in
// place of one search of the index per item. Whenever the walk cannot answer for sure (a resource out
// of that order, an item without a key, the cursor moved by an added container item) the item is
// searched for by Locate as before; the walk then goes on from where the search left the cursor (a
// search that finds nothing does not move it). The answer is therefore always Locate's.
class TItemWalk {
public:
    explicit TItemWalk(TEngineTable& items)
        : Items(items), JobID(items.FieldByName("JobID")), ItemID(items.FieldByName("ItemID")) {}

    void Restart() {
        Items.First();
        Started = true;
    }

    bool Find(int32_t jobID, int32_t itemID) {
        if (!Started)
            Restart();
        while (!Items.Eof()) {
            if (!JobID.IsNull() && !ItemID.IsNull()) {
                const auto here = std::make_pair(static_cast<int32_t>(JobID.AsInteger()),
                                                 static_cast<int32_t>(ItemID.AsInteger()));
                const auto wanted = std::make_pair(jobID, itemID);
                if (here == wanted)
                    return true;
                if (wanted < here)
                    break;
            }
            Items.Next();
        }
        return Items.Locate("JobID;ItemID", {TEngineValue(int64_t{jobID}), TEngineValue(int64_t{itemID})});
    }

private:
    TEngineTable& Items;
    TEngineField& JobID;
    TEngineField& ItemID;
    bool Started = false;
};

void CheckOrphanResources(TCheckContext& ctx, bool& ErrorsRemain) {
    std::unique_ptr<TEngineTable> items;
    RunLogicalCheck(ctx, "Checking for Orphan Resource Records", ErrorsRemain, {ctx.tbl2}, [&] {
        items = NewJobsTable(ctx, "Items");
        items->Open();
        int ref = ContainerItemFirstRef;

        for (const char* tableName : JobResourceTables) {
            if (CheckStopped(ctx))
                break;
            TScratchTableUse resources(ctx, tableName);
            TStepProgressGuard progress(ctx);
            ctx.StepProgressStart(fmt::format("Checking {} Table...", tableName),
                                  static_cast<int>(resources->RecordCount()));
            // Resources of one item come one after another (the primary index begins with JobID,
            // ItemID): an item found once need not be searched again.
            bool haveLast = false;
            int32_t lastJobID = 0;
            int32_t lastItemID = 0;
            TItemWalk itemWalk(*items);
            itemWalk.Restart();
            // The same walk finds the broken ordering sequences for the sequence check (SequenceChecks.h).
            TBrokenResourceSetFinder sequences(*resources);
            for (resources->First(); !resources->Eof(); resources->Next()) {
                if (CheckStopped(ctx))
                    return;
                sequences.Add();
                const int32_t jobID = IntField(*resources, "JobID");
                const int32_t itemID = IntField(*resources, "ItemID");
                bool found =
                    (haveLast && jobID == lastJobID && itemID == lastItemID) || itemWalk.Find(jobID, itemID);
                if (!found &&
                    LogFinding(ctx, ErrorsRemain,
                               fmt::format("Orphan found in {} table : <{}>, Job {}: <{}>", tableName,
                                           Short(resources->FieldByName("Description").AsString()),
                                           AsUnsigned(jobID), GetJobDescription(ctx, jobID)))) {
                    // The container item; the next resources of the same item then find it.
                    items->Append();
                    items->FieldByName("JobID").SetInteger(jobID);
                    items->FieldByName("ItemID").SetInteger(itemID);
                    items->FieldByName("DisplayOrder").SetInteger(ContainerItemDisplayOrder);
                    items->FieldByName("Description")
                        .SetString(fmt::format("(Ref: {}) Added for Orphan Resources by Check & Repair on {}",
                                               AsUnsigned(ref), NowText()));
                    for (const char* code : ResTypeCodes)
                        items->FieldByName(std::string("MarkupType") + code).SetString("J");
                    items->Post();
                    LogRepaired(ctx, fmt::format("Item (ref {}) Added to contain orphan resource(s)",
                                                 AsUnsigned(ref)));
                    ++ref;
                    found = true;
                }
                if (found) {
                    haveLast = true;
                    lastJobID = jobID;
                    lastItemID = itemID;
                }
                ctx.StepProgressStep();
            }
            if (TJobsRunData* data = FindJobsRunData(ctx); data != nullptr)
                data->BrokenResourceSets[tableName] = sequences.Finish();
            resources.Close();
        }
        items->Close();
    });
    // Whatever way the check ended: a half-made container item is dropped with the table.
    CloseQuietly(items.get());
}

void CheckOrphanItems(TCheckContext& ctx, bool& ErrorsRemain) {
    CheckOrphanOwners(ctx, ErrorsRemain,
                      {"Checking for Orphan Item Records", "Items", "Description",
                       "Orphan found: <{}>, Job ID {}", "(Ref {}) For ORPHAN Items",
                       "Job (ref {}) created to contain orphan item(s)", ContainerJobFirstRef, false});
}

void CheckOrphanSubJobs(TCheckContext& ctx, bool& ErrorsRemain) {
    CheckOrphanOwners(
        ctx, ErrorsRemain,
        {"Checking for Orphan Sub-Job Entries", "SubJobs", "SubJobDescription",
         "Orphan found: Sub-Job <{}>, Master ID {}", "(Ref {}) Master For ORPHAN Sub-Job Entries",
         "Master Job (ref {}) created to contain orphan entries", ContainerMasterJobFirstRef, true});
}

double TJobLabourRateCache::GetJobLabourRate(TCheckContext& ctx, int32_t JobID) {
    if (Cached && CachedJobID == JobID)
        return CachedRate;
    ++Lookups;
    TEngineTable& jobs = JobsTable(ctx);
    if (!jobs.Locate("JobID", {TEngineValue(int64_t{JobID})}) || jobs.FieldByName("LabourRate").IsNull())
        throw ECrvntException(fmt::format("Failed to get labour rate for Job ID {}", AsUnsigned(JobID)));
    CachedRate = jobs.FieldByName("LabourRate").AsCurrency();
    CachedJobID = JobID;
    Cached = true;
    return CachedRate;
}

void CheckLabourRates(TCheckContext& ctx, bool& ErrorsRemain) {
    RunLogicalCheck(ctx, "Checking Labour Resource Records", ErrorsRemain, {ctx.tbl2}, [&] {
        TJobLabourRateCache rates;
        TScratchTableUse labour(ctx, "Labour");
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart("Checking Labour Resource Records", static_cast<int>(labour->RecordCount()));
        for (labour->First(); !labour->Eof(); labour->Next()) {
            if (CheckStopped(ctx))
                return;
            if (labour->FieldByName("LibResID").AsInteger() == 0) {
                const int32_t jobID = IntField(*labour, "JobID");
                const double rate = labour->FieldByName("Rate").AsCurrency();
                const double jobRate = rates.GetJobLabourRate(ctx, jobID);
                // Amounts are binary floating point: a difference written as exactly 1e-7 may come out
                // a few units of the last place larger, and is still accepted.
                const double slack = 4 * DBL_EPSILON * std::max({std::fabs(rate), std::fabs(jobRate), 1.0});
                if (std::fabs(rate - jobRate) > RateTolerance + slack &&
                    LogFinding(ctx, ErrorsRemain,
                               fmt::format("Record <{}> in job <{}> has an incorrect rate",
                                           Short(labour->FieldByName("Description").AsString()),
                                           GetJobDescription(ctx, jobID)))) {
                    labour->Edit();
                    labour->FieldByName("Rate").SetCurrency(jobRate);
                    labour->Post();
                    LogRepaired(ctx, "Rate reset to job rate");
                }
            }
            ctx.StepProgressStep();
        }
        labour.Close();
    });
}

} // namespace crvnt

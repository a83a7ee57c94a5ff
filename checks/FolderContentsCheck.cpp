// Folder contents: FolderContents (FolderID, JobID) files one job in one folder. The check compares
// the entries with the folder list built by CheckJobFolders and the job list built by CheckJobs (with
// the container jobs of the orphan checks), so it must not work from lists that an earlier check left
// half-built: every entry of a folder or job not yet read would look faulty and, when repairing, be
// deleted.

#include "checks/FolderContentsCheck.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "data/CrvntExceptions.h"
#include "engine/table/EngineTable.h"

#include <fmt/format.h>

namespace crvnt {

namespace {

uint32_t AsUnsigned(int64_t value) {
    return static_cast<uint32_t>(value);
}

TJobsRunData& RequireCompleteLists(TCheckContext& ctx) {
    TJobsRunData* data = FindJobsRunData(ctx);
    if (data == nullptr || !data->FolderListsComplete)
        throw ECrvntException(
            "Folder contents cannot be checked: the job folder check did not read every folder");
    if (!data->JobIDsComplete)
        throw ECrvntException("Folder contents cannot be checked: the Jobs check did not read every job");
    return *data;
}

// Puts the note in front of the job's Comment. A job that cannot be updated keeps its comment: the
// job is in the SuperUser folder either way.
void NoteOrphanMove(TCheckContext& ctx, int32_t jobID) {
    TEngineTable& jobs = JobsTable(ctx);
    if (!jobs.Locate("JobID", {TEngineValue(int64_t{jobID})}))
        return;
    try {
        jobs.Edit();
        TEngineField& comment = jobs.FieldByName("Comment");
        comment.SetString(fmt::format("Orphan - moved to SuperUser by Check & Repair on {}", NowText()) +
                          "\r\n" + comment.AsString());
        jobs.Post();
    } catch (...) {
        CancelPendingChanges(&jobs);
    }
}

} // namespace

void CheckFolderContents(TCheckContext& ctx, bool& ErrorsRemain) {
    RunLogicalCheck(ctx, "Checking Folder Contents", ErrorsRemain, {ctx.tbl2, ctx.tblJobs}, [&] {
        TScratchTableUse contents(ctx, "FolderContents");
        TJobsRunData* lists = FindJobsRunData(ctx);
        const size_t jobCount = lists != nullptr ? lists->FJobIDs.size() : 0;
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart("Checking Folder Contents",
                              static_cast<int>(contents->RecordCount() + jobCount));
        if (CheckStopped(ctx))
            return;
        TJobsRunData& data = RequireCompleteLists(ctx);

        // Entries naming a folder or a job that does not exist.
        contents->First();
        while (!contents->Eof()) {
            if (CheckStopped(ctx))
                return;
            const int32_t folderID = static_cast<int32_t>(contents->FieldByName("FolderID").AsInteger());
            const int32_t jobID = static_cast<int32_t>(contents->FieldByName("JobID").AsInteger());
            std::string finding;
            if (!data.FolderExists(folderID))
                finding = fmt::format("Entry found for non-existent folder (id {})", AsUnsigned(folderID));
            else if (!data.JobExists(jobID))
                finding = fmt::format("Entry found for non-existent job (id {})", AsUnsigned(jobID));
            if (!finding.empty() && LogFinding(ctx, ErrorsRemain, finding)) {
                contents->Delete(); // the cursor is then on the next entry
                LogRepaired(ctx, "Entry deleted");
            } else {
                contents->Next();
            }
            ctx.StepProgressStep();
        }

        // Jobs that stand in no folder.
        for (size_t i = 0; i < data.FJobIDs.size(); ++i) {
            if (CheckStopped(ctx))
                return;
            const int32_t jobID = data.FJobIDs[i];
            if (!contents->Locate("JobID", {TEngineValue(int64_t{jobID})}) &&
                LogFinding(ctx, ErrorsRemain,
                           fmt::format("Job <{}> is an orphan, it is not in a job folder",
                                       GetJobDescription(ctx, jobID)))) {
                if (ctx.FSUfid == 0)
                    throw ECrvntException("There is no SuperUser folder to place orphan jobs in");
                contents->Append();
                contents->FieldByName("FolderID").SetInteger(ctx.FSUfid);
                contents->FieldByName("JobID").SetInteger(jobID);
                contents->Post();
                NoteOrphanMove(ctx, jobID);
                LogRepaired(ctx, "Job has been placed in SuperUser's folder");
            }
            ctx.StepProgressStep();
        }
        contents.Close();
    });
}

} // namespace crvnt

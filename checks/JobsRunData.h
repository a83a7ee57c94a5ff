#pragma once
// The lists the Jobs database checks build during one run and share with the checks that follow:
//
//   FJFolderIDs   FolderID of every Folders record, in the order CheckJobFolders read them (the
//                 table's primary index), followed by the folders CreateRootFolder adds
//   FJFolderData  one TJFolderData per entry of FJFolderIDs (entry i describes folder FJFolderIDs[i]);
//                 repairs update ParentID and IsUserRootFolder, so later passes and later checks see
//                 the repaired tree
//   FJobIDs       JobID of every job in Jobs order (CheckJobs), followed by the container jobs that
//                 CheckOrphanItems and CheckOrphanSubJobs create
//
// They live in the run's TCheckContext (JobsRunData) from CheckJobFolders / CheckJobs until
// FreeJobFolderLists at the end of the Jobs database's run. A check that ended early leaves a list as
// far as it was built; the "Created" and "Complete" marks tell the checks that follow whether they
// have a list at all and whether it holds every record of its table.
//
// Look-ups by ID go through hash indexes kept beside the lists, so that checks over large tables
// (every item, every folder entry) do not scan the lists once per record.

#include "checks/CheckContext.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace crvnt {

// One job folder as the folder checks see it.
struct TJFolderData {
    std::string Name;
    int32_t ParentID = 0;
    bool IsUserRootFolder = false;
    bool Scanned = false; // used only by the circular-reference pass
};

// Resource sets (JobID, ItemID) of one table, by JobID: the ItemIDs.
using TBrokenResourceSets = std::map<int32_t, std::set<int32_t>>;

class TJobsRunData {
public:
    // --- Job folders ------------------------------------------------------------------------------
    // CheckJobFolders created the folder lists (they may still be partial).
    bool FolderListsCreated = false;
    // Every Folders record was loaded into them.
    bool FolderListsComplete = false;
    std::vector<int32_t> FJFolderIDs;
    std::vector<TJFolderData> FJFolderData;

    // Empties the folder lists and marks them created (the start of CheckJobFolders).
    void CreateFolderLists() {
        FJFolderIDs.clear();
        FJFolderData.clear();
        FolderIndex.clear();
        FolderListsCreated = true;
        FolderListsComplete = false;
    }
    // Appends one folder to both lists.
    void AddFolder(int32_t folderID, TJFolderData data) {
        FolderIndex.try_emplace(folderID, FJFolderIDs.size());
        FJFolderIDs.push_back(folderID);
        FJFolderData.push_back(std::move(data));
    }
    // Index of the first entry with that FolderID, or -1.
    int IndexOfFolder(int32_t folderID) const {
        auto it = FolderIndex.find(folderID);
        return it == FolderIndex.end() ? -1 : static_cast<int>(it->second);
    }
    bool FolderExists(int32_t folderID) const { return IndexOfFolder(folderID) >= 0; }
    size_t FolderCount() const { return FJFolderIDs.size(); }

    // --- Jobs -------------------------------------------------------------------------------------
    // CheckJobs created FJobIDs (it may still be partial).
    bool JobIDsCreated = false;
    // CheckJobs read every job into it.
    bool JobIDsComplete = false;
    std::vector<int32_t> FJobIDs;

    // Empties FJobIDs and marks it created (the start of CheckJobs).
    void CreateJobIDs() {
        FJobIDs.clear();
        JobIndex.clear();
        JobIDsCreated = true;
        JobIDsComplete = false;
    }
    void AddJobID(int32_t jobID) {
        FJobIDs.push_back(jobID);
        JobIndex.insert(jobID);
    }
    bool JobExists(int32_t jobID) const { return JobIndex.count(jobID) != 0; }

    // --- Resource sets ----------------------------------------------------------------------------
    // Per resource table, the sets whose DisplayOrders are not 1..n (TBrokenResourceSets), as
    // CheckOrphanResources found them on its walk over the whole table, so that
    // CheckResourceSequences need not walk the table again. A table is missing when that walk did not
    // reach its end. Only the JobID, ItemID and DisplayOrder of resources decide, and no check between
    // the two writes any of them (container items go to Items, labour rates to Labour's Rate);
    // CheckResourceSequences takes each entry out as it uses it.
    std::map<std::string, TBrokenResourceSets> BrokenResourceSets;

private:
    std::unordered_map<int32_t, size_t> FolderIndex; // FolderID -> first index in FJFolderIDs
    std::unordered_set<int32_t> JobIndex;
};

// The run's lists, created empty on first use.
inline TJobsRunData& JobsRunData(TCheckContext& ctx) {
    if (!ctx.JobsRunData)
        ctx.JobsRunData = std::make_shared<TJobsRunData>();
    return *static_cast<TJobsRunData*>(ctx.JobsRunData.get());
}
// The run's lists, or null when no Jobs check has built any yet.
inline TJobsRunData* FindJobsRunData(TCheckContext& ctx) {
    return static_cast<TJobsRunData*>(ctx.JobsRunData.get());
}

// Frees every list (and each TJFolderData record) built for the Jobs database's run.
inline void FreeJobFolderLists(TCheckContext& ctx) {
    ctx.FreeJobFolderLists();
}

} // namespace crvnt

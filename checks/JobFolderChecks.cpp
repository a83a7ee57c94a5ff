// The job folder tree, user accounts and job locks.
//
// Folders (FolderID auto-increment, Name, ParentID with 0 = root level, IsUserRootFolder) form a tree
// in which every user account owns the top-level folder of its name and the top-level "SuperUser"
// folder receives whatever has lost its place. The tree is read once into the run's folder lists;
// the passes work on the lists and write each repair to the table at once, updating the list entry
// so that later passes and later checks see the repaired tree.

#include "checks/JobFolderChecks.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "data/CrvntExceptions.h"
#include "engine/io/EngineError.h"
#include "engine/table/EngineTable.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace crvnt {

namespace {

constexpr const char* SuperUserName = "SuperUser";
constexpr const char* RootLevelText = "Root level";
constexpr const char* SuperUserFolderText = "\\SuperUser";
// Auto-increment values above these are far beyond what the suite ever hands out and point to a
// damaged counter.
constexpr int32_t SuspiciousFolderAutoInc = 1000000;

std::string Short(const std::string& text) {
    return AbbreviateText(text, LogDescriptionLength);
}

bool IsKeyViolation(const EEngineError& e) {
    return e.ErrorCode == ERR_KEY_VIOLATION;
}

TJobsRunData& RequireFolderLists(TCheckContext& ctx) {
    TJobsRunData* data = FindJobsRunData(ctx);
    if (data == nullptr || !data->FolderListsCreated)
        throw ECrvntException("The job folder list is not available: the job folder check did not run");
    return *data;
}

// Pass A: user root folders must stand at the root level.
void MoveNestedUserRootFolders(TCheckContext& ctx, TJobsRunData& data, bool& ErrorsRemain) {
    const size_t count = data.FolderCount();
    for (size_t i = 0; i < count; ++i) {
        if (CheckStopped(ctx))
            return;
        TJFolderData& entry = data.FJFolderData[i];
        if (!entry.IsUserRootFolder || entry.ParentID == 0)
            continue;
        if (LogFinding(ctx, ErrorsRemain,
                       fmt::format("User root folder <{}> is not at the root level", Short(entry.Name)))) {
            MoveFolder(ctx, data.FJFolderIDs[i], 0, RootLevelText);
            data.FJFolderData[i].ParentID = 0;
        }
    }
}

// Pass B: every parent must exist.
void MoveParentlessFolders(TCheckContext& ctx, TJobsRunData& data, bool& ErrorsRemain) {
    for (size_t i = 0; i < data.FolderCount(); ++i) {
        if (CheckStopped(ctx))
            return;
        const TJFolderData& entry = data.FJFolderData[i];
        if (entry.ParentID == 0 || data.FolderExists(entry.ParentID))
            continue;
        if (LogFinding(ctx, ErrorsRemain, fmt::format("Folder <{}> has no parent", Short(entry.Name)))) {
            MoveFolder(ctx, data.FJFolderIDs[i], ctx.FSUfid, SuperUserFolderText);
            data.FJFolderData[i].ParentID = ctx.FSUfid;
        }
    }
}

// Pass C: walks up the parent chain from each folder in list order. When the walk comes back to the
// folder it started from, the folder whose parent is the start is reported and (repairing) moved into
// the SuperUser folder, which breaks the cycle. The Scanned marks stop a walk that runs into a cycle
// not containing its start; they are cleared after each walk so that every folder on a cycle is
// found, whatever walk reached the cycle first. Folders whose chain is known to reach the root level
// are remembered, so that a walk ends as soon as it meets one: the pass stays linear in the number of
// folders for ordinary trees.
void MoveCircularFolders(TCheckContext& ctx, TJobsRunData& data, bool& ErrorsRemain) {
    const size_t count = data.FolderCount();
    std::vector<char> reachesRoot(count, 0);
    std::vector<size_t> walked;
    auto parentIndex = [&](int32_t parentID) { return parentID == 0 ? -1 : data.IndexOfFolder(parentID); };

    for (size_t i = 0; i < count; ++i) {
        if (CheckStopped(ctx))
            return;
        if (reachesRoot[i])
            continue;
        const int32_t startID = data.FJFolderIDs[i];
        walked.clear();
        bool cameBack = false;
        int q = static_cast<int>(i);
        while (q >= 0 && !data.FJFolderData[q].Scanned && !reachesRoot[q]) {
            TJFolderData& entry = data.FJFolderData[q];
            entry.Scanned = true;
            walked.push_back(static_cast<size_t>(q));
            if (entry.ParentID == startID) {
                cameBack = true;
                break;
            }
            q = parentIndex(entry.ParentID);
        }
        const bool grounded = !cameBack && (q < 0 || reachesRoot[q]);
        for (size_t w : walked) {
            data.FJFolderData[w].Scanned = false;
            if (grounded)
                reachesRoot[w] = 1;
        }
        if (!cameBack)
            continue;

        const std::string name = data.FJFolderData[q].Name;
        if (!LogFinding(ctx, ErrorsRemain, fmt::format("Folder <{}> is circularly referenced", Short(name))))
            continue;
        const int32_t folderID = data.FJFolderIDs[q];
        if (folderID == ctx.FSUfid) {
            // The SuperUser folder itself is part of the cycle: moving it into itself would make it its
            // own parent, so it goes to the root level, where it belongs.
            MoveFolder(ctx, folderID, 0, RootLevelText);
            data.FJFolderData[q].ParentID = 0;
        } else {
            MoveFolder(ctx, folderID, ctx.FSUfid, SuperUserFolderText);
            data.FJFolderData[q].ParentID = ctx.FSUfid;
        }
    }
}

// The first root-level folder of a user's name (CheckUserAccounts looks for each user's root folder).
int FindTopLevelFolder(const TJobsRunData& data, const std::string& name) {
    for (size_t i = 0; i < data.FolderCount(); ++i) {
        const TJFolderData& entry = data.FJFolderData[i];
        if (entry.ParentID == 0 && SameTextIgnoringCase(entry.Name, name))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

void CheckJobFolders(TCheckContext& ctx, bool& ErrorsRemain) {
    RunLogicalCheck(ctx, "Checking Job Folders structure", ErrorsRemain, {ctx.tbl2}, [&] {
        TScratchTableUse folders(ctx, "Folders");
        const int32_t lastAutoInc = folders->GetLastAutoIncValue();
        if (lastAutoInc > SuspiciousFolderAutoInc)
            LogWarning(ctx, fmt::format("Warning: Table's LastAutoInc value is suspiciously high ({}) - "
                                        "Please contact your supplier for advice",
                                        static_cast<uint32_t>(lastAutoInc)));

        TJobsRunData& data = JobsRunData(ctx);
        data.CreateFolderLists();
        ctx.FSUfid = 0;

        for (folders->First(); !folders->Eof(); folders->Next()) {
            if (CheckStopped(ctx))
                return;
            const auto folderID = static_cast<int32_t>(folders->FieldByName("FolderID").AsInteger());
            TJFolderData entry;
            entry.Name = folders->FieldByName("Name").AsString();
            entry.ParentID = static_cast<int32_t>(folders->FieldByName("ParentID").AsInteger());
            entry.IsUserRootFolder = folders->FieldByName("IsUserRootFolder").AsBoolean();
            // Whatever its level, the last folder of that name read is the SuperUser folder.
            if (SameTextIgnoringCase(entry.Name, SuperUserName))
                ctx.FSUfid = folderID;
            data.AddFolder(folderID, std::move(entry));
        }
        data.FolderListsComplete = true;

        if (ctx.FSUfid == 0 && LogFinding(ctx, ErrorsRemain, "No root folder exists for SuperUser"))
            ctx.FSUfid = CreateRootFolder(ctx, SuperUserName, &*folders);

        MoveNestedUserRootFolders(ctx, data, ErrorsRemain);
        MoveParentlessFolders(ctx, data, ErrorsRemain);
        MoveCircularFolders(ctx, data, ErrorsRemain);
        folders.Close();
    });
}

void MoveFolder(TCheckContext& ctx, int32_t FolderID, int32_t NewParentID, const std::string& Destination) {
    TLevelGuard level(ctx);
    TEngineTable& folders = ScratchTable(ctx);
    if (!folders.Locate("FolderID", {TEngineValue(int64_t{FolderID})}))
        throw ECrvntException("Unable to position table on folder");
    const std::string name = Short(folders.FieldByName("Name").AsString());
    try {
        folders.Edit();
        folders.FieldByName("ParentID").SetInteger(NewParentID);
        folders.Post();
    } catch (const EEngineError& e) {
        CancelPendingChanges(&folders);
        if (IsKeyViolation(e))
            throw ECrvntException(fmt::format("Unable to move folder <{}> to {} due to name clash - please "
                                              "rename existing folder at that level",
                                              name, Destination));
        throw;
    } catch (...) {
        CancelPendingChanges(&folders);
        throw;
    }
    LogRepaired(ctx, fmt::format("Folder <{}> moved to {}", name, Destination));
}

int32_t CreateRootFolder(TCheckContext& ctx, const std::string& Name, TEngineTable* Table) {
    std::unique_ptr<TEngineTable> own;
    if (Table == nullptr) {
        own = NewJobsTable(ctx, "Folders");
        Table = own.get();
    }
    TLevelGuard level(ctx);
    int32_t folderID = 0;
    try {
        if (!Table->Active())
            Table->Open();
        try {
            Table->Append();
            Table->FieldByName("Name").SetString(Name);
            Table->FieldByName("ParentID").SetInteger(0);
            Table->FieldByName("IsUserRootFolder").SetBoolean(true);
            Table->Post();
        } catch (const EEngineError& e) {
            CancelPendingChanges(Table);
            if (IsKeyViolation(e))
                throw ECrvntException(fmt::format("Unable to create root folder <{}> due to name clash - "
                                                  "please rename existing top level folder",
                                                  Short(Name)));
            throw;
        } catch (...) {
            CancelPendingChanges(Table);
            throw;
        }
        folderID = static_cast<int32_t>(Table->FieldByName("FolderID").AsInteger());
        JobsRunData(ctx).AddFolder(folderID, TJFolderData{Name, 0, true, false});
        LogRepaired(ctx, fmt::format("Folder <{}> created", Short(Name)));
        if (own)
            own->Close();
    } catch (...) {
        if (own)
            CloseQuietly(own.get());
        throw;
    }
    return folderID;
}

void CheckUserAccounts(TCheckContext& ctx, bool& ErrorsRemain) {
    RunLogicalCheck(ctx, "Checking User Accounts", ErrorsRemain, {ctx.tbl2}, [&] {
        TScratchTableUse users(ctx, "Users");

        if (!users->Locate("Name", {TEngineValue(std::string(SuperUserName))}, loCaseInsensitive) &&
            LogFinding(ctx, ErrorsRemain, "SuperUser account does not exist")) {
            users->Append();
            users->FieldByName("Name").SetString(SuperUserName);
            users->FieldByName("Level").SetInteger(5);
            users->FieldByName("LibMaintainer").SetBoolean(true);
            users->FieldByName("Administrator").SetBoolean(true);
            users->Post();
            LogRepaired(ctx, "SuperUser account added with BLANK password.");
        }

        TJobsRunData& data = RequireFolderLists(ctx);

        // Every user needs a top-level folder of its name that is a user root folder.
        for (users->First(); !users->Eof(); users->Next()) {
            if (CheckStopped(ctx))
                return;
            const std::string userName = users->FieldByName("Name").AsString();
            const int folder = FindTopLevelFolder(data, userName);
            if (folder >= 0) {
                const TJFolderData& entry = data.FJFolderData[folder];
                if (!entry.IsUserRootFolder)
                    LogUnrepairable(
                        ctx, ErrorsRemain,
                        fmt::format("User <{}> has no root folder - please rename top-level folder "
                                    "with this name, then repair will be possible",
                                    Short(entry.Name)));
                continue;
            }
            if (LogFinding(ctx, ErrorsRemain,
                           fmt::format("User <{}> has no root job folder", Short(userName))))
                CreateRootFolder(ctx, userName, nullptr);
        }

        // Every user root folder needs its user.
        for (size_t i = 0; i < data.FolderCount(); ++i) {
            if (CheckStopped(ctx))
                return;
            if (!data.FJFolderData[i].IsUserRootFolder)
                continue;
            const std::string name = data.FJFolderData[i].Name;
            if (users->Locate("Name", {TEngineValue(name)}, loCaseInsensitive))
                continue;
            ctx.AddLogLine(
                ctx.FCurrentLevel, lkError,
                fmt::format("User root folder <{}> has no corresponding user account", Short(name)));
            if (!ctx.FRepairing) {
                ErrorsRemain = true;
            } else if (ErrorsRemain) {
                // Converting folders on top of errors left unrepaired could hand a user's jobs to the
                // wrong place; the administrator repairs the rest first.
                ctx.AddLogLine(ctx.FCurrentLevel, lkError,
                               "Skipping repair because of previous unrepaired errors");
            } else {
                ConvertUserRootFolder(ctx, name);
                data.FJFolderData[i].IsUserRootFolder = false;
            }
        }
        users.Close();
    });
}

void ConvertUserRootFolder(TCheckContext& ctx, const std::string& Name) {
    std::unique_ptr<TEngineTable> folders = NewJobsTable(ctx, "Folders");
    TLevelGuard level(ctx);
    try {
        folders->Open();
        if (!folders->Locate("ParentID;Name", {TEngineValue(int64_t{0}), TEngineValue(Name)},
                             loCaseInsensitive))
            throw ECrvntException("Unable to position table on folder");
        folders->Edit();
        // Null, not false: the suite's own "ordinary folder" value.
        folders->FieldByName("IsUserRootFolder").Clear();
        folders->Post();
        LogRepaired(ctx, "Folder has been converted to a normal top-level folder");
        folders->Close();
    } catch (...) {
        CloseQuietly(folders.get());
        throw;
    }
}

void CheckJobLocks(TCheckContext& ctx, bool& ErrorsRemain) {
    RunLogicalCheck(ctx, "Checking Job Locks table", ErrorsRemain, {ctx.tbl2}, [&] {
        TScratchTableUse locks(ctx, "JobLocks");
        if (CheckStopped(ctx))
            return;
        if (!locks->IsEmpty()) {
            // No program of the suite runs during a check, so every lock left in the table is stale.
            if (ctx.FRepairing) {
                LogRepaired(ctx, "Emptying redundant records from Job Locks table");
                locks->EmptyTable();
            } else {
                LogWarning(ctx, "Table contains redundant records (non-critical error)");
            }
        }
        locks.Close();
    });
}

} // namespace crvnt

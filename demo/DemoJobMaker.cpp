// The Jobs half of the demo maker (see DemoMaker.h): job status names, users with their folder trees,
// and the jobs one at a time with their items, resources and sub-job entries.
//
// What makes the result pass every check: each job stands in exactly one existing folder; every
// item, resource and sub-job entry has its owner; display orders are 1..n per record set (as a
// permutation of the creation order, as users leave them); labour taken from no library resource
// carries its job's labour rate; levels are 1..5; every user has a top-level root folder of the same
// name and every root folder a user; JobLocks is empty.

#include "demo/DemoMaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace crvnt::demo_detail {

using namespace DemoWords;

namespace {

const char* const JobResourceTables[] = {"Material", "Labour", "Plant", "SubCon"};

// The cost total of a job's resources, kept to four decimals after every row as the structure
// updates work it out:
//   Material, Plant   (DefaultWaste / 100 + 1) x Quantity x Rate
//   Labour            Men x Quantity x Rate
//   SubCon            Quantity x Rate
long double CostTotal(const std::vector<TJobResource>& resources) {
    long double cost = 0;
    for (const auto& r : resources) {
        long double term = 0;
        switch (r.Type) {
        case 0:
        case 2:
            term = (static_cast<long double>(r.Waste) / 100 + 1) * r.Quantity * r.Rate;
            break;
        case 1:
            term = static_cast<long double>(r.Men) * r.Quantity * r.Rate;
            break;
        default:
            term = static_cast<long double>(r.Quantity) * r.Rate;
        }
        cost = std::nearbyint(cost * 10000.0L + term * 10000.0L) / 10000.0L;
    }
    return cost;
}

void AppendJobItem(TDemoTable& items, int32_t jobID, const TJobItem& it) {
    items.Append();
    items.SetInt("JobID", jobID);
    items.SetInt("ItemID", it.ItemID);
    items.SetInt("DisplayOrder", it.DisplayOrder);
    items.SetText("Description", it.Description);
    items.SetText("Code", it.Code);
    items.SetFloat("Quantity", it.Quantity);
    items.SetText("Unit", it.Unit);
    items.SetBool("IsHeading", it.IsHeading);
    items.SetBool("IsExcluded", false);
    items.SetBool("IsBookmarked", it.Bookmarked);
    for (const char* m : {"MarkupTypeM", "MarkupTypeL", "MarkupTypeP", "MarkupTypeS"})
        items.SetText(m, "N");
    items.SetInt("Frequency", 1);
    items.Post();
}

void AppendJobResource(TDemoTable& t, int32_t jobID, const TJobResource& r) {
    t.Append();
    t.SetInt("JobID", jobID);
    t.SetInt("ItemID", r.ItemID);
    t.SetInt("ResID", r.ResID);
    t.SetInt("DisplayOrder", r.DisplayOrder);
    t.SetText("Description", r.Description);
    t.SetText("Code", r.Code);
    t.SetFloat("Quantity", r.Quantity);
    t.SetText("Unit", r.Unit);
    t.SetMoney("Rate", r.Rate);
    if (r.Type == 0 || r.Type == 2)
        t.SetFloat("DefaultWaste", r.Waste);
    if (r.Type == 1)
        t.SetFloat("Men", r.Men);
    if (r.Type == 3)
        t.SetText("Supplier", r.Supplier);
    t.SetInt("LibResID", r.LibResID);
    t.Post();
}

} // namespace

// The tables the jobs are written to, open while the jobs are made.
struct TDemoMaker::TJobTables {
    std::unique_ptr<TDemoTable> Jobs, Items, Resources[4], Contents, SubJobs;

    void Close() {
        SubJobs->Close();
        Contents->Close();
        for (auto& t : Resources)
            t->Close();
        Items->Close();
        Jobs->Close();
    }
};

void TDemoMaker::MakeJobs() {
    MakeJobStatusValues();
    MakeUsers();
    MakeFolders();

    TJobTables tables;
    tables.Jobs = Open(dkJobs, "Jobs");
    tables.Items = Open(dkJobs, "Items");
    for (int type = 0; type < 4; ++type)
        tables.Resources[type] = Open(dkJobs, JobResourceTables[type]);
    tables.Contents = Open(dkJobs, "FolderContents");
    tables.SubJobs = Open(dkJobs, "SubJobs");

    const int masters = Size.Jobs >= 6 ? std::max(2, Size.Jobs / 10) : (Size.Jobs >= 3 ? 1 : 0);
    const int regular = Size.Jobs - masters;
    // The latest regular jobs, from which a master job takes its sub-jobs (the phases of a
    // development are estimated about the same time); a window, not the whole list.
    constexpr size_t RecentJobs = 64;
    std::vector<TJobRef> recent;
    for (int j = 0; j < Size.Jobs; ++j) {
        const TJobDraft draft = DrawJob(j >= regular);
        const TJobRef job = AppendJob(*tables.Jobs, j, draft);
        AppendJobRecords(tables, job.JobID, draft);
        if (draft.Master) {
            AppendSubJobs(*tables.SubJobs, job.JobID, recent);
            continue;
        }
        if (recent.size() == RecentJobs)
            recent.erase(recent.begin());
        recent.push_back(job);
    }
    tables.Close();
}

void TDemoMaker::MakeJobStatusValues() {
    auto t = Open(dkJobs, "JobStatusValues");
    int order = 0;
    for (const char* name : StatusNames) {
        t->Append();
        t->SetText("Name", name);
        t->SetInt("DisplayOrder", ++order);
        t->Post();
    }
    t->Close();
}

// The SuperUser (level 5, library maintainer and administrator) and Size.Users others.
void TDemoMaker::MakeUsers() {
    TUser super;
    super.Name = "SuperUser";
    super.Level = 5;
    Users.push_back(super);
    for (int i = 0; i < Size.Users; ++i) {
        TUser u;
        u.Name = UserNames[i % std::size(UserNames)];
        if (i >= static_cast<int>(std::size(UserNames)))
            u.Name += std::to_string(i / std::size(UserNames) + 1);
        u.Level = Rnd.Between(1, 5);
        Users.push_back(u);
    }
    auto t = Open(dkJobs, "Users");
    for (size_t i = 0; i < Users.size(); ++i) {
        t->Append();
        t->SetText("Name", Users[i].Name);
        t->SetInt("Level", Users[i].Level);
        t->SetBool("LibMaintainer", i == 0 || Rnd.Percent(30));
        t->SetBool("Administrator", i == 0 || Rnd.Percent(15));
        t->Post();
    }
    t->Close();
}

// Each user's root folder with two or three folders below it, some of them with a sub-folder; and
// one company folder at the top level that belongs to no user.
void TDemoMaker::MakeFolders() {
    auto t = Open(dkJobs, "Folders");
    auto addFolder = [&](const std::string& name, int32_t parent, bool userRoot) {
        t->Append();
        t->SetText("Name", name);
        t->SetInt("ParentID", parent);
        t->SetBool("IsUserRootFolder", userRoot);
        t->SetText("AllUsersAccess", userRoot ? "" : (Rnd.Percent(20) ? "RW" : ""));
        t->Post();
        return static_cast<int32_t>(t->GetInt("FolderID"));
    };
    for (auto& u : Users) {
        const std::string rootPath = "\\" + u.Name;
        u.Folders.push_back({addFolder(u.Name, 0, true), rootPath});
        std::vector<std::string> names(std::begin(FolderNames), std::end(FolderNames));
        Rnd.Shuffle(names);
        const int n = Rnd.Between(2, 3);
        for (int k = 0; k < n; ++k) {
            const std::string path = rootPath + "\\" + names[static_cast<size_t>(k)];
            const int32_t id = addFolder(names[static_cast<size_t>(k)], u.Folders.front().FolderID, false);
            u.Folders.push_back({id, path});
            if (Rnd.Percent(40)) {
                const std::string sub = Rnd.Pick(SubFolderNames);
                u.Folders.push_back({addFolder(sub, id, false), path + "\\" + sub});
            }
        }
    }
    addFolder("Company Templates", 0, false);
    t->Close();
}

std::string TDemoMaker::MasterJobDescription() {
    const std::string street = Rnd.Pick(Streets);
    const std::string town = Rnd.Pick(Towns);
    return "Development at " + street + ", " + town + " (all phases)";
}

// A job of a random owner, filed in one of the owner's folders; a master job has no items.
TJobDraft TDemoMaker::DrawJob(bool master) {
    TJobDraft draft;
    draft.Master = master;
    draft.Owner = &Rnd.Pick(Users);
    draft.Folder = &Rnd.Pick(draft.Owner->Folders);
    draft.LabourRate = Rnd.Cents(2200, 3800);
    if (!master)
        DrawJobContent(draft.LabourRate, draft.Items, draft.Resources);
    return draft;
}

// The items and resources of one job: ItemIDs 1..n in creation order, display orders a
// permutation of 1..n; resources numbered per table within the job, display orders 1..k per item
// and table.
void TDemoMaker::DrawJobContent(double labourRate, std::vector<TJobItem>& items,
                                std::vector<TJobResource>& resources) {
    const int spread = std::max(0, Size.ItemsPerJob / 4);
    const int n = std::max(1, Size.ItemsPerJob + Rnd.Between(-spread, spread));
    std::vector<int32_t> orders(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        orders[static_cast<size_t>(i)] = i + 1;
    // Users move a few items around; most stay where they were added.
    for (int swaps = n / 5; swaps > 0; --swaps) {
        const uint32_t a = Rnd.Below(static_cast<uint32_t>(n));
        const uint32_t b = Rnd.Below(static_cast<uint32_t>(n));
        std::swap(orders[a], orders[b]);
    }
    int32_t nextResID[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        items.push_back(DrawItem(i + 1, orders[static_cast<size_t>(i)], n > 3));
        if (!items.back().IsHeading)
            DrawItemResources(items.back().ItemID, labourRate, nextResID, resources);
    }
}

// A priced item, or (only in a job of more than three items) now and then a heading.
TJobItem TDemoMaker::DrawItem(int32_t itemID, int32_t displayOrder, bool mayBeHeading) {
    TJobItem it;
    it.ItemID = itemID;
    it.DisplayOrder = displayOrder;
    it.IsHeading = mayBeHeading && Rnd.Percent(8);
    if (it.IsHeading) {
        it.Description = Rnd.Pick(HeadingTitles);
        return it;
    }
    it.Description = Rnd.Pick(ItemTitles);
    if (Rnd.Percent(60))
        it.Description += "\r\n" + (Rnd.Percent(10) ? Memo(16, 24) : Memo(1, 2));
    const char group = static_cast<char>('A' + Rnd.Below(8));
    const uint32_t major = 1 + Rnd.Below(40);
    const uint32_t minor = 1 + Rnd.Below(20);
    char code[16];
    std::snprintf(code, sizeof code, "%c%02u.%02u", group, major, minor);
    it.Code = code;
    it.Quantity = Rnd.Cents(100, 25000);
    it.Unit = Rnd.Pick(ItemUnits);
    it.Bookmarked = Rnd.Percent(5);
    return it;
}

// About Size.ResourcesPerItem resources of an item, of the four types in the proportions 40:30:15:15.
void TDemoMaker::DrawItemResources(int32_t itemID, double labourRate, int32_t (&nextResID)[4],
                                   std::vector<TJobResource>& resources) {
    const int avg = std::max(0, Size.ResourcesPerItem);
    const int count = avg == 0 ? 0 : Rnd.Between(std::max(1, avg - avg / 2), avg + avg / 2);
    int32_t order[4] = {0, 0, 0, 0};
    for (int k = 0; k < count; ++k) {
        const uint32_t roll = Rnd.Below(100);
        const int type = roll < 40 ? 0 : roll < 70 ? 1 : roll < 85 ? 2 : 3;
        TJobResource r = DrawResource(type, labourRate);
        r.ItemID = itemID;
        r.ResID = ++nextResID[type];
        r.DisplayOrder = ++order[type];
        resources.push_back(std::move(r));
    }
}

// A resource mostly taken from the library, else at a site rate.
TJobResource TDemoMaker::DrawResource(int type, double labourRate) {
    TJobResource r;
    r.Type = type;
    r.Quantity = Rnd.Cents(25, 4000);
    if (Rnd.Percent(70) && !LibResources[type].empty()) {
        const TLibResource& lib = Rnd.Pick(LibResources[type]);
        r.LibResID = lib.LibResID;
        r.Description = lib.Description;
        r.Code = lib.Code;
        r.Unit = lib.Unit;
        r.Rate = lib.Rate;
        r.Waste = lib.Waste;
    } else {
        const TResourceTemplate& tpl = PickTemplate(type);
        r.Description = std::string(tpl.Description) + " (site rate)";
        r.Unit = tpl.Unit;
        // Labour of no library resource is paid at the job's labour rate.
        r.Rate = type == 1 ? labourRate : Rnd.Cents(tpl.LoCents, tpl.HiCents);
        r.Waste = (type == 0 || type == 2) ? 5 : 0;
    }
    if (type == 1)
        r.Men = Rnd.Between(1, 3);
    if (type == 3)
        r.Supplier = SubConSuppliers.empty() ? std::string() : Rnd.Pick(SubConSuppliers);
    return r;
}

// The job record of job index (its dates spread over two years by index); returns it as sub-job
// entries name it.
TJobRef TDemoMaker::AppendJob(TDemoTable& jobs, int index, const TJobDraft& draft) {
    const TUser& owner = *draft.Owner;
    const double created = DemoDate(2022, 1, 3) + index * 700 / std::max(1, Size.Jobs);
    const std::string description = draft.Master ? MasterJobDescription() : JobDescription();
    jobs.Append();
    jobs.SetBool("IsMasterJob", draft.Master);
    jobs.SetText("Description", description);
    jobs.SetInt("Level", owner.Level);
    jobs.SetDate("StartDate", created + 30 + Rnd.Below(60));
    jobs.SetDate("EndDate", created + 120 + Rnd.Below(200));
    jobs.SetFloat("HoursPerDay", Rnd.Pick(std::vector<double>{8, 8, 7.5, 9}));
    jobs.SetMoney("LabourRate", draft.LabourRate);
    for (const char* m : {"MarkupM", "MarkupL", "MarkupP", "MarkupS"})
        jobs.SetFloat(m, Rnd.Pick(std::vector<double>{0, 5, 7.5, 10, 12.5, 15}));
    jobs.SetFloat("Discount", Rnd.Pick(std::vector<double>{0, 0, 2.5, 5}));
    jobs.SetFloat("Overhead", Rnd.Pick(std::vector<double>{0, 5, 10}));
    jobs.SetBool("ShowFrequencies", Rnd.Percent(30));
    jobs.SetBool("ShowVAT", Rnd.Percent(70));
    jobs.SetText("JobStatus", Rnd.Pick(StatusNames));
    // Every fourth job carries long notes, which take several BLOB blocks; the others short notes or
    // none.
    const bool noComment = Rnd.Percent(30);
    jobs.SetText("Comment", index % 4 == 0 ? Memo(16, 24) : noComment ? "" : Memo(1, 3));
    jobs.SetDate("CreateDate", created);
    jobs.SetText("CreateUser", owner.Name);
    jobs.SetDate("LastModDate", created + Rnd.Below(90));
    jobs.SetText("LastModUser", owner.Name);
    jobs.SetBool("LibraryMismatch", false);
    const double openDay = created + Rnd.Below(90);
    jobs.SetDate("OpenDate", openDay + Rnd.Between(8 * 60, 17 * 60) / 1440.0);
    if (!draft.Master)
        jobs.SetMoney("CostTotal", RoundMoney4(CostTotal(draft.Resources)));
    jobs.Post();
    return {static_cast<int32_t>(jobs.GetInt("JobID")), description, draft.Folder->Path};
}

// The job's folder entry, items and resources.
void TDemoMaker::AppendJobRecords(TJobTables& tables, int32_t jobID, const TJobDraft& draft) {
    tables.Contents->Append();
    tables.Contents->SetInt("FolderID", draft.Folder->FolderID);
    tables.Contents->SetInt("JobID", jobID);
    tables.Contents->Post();
    for (const auto& it : draft.Items)
        AppendJobItem(*tables.Items, jobID, it);
    for (const auto& r : draft.Resources)
        AppendJobResource(*tables.Resources[r.Type], jobID, r);
}

// A master job lists two to four of the recent regular jobs as its sub-jobs, in a shuffled display
// order.
void TDemoMaker::AppendSubJobs(TDemoTable& subJobs, int32_t jobID, const std::vector<TJobRef>& recent) {
    std::vector<size_t> picks;
    const size_t wanted = std::min<size_t>(recent.size(), 2 + Rnd.Below(3));
    while (picks.size() < wanted) {
        const size_t k = Rnd.Below(static_cast<uint32_t>(recent.size()));
        if (std::find(picks.begin(), picks.end(), k) == picks.end())
            picks.push_back(k);
    }
    std::vector<int32_t> orders(picks.size());
    for (size_t k = 0; k < orders.size(); ++k)
        orders[k] = static_cast<int32_t>(k + 1);
    Rnd.Shuffle(orders);
    for (size_t k = 0; k < picks.size(); ++k) {
        const TJobRef& sub = recent[picks[k]];
        subJobs.Append();
        subJobs.SetInt("JobID", jobID);
        subJobs.SetInt("UniqueID", static_cast<int64_t>(k + 1));
        subJobs.SetInt("DisplayOrder", orders[k]);
        subJobs.SetInt("SubJobID", sub.JobID);
        subJobs.SetText("SubJobDescription", sub.Description);
        subJobs.SetText("SubJobFolderPath", sub.FolderPath);
        subJobs.Post();
    }
}

} // namespace crvnt::demo_detail

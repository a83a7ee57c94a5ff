// The logical faults of a demo: records deleted, appended and edited through the table component, as
// a faulty program (or a crash halfway through one) would leave them, so that verify still finds the
// files sound and only the logical checks see the damage.
//
// The jobs a fault needs are chosen from the seed among the jobs that suit it; a job that one fault
// deletes or rearranges is not used by another, so that each finding stays where the fault put it.

#include "data/CrvntExceptions.h"
#include "demo/FaultFrame.h"
#include "engine/record/FieldValue.h"

#include <fmt/format.h>

#include <optional>
#include <set>

namespace crvnt {

namespace {

class TLogicalFaults {
public:
    explicit TLogicalFaults(TFaultFrame& frame) : Frame(frame), Rnd(frame.Random()) {}

    // In this order: the jobs that one fault deletes or rearranges are reserved before the faults
    // that only touch a job pick theirs.
    void Inject() {
        InjectJobFaults();
        InjectFolderFaults();
        InjectLibraryFaults();
    }

private:
    void InjectJobFaults() {
        Frame.Inject(fkOrphanItems, [&] { OrphanItems(); });
        Frame.Inject(fkOrphanResourcesNoJob, [&] { OrphanResourcesNoJob(); });
        Frame.Inject(fkOrphanSubJobs, [&] { OrphanSubJobs(); });
        Frame.Inject(fkOrphanResources, [&] { OrphanResources(); });
        Frame.Inject(fkJobWithoutFolder, [&] { JobWithoutFolder(); });
        Frame.Inject(fkLabourRate, [&] { LabourRate(); });
        Frame.Inject(fkItemSequence, [&] { ItemSequence(); });
        Frame.Inject(fkResourceSequence, [&] { ResourceSequence(); });
        Frame.Inject(fkSubJobSequence, [&] { SubJobSequence(); });
        Frame.Inject(fkJobLevel, [&] { JobLevel(); });
        Frame.Inject(fkContentsMissingFolder, [&] { ContentsMissingFolder(); });
        Frame.Inject(fkContentsMissingJob, [&] { ContentsMissingJob(); });
        Frame.Inject(fkStaleJobLocks, [&] { StaleJobLocks(); });
    }

    void InjectFolderFaults() {
        Frame.Inject(fkNestedRootFolder, [&] { NestedRootFolder(); });
        Frame.Inject(fkNoSuperUserFolder, [&] { NoSuperUserFolder(); });
        Frame.Inject(fkNoSuperUserAccount, [&] { NoSuperUserAccount(); });
        Frame.Inject(fkParentlessFolder, [&] { ParentlessFolder(); });
        Frame.Inject(fkCircularFolders, [&] { CircularFolders(); });
        Frame.Inject(fkUserWithoutRootFolder, [&] { UserWithoutRootFolder(); });
        Frame.Inject(fkRootFolderWithoutUser, [&] { RootFolderWithoutUser(); });
        Frame.Inject(fkUserRootNameClash, [&] { UserRootNameClash(); });
    }

    void InjectLibraryFaults() {
        Frame.Inject(fkMissingSection, [&] { MissingSection(); });
        Frame.Inject(fkSupplierResType, [&] { SupplierResType(); });
        Frame.Inject(fkOrphanItemLines, [&] { OrphanItemLines(); });
        Frame.Inject(fkSectionAboveAutoInc, [&] { SectionAboveAutoInc(); });
        Frame.Inject(fkItemLineAboveAutoInc, [&] { ItemLineAboveAutoInc(); });
    }

    // ---- jobs --------------------------------------------------------------------------------------

    std::string JobDescription(int32_t jobID) {
        auto t = Frame.Open(dkJobs, "Jobs");
        return t->FindKey({int64_t{jobID}}) ? t->FieldByName("Description").AsString() : std::string("?");
    }

    enum TJobKind { jkRegular, jkMaster, jkAny };

    // Walks the jobs from a random JobID onwards (wrapping round at the end) and returns the first
    // of the kind asked for that no earlier fault deleted or reserved, that is not in exclude, and
    // that suits. With reserve it is kept from every later fault. The predicate may open any table
    // but Jobs.
    int32_t PickJob(TJobKind kind, const std::function<bool(int32_t)>& suits, const std::string& need,
                    bool reserve = true, const std::set<int32_t>& exclude = {}) {
        auto t = Frame.Open(dkJobs, "Jobs");
        const int32_t last = t->GetLastAutoIncValue();
        const int64_t start = last > 0 ? 1 + static_cast<int64_t>(Rnd.Below(static_cast<uint32_t>(last))) : 1;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                t->SetRange({start}, {int64_t{INT32_MAX}});
            else
                t->SetRange({int64_t{INT32_MIN}}, {start - 1});
            for (t->First(); !t->Eof(); t->Next()) {
                const auto id = static_cast<int32_t>(t->FieldByName("JobID").AsInteger());
                const bool master = t->FieldByName("IsMasterJob").AsBoolean();
                if ((kind == jkRegular && master) || (kind == jkMaster && !master))
                    continue;
                if (Reserved.count(id) != 0 || Deleted.count(id) != 0 || exclude.count(id) != 0)
                    continue;
                if (!suits(id))
                    continue;
                if (reserve)
                    Reserved.insert(id);
                return id;
            }
        }
        Frame.TooSmall(need);
    }

    int64_t CountInRange(const char* table, const std::vector<TEngineValue>& key,
                         const std::string& index = "") {
        auto t = Frame.Open(dkJobs, table, index);
        t->SetRange(key, key);
        return t->RecordCount();
    }

    int64_t ResourceCount(int32_t jobID, std::optional<int32_t> itemID = std::nullopt) {
        int64_t n = 0;
        for (const char* table : {"Material", "Labour", "Plant", "SubCon"}) {
            std::vector<TEngineValue> key{int64_t{jobID}};
            if (itemID)
                key.push_back(int64_t{*itemID});
            n += CountInRange(table, key);
        }
        return n;
    }

    // Deletes every record of a range; returns how many.
    int DeleteRange(TDatabaseKind kind, const char* table, const std::string& index,
                    const std::vector<TEngineValue>& key) {
        auto t = Frame.Open(kind, table, index);
        t->SetRange(key, key);
        int n = 0;
        for (t->First(); !t->Eof() && !t->IsEmpty();) {
            t->Delete();
            ++n;
        }
        return n;
    }

    void DeleteJobRecord(int32_t jobID) {
        auto t = Frame.Open(dkJobs, "Jobs");
        if (!t->FindKey({int64_t{jobID}}))
            throw ECrvntException("Job " + std::to_string(jobID) + " vanished while faults were injected");
        t->Delete();
        Deleted.insert(jobID);
    }

    void OrphanItems() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("Items", {int64_t{j}}) > 0; },
            "a job with items");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Frame.Note("job <" + desc + "> (JobID " + std::to_string(job) + ") deleted with its folder entry; " +
                   std::to_string(CountInRange("Items", {int64_t{job}})) + " items remain");
    }

    void OrphanResourcesNoJob() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return ResourceCount(j) > 0; }, "a job with resources");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        const int items = DeleteRange(dkJobs, "Items", "", {int64_t{job}});
        Frame.Note("job <" + desc + "> (JobID " + std::to_string(job) +
                   ") deleted with its folder entry and " + std::to_string(items) + " items; " +
                   std::to_string(ResourceCount(job)) + " resources remain");
    }

    void OrphanSubJobs() {
        const int32_t job = PickJob(
            jkMaster, [&](int32_t j) { return CountInRange("SubJobs", {int64_t{j}}) > 0; },
            "a master job with sub-job entries");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Frame.Note("master job <" + desc + "> (JobID " + std::to_string(job) +
                   ") deleted with its folder entry; " +
                   std::to_string(CountInRange("SubJobs", {int64_t{job}})) + " sub-job entries remain");
    }

    // The item of a job that comes last in display order (deleting it leaves the order 1..n - 1).
    std::optional<int32_t> LastItem(int32_t jobID) {
        auto t = Frame.Open(dkJobs, "Items", "DisplayOrderIX");
        t->SetRange({int64_t{jobID}}, {int64_t{jobID}});
        t->Last();
        if (t->IsEmpty())
            return std::nullopt;
        return static_cast<int32_t>(t->FieldByName("ItemID").AsInteger());
    }

    void OrphanResources() {
        int32_t item = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                if (CountInRange("Items", {int64_t{j}}) < 2)
                    return false;
                const auto last = LastItem(j);
                if (!last || ResourceCount(j, *last) == 0)
                    return false;
                item = *last;
                return true;
            },
            "a job whose last item has resources");
        DeleteRange(dkJobs, "Items", "", {int64_t{job}, int64_t{item}});
        Frame.Note("item " + std::to_string(item) + " of job <" + JobDescription(job) + "> (JobID " +
                   std::to_string(job) + ") deleted; " + std::to_string(ResourceCount(job, item)) +
                   " resources remain");
    }

    void JobWithoutFolder() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("FolderContents", {int64_t{j}}, "JobIDIX") > 0; },
            "a job in a folder");
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Frame.Note("job <" + JobDescription(job) + "> (JobID " + std::to_string(job) +
                   ") taken out of its folder");
    }

    void LabourRate() {
        int32_t resID = 0, itemID = 0;
        double rate = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                auto t = Frame.Open(dkJobs, "Labour");
                t->SetRange({int64_t{j}}, {int64_t{j}});
                for (t->First(); !t->Eof(); t->Next())
                    if (t->FieldByName("LibResID").AsInteger() == 0) {
                        itemID = static_cast<int32_t>(t->FieldByName("ItemID").AsInteger());
                        resID = static_cast<int32_t>(t->FieldByName("ResID").AsInteger());
                        rate = t->FieldByName("Rate").AsCurrency();
                        return true;
                    }
                return false;
            },
            "a labour resource taken from no library resource");
        auto t = Frame.Open(dkJobs, "Labour");
        t->FindKey({int64_t{job}, int64_t{itemID}, int64_t{resID}});
        t->Edit();
        t->FieldByName("Rate").SetCurrency(rate + 1.25);
        t->Post();
        Frame.Note(
            fmt::format("labour resource {} of item {} of JobID {}: rate {:.2f} instead of the job's {:.2f}",
                        resID, itemID, job, rate + 1.25, rate));
    }

    void ItemSequence() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("Items", {int64_t{j}}) >= 3; },
            "a job with three items");
        auto t = Frame.Open(dkJobs, "Items", "DisplayOrderIX");
        t->SetRange({int64_t{job}}, {int64_t{job}});
        const int64_t n = t->RecordCount();
        t->First();
        t->Next(); // display order 2
        const int64_t item = t->FieldByName("ItemID").AsInteger();
        t->Edit();
        t->FieldByName("DisplayOrder").SetInteger(n + 1);
        t->Post();
        Frame.Note("item " + std::to_string(item) + " of JobID " + std::to_string(job) +
                   " moved from display order 2 to " + std::to_string(n + 1) + " (" + std::to_string(n) +
                   " items)");
    }

    void ResourceSequence() {
        std::string table;
        int64_t item = 0, resID = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                for (const char* name : {"Material", "Labour", "Plant", "SubCon"}) {
                    auto t = Frame.Open(dkJobs, name, "DisplayOrderIX");
                    t->SetRange({int64_t{j}}, {int64_t{j}});
                    int64_t previousItem = -1;
                    for (t->First(); !t->Eof(); t->Next()) {
                        const int64_t it = t->FieldByName("ItemID").AsInteger();
                        if (it == previousItem && t->FieldByName("DisplayOrder").AsInteger() == 2) {
                            table = name;
                            item = it;
                            resID = t->FieldByName("ResID").AsInteger();
                            return true;
                        }
                        previousItem = it;
                    }
                }
                return false;
            },
            "an item with two resources of one type");
        auto t = Frame.Open(dkJobs, table.c_str());
        t->FindKey({int64_t{job}, item, resID});
        t->Edit();
        t->FieldByName("DisplayOrder").SetInteger(1);
        t->Post();
        Frame.NoteIn(table, "resource " + std::to_string(resID) + " of item " + std::to_string(item) +
                                " of JobID " + std::to_string(job) + " moved from display order 2 to 1");
    }

    void SubJobSequence() {
        const int32_t job = PickJob(
            jkMaster, [&](int32_t j) { return CountInRange("SubJobs", {int64_t{j}}) >= 2; },
            "a master job with two sub-job entries");
        auto t = Frame.Open(dkJobs, "SubJobs");
        t->SetRange({int64_t{job}}, {int64_t{job}});
        int n = 0;
        for (t->First(); !t->Eof(); t->Next()) {
            t->Edit();
            t->FieldByName("DisplayOrder").SetInteger(t->FieldByName("DisplayOrder").AsInteger() + 1);
            t->Post();
            ++n;
        }
        Frame.Note("the " + std::to_string(n) + " sub-job entries of master JobID " + std::to_string(job) +
                   " numbered from 2");
    }

    void JobLevel() {
        std::set<int32_t> chosen;
        const int levels[3] = {0, 6, -1};
        std::string detail;
        for (int level : levels) {
            const int32_t id = PickJob(
                jkAny, [](int32_t) { return true; }, "three jobs", false, chosen);
            chosen.insert(id);
            auto t = Frame.Open(dkJobs, "Jobs");
            t->FindKey({int64_t{id}});
            t->Edit();
            t->FieldByName("Level").SetInteger(level);
            t->Post();
            detail += (detail.empty() ? "" : ", ") + std::string("JobID ") + std::to_string(id) + " Level " +
                      std::to_string(level);
        }
        Frame.Note(detail);
    }

    int32_t AnyLiveJob() {
        return PickJob(
            jkRegular, [](int32_t) { return true; }, "a job", false);
    }

    int32_t FolderByName(const std::string& name, int32_t parent) {
        auto t = Frame.Open(dkJobs, "Folders");
        if (!t->Locate("ParentID;Name", {int64_t{parent}, name}, loCaseInsensitive))
            return 0;
        return static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
    }

    int32_t LastAutoInc(TDatabaseKind kind, const char* table) {
        auto t = Frame.Open(kind, table);
        return t->GetLastAutoIncValue();
    }

    void AppendRow(TDatabaseKind kind, const char* table,
                   const std::vector<std::pair<const char*, TEngineValue>>& row) {
        auto t = Frame.Open(kind, table);
        t->Append();
        for (const auto& [name, value] : row)
            t->FieldByName(name).SetValue(value);
        t->Post();
    }

    void ContentsMissingFolder() {
        const int32_t job = AnyLiveJob();
        const int32_t folder = LastAutoInc(dkJobs, "Folders") + 1000;
        AppendRow(dkJobs, "FolderContents", {{"FolderID", int64_t{folder}}, {"JobID", int64_t{job}}});
        Frame.Note("JobID " + std::to_string(job) + " also filed in FolderID " + std::to_string(folder));
    }

    void ContentsMissingJob() {
        int32_t folder = FolderByName("Company Templates", 0);
        if (folder == 0) {
            auto t = Frame.Open(dkJobs, "Folders");
            t->First();
            if (t->IsEmpty())
                Frame.TooSmall("a folder");
            folder = static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
        }
        const int32_t job = LastAutoInc(dkJobs, "Jobs") + 1000;
        AppendRow(dkJobs, "FolderContents", {{"FolderID", int64_t{folder}}, {"JobID", int64_t{job}}});
        Frame.Note("FolderID " + std::to_string(folder) + " holds an entry for JobID " + std::to_string(job));
    }

    void StaleJobLocks() {
        std::set<int32_t> chosen;
        for (int n = 1; n <= 2; ++n) {
            const int32_t id = PickJob(
                jkAny, [](int32_t) { return true; }, "two jobs", false, chosen);
            chosen.insert(id);
            AppendRow(dkJobs, "JobLocks",
                      {{"JobID", int64_t{id}},
                       {"UserName", std::string("Alice")},
                       {"ComputerName", "ESTIMATING-PC" + std::to_string(n)}});
        }
        Frame.Note("job locks of JobID " + std::to_string(*chosen.begin()) + " and " +
                   std::to_string(*chosen.rbegin()) + " left behind");
    }

    // ---- folders and users ---------------------------------------------------------------------

    void NestedRootFolder() {
        // A user other than the SuperUser whose root folder stands at the top level.
        TReservoir<std::string> users(Rnd, 1);
        {
            auto t = Frame.Open(dkJobs, "Users");
            for (t->First(); !t->Eof(); t->Next()) {
                const std::string name = t->FieldByName("Name").AsString();
                if (!SameEngineName(name, "SuperUser") && FolderByName(name, 0) != 0)
                    users.Offer(name);
            }
        }
        if (users.Items.empty())
            Frame.TooSmall("a user besides the SuperUser");
        const std::string user = users.Items[0];
        int32_t parent = FolderByName("Company Templates", 0);
        if (parent == 0)
            parent = FolderByName("SuperUser", 0);
        if (parent == 0)
            Frame.TooSmall("a top-level folder to nest the root folder in");
        auto t = Frame.Open(dkJobs, "Folders");
        t->Locate("ParentID;Name", {int64_t{0}, user}, loCaseInsensitive);
        const int64_t id = t->FieldByName("FolderID").AsInteger();
        t->Edit();
        t->FieldByName("ParentID").SetInteger(parent);
        t->Post();
        Frame.Note("root folder <" + user + "> (FolderID " + std::to_string(id) + ") moved below FolderID " +
                   std::to_string(parent));
    }

    void NoSuperUserFolder() {
        auto t = Frame.Open(dkJobs, "Folders");
        std::string ids;
        for (t->First(); !t->Eof();) {
            if (SameEngineName(t->FieldByName("Name").AsString(), "SuperUser") &&
                t->FieldByName("ParentID").AsInteger() == 0) {
                ids += (ids.empty() ? "" : ", ") + std::to_string(t->FieldByName("FolderID").AsInteger());
                t->Delete();
                if (t->IsEmpty())
                    break;
            } else {
                t->Next();
            }
        }
        if (ids.empty())
            Frame.TooSmall("a SuperUser folder");
        Frame.Note("folder <SuperUser> (FolderID " + ids + ") deleted");
    }

    void NoSuperUserAccount() {
        auto t = Frame.Open(dkJobs, "Users");
        if (!t->Locate("Name", {std::string("SuperUser")}, loCaseInsensitive))
            Frame.TooSmall("a SuperUser account");
        t->Delete();
        Frame.Note("user <SuperUser> deleted");
    }

    int32_t AppendFolder(const std::string& name, int32_t parent, bool userRoot) {
        auto t = Frame.Open(dkJobs, "Folders");
        t->Append();
        t->FieldByName("Name").SetString(name);
        t->FieldByName("ParentID").SetInteger(parent);
        t->FieldByName("IsUserRootFolder").SetBoolean(userRoot);
        t->Post();
        return static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
    }

    void ParentlessFolder() {
        const int32_t parent = LastAutoInc(dkJobs, "Folders") + 500;
        const int32_t id = AppendFolder("Unfiled Estimates", parent, false);
        Frame.Note("folder <Unfiled Estimates> (FolderID " + std::to_string(id) +
                   ") below missing FolderID " + std::to_string(parent));
    }

    void CircularFolders() {
        const int32_t a = AppendFolder("Loop A", 0, false);
        const int32_t b = AppendFolder("Loop B", a, false);
        auto t = Frame.Open(dkJobs, "Folders");
        t->FindKey({int64_t{a}});
        t->Edit();
        t->FieldByName("ParentID").SetInteger(b);
        t->Post();
        Frame.Note("folders <Loop A> (FolderID " + std::to_string(a) + ") and <Loop B> (FolderID " +
                   std::to_string(b) + ") are each other's parent");
    }

    void AppendUser(const std::string& name, int level) {
        AppendRow(
            dkJobs, "Users",
            {{"Name", name}, {"Level", int64_t{level}}, {"LibMaintainer", false}, {"Administrator", false}});
    }

    void UserWithoutRootFolder() {
        AppendUser("Morgan", 3);
        Frame.Note("user <Morgan> added without a root folder");
    }

    void RootFolderWithoutUser() {
        const int32_t id = AppendFolder("Temp Staff", 0, true);
        Frame.Note("user root folder <Temp Staff> (FolderID " + std::to_string(id) +
                   ") added without a user");
    }

    void UserRootNameClash() {
        const int32_t id = AppendFolder("Surveyor", 0, false);
        AppendUser("Surveyor", 2);
        Frame.Note("user <Surveyor> added; top-level folder <Surveyor> (FolderID " + std::to_string(id) +
                   ") is not a user root folder");
    }

    // ---- Library -------------------------------------------------------------------------------

    void MissingSection() {
        TReservoir<int32_t> used(Rnd, 1);
        {
            auto t = Frame.Open(dkLibrary, "Material");
            for (t->First(); !t->Eof(); t->Next())
                used.Offer(static_cast<int32_t>(t->FieldByName("SectionID").AsInteger()));
        }
        if (used.Items.empty())
            Frame.TooSmall("a material resource");
        const int32_t section = used.Items[0];
        auto t = Frame.Open(dkLibrary, "Sections");
        if (!t->FindKey({int64_t{section}}))
            Frame.TooSmall("the section of a material resource");
        const std::string name = t->FieldByName("Name").AsString();
        t->Delete();
        Frame.Note("section <" + name + "> (SectionID " + std::to_string(section) + ") deleted");
    }

    void SupplierResType() {
        TReservoir<int32_t> suppliers(Rnd, 2);
        {
            auto t = Frame.Open(dkLibrary, "Supplier");
            for (t->First(); !t->Eof(); t->Next())
                if (t->FieldByName("ResType").AsString() == "M")
                    suppliers.Offer(static_cast<int32_t>(t->FieldByName("SupplierID").AsInteger()));
        }
        const std::vector<int32_t>& ids = suppliers.Items;
        if (ids.size() < 2)
            Frame.TooSmall("two material suppliers");
        {
            auto t = Frame.Open(dkLibrary, "Supplier");
            t->FindKey({int64_t{ids[0]}});
            t->Edit();
            t->FieldByName("ResType").SetString("m");
            t->Post();
        }
        // An empty text is a value, not a null, so the required field takes it.
        {
            auto t = Frame.Open(dkLibrary, "Supplier");
            t->FindKey({int64_t{ids[1]}});
            t->Edit();
            t->FieldByName("ResType").SetString("");
            t->Post();
        }
        Frame.Note("SupplierID " + std::to_string(ids[0]) + " has ResType \"m\", SupplierID " +
                   std::to_string(ids[1]) + " an empty ResType");
    }

    void OrphanItemLines() {
        TReservoir<int32_t> items(Rnd, 1);
        for (const char* table : {"Item_M", "Item_L", "Item_P", "Item_S"}) {
            auto t = Frame.Open(dkLibrary, table);
            for (t->First(); !t->Eof(); t->Next())
                items.Offer(static_cast<int32_t>(t->FieldByName("LibItemID").AsInteger()));
        }
        if (items.Items.empty())
            Frame.TooSmall("a library item with resource lines");
        const int32_t item = items.Items[0];
        auto t = Frame.Open(dkLibrary, "Items");
        if (!t->FindKey({int64_t{item}}))
            Frame.TooSmall("a library item with resource lines");
        t->Delete();
        Frame.Note("library item LibItemID " + std::to_string(item) + " deleted; its resource lines remain");
    }

    void SectionAboveAutoInc() {
        const int32_t section = LastAutoInc(dkLibrary, "Sections") + 100;
        AppendRow(dkLibrary, "Material",
                  {{"Description", std::string("Imported resource of an unknown section")},
                   {"Code", std::string("IMP001")},
                   {"Unit", std::string("nr")},
                   {"Rate", 1.5},
                   {"SectionID", int64_t{section}}});
        Frame.Note("a material resource of SectionID " + std::to_string(section));
    }

    void ItemLineAboveAutoInc() {
        const int32_t item = LastAutoInc(dkLibrary, "Items") + 100;
        AppendRow(dkLibrary, "Item_M",
                  {{"LibItemID", int64_t{item}},
                   {"DisplayOrder", int64_t{1}},
                   {"Description", std::string("Line of an item lost in an import")},
                   {"Quantity", 1.0},
                   {"Unit", std::string("nr")},
                   {"Rate", 2.0}});
        Frame.Note("a resource line of LibItemID " + std::to_string(item));
    }

    TFaultFrame& Frame;
    TDemoRandom& Rnd;
    std::set<int32_t> Reserved; // jobs kept from every later fault
    std::set<int32_t> Deleted;  // jobs a fault deleted
};

} // namespace

void InjectLogicalFaults(TFaultFrame& frame) {
    TLogicalFaults(frame).Inject();
}

} // namespace crvnt

// Table definitions of the Jobs database.
//
// Field order: a field that the structure updates add to databases of older releases is appended to
// the end of its table by them. A new database is defined with the same order, so that a new and an
// upgraded database have one record layout and the field numbers in their index definitions agree
// (the index files of the blank database zips are used to reconstruct the indexes of both). This is
// why, for example, `Code` ends the Material, Plant and SubCon tables but sits after `Description`
// in Labour, which has always had it.
//
// Primary keys and the indexes the suite relies on:
//   Jobs             JobID
//   Items            JobID, ItemID            DisplayOrderIX (JobID, DisplayOrder)
//   resource tables  JobID, ItemID, ResID     DisplayOrderIX (JobID, ItemID, DisplayOrder)
//   SubJobs          JobID, UniqueID          DisplayOrderIX (JobID, DisplayOrder)
//   Folders          FolderID                 ParentNameIX (ParentID, Name), unique, case-insensitive:
//                                             folder names are unique among siblings
//   FolderContents   FolderID, JobID          JobIDIX (JobID): finding the folder of a job
//   JobStatusValues  Name (case-insensitive)  DisplayOrderIX (DisplayOrder)
//   JobLocks         JobID
//   Users            Name (case-insensitive)
//   bqfiles          record ID                idxJobID (JobID), idxJobIDReportType (JobID, ReportType)
// DisplayOrderIX is never unique: duplicate positions are exactly what the sequence checks repair.

#include "data/JobsSchema.h"

namespace crvnt::JobsSchema {

using namespace schema;

namespace {

// Description and Code of the job tables since the widening updates.
constexpr uint16_t DescriptionSize = 200;
constexpr uint16_t CodeSize = 20;

TTableDefinition MakeTable(const char* name) {
    TTableDefinition t;
    t.Name = name;
    return t;
}

// The leading fields shared by the four job resource tables.
void AddResourceHead(TTableDefinition& t) {
    t.Fields.push_back(Integer("JobID"));
    t.Fields.push_back(Integer("ItemID"));
    t.Fields.push_back(Integer("ResID"));
    t.Fields.push_back(Integer("DisplayOrder"));
    t.Fields.push_back(String("Description", DescriptionSize));
}

void AddResourceKeys(TTableDefinition& t) {
    t.Primary = schema::Primary({"JobID", "ItemID", "ResID"});
    t.Indexes.push_back(Index("DisplayOrderIX", {"JobID", "ItemID", "DisplayOrder"}));
}

} // namespace

TTableDefinition Jobs() {
    TTableDefinition t = MakeTable("Jobs");
    t.Fields = {
        AutoInc("JobID"),
        Boolean("IsMasterJob"),
        String("Description", DescriptionSize, true),
        SmallInt("Level", true),
        Date("StartDate"),
        Date("EndDate"),
        Float("HoursPerDay", true),
        Money("LabourRate"),
        Float("MarkupM"),
        Float("MarkupL"),
        Float("MarkupP"),
        Float("MarkupS"),
        Float("Discount"),
        Float("Overhead"),
        Boolean("ShowFrequencies"),
        Boolean("ShowVAT"),
        String("JobStatus", 30),
        Memo("Comment"),
        Date("CreateDate"),
        String("CreateUser", 15),
        Date("LastModDate"),
        String("LastModUser", 15),
        Boolean("LibraryMismatch"),
        // Added by the structure updates, in the order they add them.
        TimeStamp("OpenDate"),
        Memo("ViewItemsProps"),
        WithDefault(Money("CostTotal"), "0"),
    };
    t.Primary = schema::Primary({"JobID"});
    return t;
}

TTableDefinition Items() {
    TTableDefinition t = MakeTable("Items");
    t.Fields = {
        Integer("JobID"),
        Integer("ItemID"),
        Integer("DisplayOrder"),
        Memo("Description"),
        String("Code", CodeSize),
        Float("Quantity"),
        String("Unit", 10),
        Boolean("IsHeading"),
        Boolean("IsExcluded"),
        Boolean("IsBookmarked"),
        String("MarkupTypeM", 1),
        String("MarkupTypeL", 1),
        String("MarkupTypeP", 1),
        String("MarkupTypeS", 1),
        Float("MarkupM"),
        Float("MarkupL"),
        Float("MarkupP"),
        Float("MarkupS"),
        Integer("Frequency"),
        // Added by the structure updates, in the order they add them (the overhead flags in the
        // order M, L, S, P).
        Memo("Pad"),
        Memo("Comment"),
        WithDefault(Boolean("MarkupMIncludeOverhead"), BooleanFalse),
        WithDefault(Boolean("MarkupLIncludeOverhead"), BooleanFalse),
        WithDefault(Boolean("MarkupSIncludeOverhead"), BooleanFalse),
        WithDefault(Boolean("MarkupPIncludeOverhead"), BooleanFalse),
        WithDefault(Boolean("IsSubTotal"), BooleanFalse),
        WithDefault(Boolean("IsLastSubTotal"), BooleanFalse),
        WithDefault(Boolean("IsEndTotal"), BooleanFalse),
        Memo("Qualification"),
    };
    t.Primary = schema::Primary({"JobID", "ItemID"});
    t.Indexes.push_back(Index("DisplayOrderIX", {"JobID", "DisplayOrder"}));
    return t;
}

TTableDefinition Material() {
    TTableDefinition t = MakeTable("Material");
    AddResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(Float("DefaultWaste"));
    t.Fields.push_back(Memo("Comment"));
    t.Fields.push_back(Memo("Pad"));
    t.Fields.push_back(Integer("LibResID"));
    t.Fields.push_back(String("Code", CodeSize)); // added by the structure updates
    AddResourceKeys(t);
    return t;
}

TTableDefinition Labour() {
    TTableDefinition t = MakeTable("Labour");
    AddResourceHead(t);
    t.Fields.push_back(String("Code", CodeSize));
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 1)); // labour units are a one-character code
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(Float("Men"));
    t.Fields.push_back(Memo("Comment"));
    t.Fields.push_back(Integer("LibResID"));
    AddResourceKeys(t);
    return t;
}

TTableDefinition Plant() {
    TTableDefinition t = MakeTable("Plant");
    AddResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(Float("DefaultWaste"));
    t.Fields.push_back(Memo("Comment"));
    t.Fields.push_back(Memo("Pad"));
    t.Fields.push_back(Integer("LibResID"));
    t.Fields.push_back(String("Code", CodeSize)); // added by the structure updates
    AddResourceKeys(t);
    return t;
}

TTableDefinition SubCon() {
    TTableDefinition t = MakeTable("SubCon");
    AddResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(String("Supplier", 50));
    t.Fields.push_back(Memo("Comment"));
    t.Fields.push_back(Integer("LibResID"));
    t.Fields.push_back(String("Code", CodeSize)); // added by the structure updates
    AddResourceKeys(t);
    return t;
}

TTableDefinition SubJobs() {
    TTableDefinition t = MakeTable("SubJobs");
    t.Fields = {
        Integer("JobID"), // the master job
        Integer("UniqueID"),
        Integer("DisplayOrder"),
        Integer("SubJobID"),
        String("SubJobDescription", DescriptionSize),
        String("SubJobFolderPath", 240),
    };
    t.Primary = schema::Primary({"JobID", "UniqueID"});
    t.Indexes.push_back(Index("DisplayOrderIX", {"JobID", "DisplayOrder"}));
    return t;
}

TTableDefinition Folders() {
    TTableDefinition t = MakeTable("Folders");
    t.Fields = {
        AutoInc("FolderID"),         String("Name", 30, true),    Integer("ParentID", true), // 0: top level
        Boolean("IsUserRootFolder"), String("AllUsersAccess", 4),
    };
    t.Primary = schema::Primary({"FolderID"});
    t.Indexes.push_back(Index("ParentNameIX", {"ParentID", "Name"}, ixUnique | ixCaseInsensitive));
    return t;
}

TTableDefinition FolderContents() {
    TTableDefinition t = MakeTable("FolderContents");
    t.Fields = {
        Integer("FolderID"),
        Integer("JobID"),
    };
    t.Primary = schema::Primary({"FolderID", "JobID"});
    t.Indexes.push_back(Index("JobIDIX", {"JobID"}));
    return t;
}

TTableDefinition JobStatusValues() {
    TTableDefinition t = MakeTable("JobStatusValues");
    t.Fields = {
        String("Name", 30, true),
        Integer("DisplayOrder"),
    };
    t.Primary = schema::Primary({"Name"}, ixCaseInsensitive);
    t.Indexes.push_back(Index("DisplayOrderIX", {"DisplayOrder"}));
    return t;
}

TTableDefinition JobLocks() {
    TTableDefinition t = MakeTable("JobLocks");
    t.Fields = {
        Integer("JobID"),
        String("UserName", 30),
        String("ComputerName", 64),
    };
    t.Primary = schema::Primary({"JobID"});
    return t;
}

TTableDefinition Users() {
    TTableDefinition t = MakeTable("Users");
    t.Fields = {
        String("Name", 30, true), // as long as a folder name: a user's root folder carries it
        Integer("Level"),         // 5 for the SuperUser
        Boolean("LibMaintainer"),
        Boolean("Administrator"),
        // The suite keeps a salted one-way hash of the password here, never the password itself;
        // empty means no password (an account that the check and repair adds has none).
        String("PasswordHash", 128),
    };
    t.Primary = schema::Primary({"Name"}, ixCaseInsensitive);
    return t;
}

TTableDefinition BqFiles() {
    TTableDefinition t = MakeTable("bqfiles");
    t.Fields = {
        Integer("JobID", true),      Integer("BeforeOrAfter", true),   Integer("DisplayOrder", true),
        Integer("ReportType", true), FixedChar("Filename", 250, true),
    };
    // Primary index on the engine's record ID alone (no key fields), without key compression.
    t.Primary = schema::Primary({});
    t.Indexes.push_back(Index("idxJobID", {"JobID"}));
    t.Indexes.push_back(Index("idxJobIDReportType", {"JobID", "ReportType"}));
    t.LocaleID = 0;
    t.UserMajorVersion = 1;
    return t;
}

std::vector<TTableDefinition> Tables() {
    return {Jobs(),    Items(),          Material(),        Labour(),   Plant(), SubCon(), SubJobs(),
            Folders(), FolderContents(), JobStatusValues(), JobLocks(), Users(), BqFiles()};
}

std::optional<TTableDefinition> FindTable(const std::string& name) {
    for (auto& t : Tables())
        if (SameEngineName(t.Name, name))
            return t;
    return std::nullopt;
}

const std::vector<TTableInfoRec>& PhysicalCheckTables() {
    static const std::vector<TTableInfoRec> list = {
        {"Jobs", ""},
        {"Items", "DisplayOrderIX"},
        {"Material", "DisplayOrderIX"},
        {"Labour", "DisplayOrderIX"},
        {"Plant", "DisplayOrderIX"},
        {"SubCon", "DisplayOrderIX"},
        {"SubJobs", "DisplayOrderIX"},
        {"Folders", ""},
        {"FolderContents", ""},
        {"JobStatusValues", "DisplayOrderIX"},
        {"JobLocks", ""},
        {"Users", ""},
    };
    return list;
}

} // namespace crvnt::JobsSchema

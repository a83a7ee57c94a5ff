// The older structure is derived from the current one by undoing, table by table, what the structure
// updates change. Deriving it (instead of writing every table a second time) keeps the fields that no
// update touches identical in both by construction.

#include "demo/OldSchema.h"

#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"

#include <algorithm>
#include <stdexcept>

namespace crvnt::OldSchema {

using namespace schema;

namespace {

// The definitions below name only fields that exist; a miss is a slip in this file.
TFieldDefinition& FieldOf(TTableDefinition& t, const char* name) {
    for (auto& f : t.Fields)
        if (SameEngineName(f.Name, name))
            return f;
    throw std::logic_error(std::string("Old structure: table ") + t.Name + " has no field " + name);
}

void RemoveField(TTableDefinition& t, const char* name) {
    const TFieldDefinition& f = FieldOf(t, name);
    t.Fields.erase(t.Fields.begin() + (&f - t.Fields.data()));
}

void Resize(TTableDefinition& t, const char* name, uint16_t length) {
    FieldOf(t, name).Length = length;
}

void RemoveIndex(TTableDefinition& t, const char* name) {
    auto it = std::find_if(t.Indexes.begin(), t.Indexes.end(),
                           [&](const TIndexDefinition& ix) { return SameEngineName(ix.Name, name); });
    if (it == t.Indexes.end())
        throw std::logic_error(std::string("Old structure: table ") + t.Name + " has no index " + name);
    t.Indexes.erase(it);
}

TTableDefinition OldJobs() {
    TTableDefinition t = JobsSchema::Jobs();
    for (const char* f : {"OpenDate", "ViewItemsProps", "CostTotal"})
        RemoveField(t, f);
    Resize(t, "Description", OldDescriptionSize);
    return t;
}

TTableDefinition OldJobItems() {
    TTableDefinition t = JobsSchema::Items();
    for (const char* f :
         {"Pad", "Comment", "MarkupMIncludeOverhead", "MarkupLIncludeOverhead", "MarkupSIncludeOverhead",
          "MarkupPIncludeOverhead", "IsSubTotal", "IsLastSubTotal", "IsEndTotal", "Qualification"})
        RemoveField(t, f);
    for (const char* f :
         {"MarkupTypeLIncludeOverhead", "MarkupTypePIncludeOverhead", "MarkupTypeSIncludeOverhead"})
        t.Fields.push_back(Boolean(f));
    Resize(t, "Code", OldCodeSize);
    return t;
}

// Material, Plant and SubCon of the Jobs database had no Code; Labour had a narrower one.
TTableDefinition OldJobResource(TTableDefinition t) {
    if (SameEngineName(t.Name, "Labour"))
        Resize(t, "Code", OldCodeSize);
    else
        RemoveField(t, "Code");
    Resize(t, "Description", OldDescriptionSize);
    return t;
}

TTableDefinition OldLibResource(TTableDefinition t) {
    Resize(t, "Description", OldDescriptionSize);
    Resize(t, "Code", OldCodeSize);
    return t;
}

TTableDefinition OldItemResource(TTableDefinition t) {
    Resize(t, "Description", OldDescriptionSize);
    if (SameEngineName(t.Name, "Item_L"))
        Resize(t, "Code", OldCodeSize);
    return t;
}

TTableDefinition OldLibItems() {
    TTableDefinition t = LibrarySchema::Items();
    Resize(t, "Code", OldCodeSize);
    return t;
}

TTableDefinition OldItemCats() {
    TTableDefinition t = LibrarySchema::ItemCats();
    RemoveField(t, "GUID");
    return t;
}

TTableDefinition OldSupplier() {
    TTableDefinition t = LibrarySchema::Supplier();
    RemoveField(t, "Email");
    const TFieldDefinition& phone = FieldOf(t, "Phone");
    t.Fields.insert(t.Fields.begin() + (&phone - t.Fields.data()) + 1, String("Fax", 25));
    RemoveIndex(t, "idxName");
    RemoveIndex(t, "UniqueNameResTypeIX");
    t.Indexes.insert(t.Indexes.begin(), Index("UniqueNameResTypeIX", {"Name", "ResType", "SectionID"},
                                              ixUnique | ixCaseInsensitive));
    return t;
}

} // namespace

std::vector<TTableDefinition> JobsTables() {
    return {OldJobs(),
            OldJobItems(),
            OldJobResource(JobsSchema::Material()),
            OldJobResource(JobsSchema::Labour()),
            OldJobResource(JobsSchema::Plant()),
            OldJobResource(JobsSchema::SubCon()),
            JobsSchema::SubJobs(),
            JobsSchema::Folders(),
            JobsSchema::FolderContents(),
            JobsSchema::JobStatusValues(),
            JobsSchema::JobLocks(),
            JobsSchema::Users()};
}

std::vector<TTableDefinition> LibraryTables() {
    return {LibrarySchema::Sections(),
            OldLibResource(LibrarySchema::Material()),
            OldLibResource(LibrarySchema::Labour()),
            OldLibResource(LibrarySchema::Plant()),
            OldLibResource(LibrarySchema::SubCon()),
            LibrarySchema::MCats(),
            LibrarySchema::LCats(),
            LibrarySchema::PCats(),
            LibrarySchema::SCats(),
            OldSupplier(),
            OldLibItems(),
            OldItemResource(LibrarySchema::Item_M()),
            OldItemResource(LibrarySchema::Item_L()),
            OldItemResource(LibrarySchema::Item_P()),
            OldItemResource(LibrarySchema::Item_S()),
            OldItemCats()};
}

TTableDefinition JobsBqFilesBeforeWidening() {
    TTableDefinition t = JobsSchema::BqFiles();
    Resize(t, "Filename", OldFilenameSize);
    return t;
}

TTableDefinition LibraryGroupsBeforeNameIndex() {
    TTableDefinition t = LibrarySchema::Groups();
    RemoveIndex(t, "idxName");
    return t;
}

} // namespace crvnt::OldSchema

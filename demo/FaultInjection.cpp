// Fault injection into demo databases: the fault catalogue and its names, and the order of an
// injection. The faults themselves are made in two halves that share one frame (FaultFrame.h): the
// logical faults through the table component (LogicalFaults.cpp), then the physical faults as raw
// writes into the closed table files (PhysicalFaults.cpp).

#include "demo/FaultInjection.h"

#include "data/CrvntExceptions.h"
#include "demo/FaultFrame.h"

#include <algorithm>
#include <cctype>

namespace crvnt {

namespace {

const std::vector<TFaultInfo>& Catalogue() {
    static const std::vector<TFaultInfo> list = {
        {fkBadChecksum, "bad-checksum", true, true, "Jobs", "Material",
         "a record's stored checksum no longer matches its data"},
        {fkDuplicateRecordID, "duplicate-id", true, true, "Jobs", "Labour",
         "a record carries the record ID of an earlier record"},
        {fkZeroRecordID, "zero-id", true, true, "Jobs", "Users", "a record's record ID is 0"},
        {fkWrongRecordCount, "record-count", true, true, "Jobs", "SubCon",
         "the data header's RecordCount is 3 too high"},
        {fkWrongLastRecordID, "last-record-id", true, true, "Library", "Material",
         "the data header's LastRecordID is below the highest record ID"},
        {fkWrongLastAutoIncID, "last-autoinc", true, true, "Library", "Labour",
         "the data header's LastAutoIncID is below the highest LibResID"},
        {fkWrongNextEndingRecord, "next-ending-record", true, true, "Jobs", "SubJobs",
         "the data header's NextEndingRecord does not match the records in the file"},
        {fkMisalignedTail, "misaligned-tail", true, true, "Jobs", "FolderContents",
         "a partial record hangs at the end of the data file"},
        {fkDamagedFieldDefinition, "field-definition", true, true, "Library", "LCats",
         "a field definition holds a wrong field number"},
        {fkBrokenBlobChain, "blob-chain", true, true, "Library", "Items",
         "a BLOB block of an item's description points beyond the BLOB file"},
        {fkSharedBlobBlock, "blob-shared", true, true, "Jobs", "Items",
         "two items' descriptions claim the same first BLOB block"},
        {fkBadBlobLength, "blob-length", true, true, "Jobs", "Jobs",
         "the last BLOB block of a job's comment has a wrong length"},
        {fkDamagedIndexPage, "index-damaged", true, true, "Library", "PCats",
         "an index page is overwritten with garbage"},
        {fkMissingIndexFile, "index-missing", true, false, "Jobs", "JobStatusValues",
         "the index file is deleted (repaired with Reconstruct Index Files)"},
        {fkIndexKeySize, "index-keysize", true, false, "Library", "SCats",
         "index UniqueNamesIX gets a key size beyond the page's limit (repaired with Reconstruct Index "
         "Files; a plain repair removes the index)"},
        {fkUnknownFieldType, "field-type-unknown", true, false, "Jobs", "JobLocks",
         "a field definition gets data type 0 (cannot be fixed)"},
        {fkNoSuperUserFolder, "no-superuser-folder", false, true, "Jobs", "Folders",
         "the SuperUser's root folder is deleted; its sub-folders and filed jobs stay behind"},
        {fkNoSuperUserAccount, "no-superuser-account", false, true, "Jobs", "Users",
         "the SuperUser account is deleted"},
        {fkNestedRootFolder, "nested-root-folder", false, true, "Jobs", "Folders",
         "a user's root folder is moved below another folder"},
        {fkParentlessFolder, "parentless-folder", false, true, "Jobs", "Folders",
         "folder \"Unfiled Estimates\" has a parent that does not exist"},
        {fkCircularFolders, "circular-folders", false, true, "Jobs", "Folders",
         "folders \"Loop A\" and \"Loop B\" are each other's parent"},
        {fkUserWithoutRootFolder, "user-without-root-folder", false, true, "Jobs", "Users",
         "user \"Morgan\" has no root folder"},
        {fkRootFolderWithoutUser, "root-folder-without-user", false, true, "Jobs", "Folders",
         "user root folder \"Temp Staff\" belongs to no user"},
        {fkStaleJobLocks, "stale-job-locks", false, true, "Jobs", "JobLocks",
         "two job locks are left in JobLocks"},
        {fkJobLevel, "job-level", false, true, "Jobs", "Jobs", "three jobs have Level 0, 6 and -1"},
        {fkOrphanResources, "orphan-resources", false, true, "Jobs", "Items",
         "an item is deleted; its resources stay behind"},
        {fkOrphanResourcesNoJob, "orphan-resources-no-job", false, true, "Jobs", "Jobs",
         "a job and its items are deleted; the items' resources stay behind"},
        {fkOrphanItems, "orphan-items", false, true, "Jobs", "Jobs",
         "a job is deleted; its items and their resources stay behind"},
        {fkOrphanSubJobs, "orphan-subjobs", false, true, "Jobs", "Jobs",
         "a master job is deleted; its sub-job entries stay behind"},
        {fkLabourRate, "labour-rate", false, true, "Jobs", "Labour",
         "a labour resource taken from no library resource has a rate other than its job's"},
        {fkContentsMissingFolder, "contents-missing-folder", false, true, "Jobs", "FolderContents",
         "a job is also filed in a folder that does not exist"},
        {fkContentsMissingJob, "contents-missing-job", false, true, "Jobs", "FolderContents",
         "a folder holds an entry for a job that does not exist"},
        {fkJobWithoutFolder, "job-without-folder", false, true, "Jobs", "FolderContents",
         "a job is filed in no folder"},
        {fkItemSequence, "item-sequence", false, true, "Jobs", "Items",
         "a job's item display orders have a gap (1, 3, 4 ...)"},
        {fkResourceSequence, "resource-sequence", false, true, "Jobs", "Material",
         "an item's resources of one table have display order 1 twice"},
        {fkSubJobSequence, "subjob-sequence", false, true, "Jobs", "SubJobs",
         "a master job's sub-job entries are numbered from 2"},
        {fkMissingSection, "missing-section", false, true, "Library", "Sections",
         "a section that library records belong to is deleted"},
        {fkSupplierResType, "supplier-restype", false, true, "Library", "Supplier",
         "two suppliers have ResType \"m\" and an empty ResType"},
        {fkOrphanItemLines, "orphan-item-lines", false, true, "Library", "Items",
         "a library item is deleted; its resource lines stay behind"},
        {fkUserRootNameClash, "user-root-name-clash", false, false, "Jobs", "Users",
         "user \"Surveyor\" has only an ordinary top-level folder of that name (cannot be repaired)"},
        {fkSectionAboveAutoInc, "section-above-autoinc", false, false, "Library", "Material",
         "a material resource belongs to a section above the last SectionID (cannot be repaired)"},
        {fkItemLineAboveAutoInc, "item-line-above-autoinc", false, false, "Library", "Item_M",
         "a resource line belongs to an item above the last LibItemID (cannot be repaired)"},
        {fkFoldersAutoIncHigh, "folders-autoinc-high", false, false, "Jobs", "Folders",
         "the Folders table's LastAutoInc value is above 1000000 (a warning; nothing repairs it)"},
        {fkJobsAutoIncHigh, "jobs-autoinc-high", false, false, "Jobs", "Jobs",
         "the Jobs table's LastAutoInc value is above 20000000 (a warning; nothing repairs it)"},
    };
    return list;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

const std::vector<TFaultInfo>& FaultCatalogue() {
    return Catalogue();
}

const TFaultInfo& FaultInfo(TFault fault) {
    return Catalogue().at(static_cast<size_t>(fault));
}

TFaultSet AllFaults(TStructureKind structure) {
    TFaultSet set;
    for (const auto& f : Catalogue())
        if (f.InAll)
            set.set(static_cast<size_t>(f.Fault));
    if (structure == skOld) {
        // The start-up updates rewrite these tables and stop at a broken chain.
        set.reset(fkBrokenBlobChain);
        set.reset(fkBadBlobLength);
    }
    return set;
}

TFaultSet ParseFaultList(const std::string& text, TStructureKind structure) {
    TFaultSet set;
    const std::string all = Lower(Trim(text));
    if (all.empty() || all == "none")
        return set;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos)
            comma = all.size();
        const std::string name = Trim(all.substr(start, comma - start));
        start = comma + 1;
        if (name.empty())
            continue;
        if (name == "all") {
            set |= AllFaults(structure);
            continue;
        }
        auto it = std::find_if(Catalogue().begin(), Catalogue().end(),
                               [&](const TFaultInfo& f) { return name == f.Name; });
        if (it == Catalogue().end())
            throw ECrvntException("Unknown fault '" + name + "' (the demo command lists the fault names)");
        set.set(static_cast<size_t>(it->Fault));
    }
    return set;
}

std::string FaultListText(const TFaultSet& faults) {
    std::string text;
    for (const auto& f : Catalogue()) {
        if (!faults.test(static_cast<size_t>(f.Fault)))
            continue;
        if (!text.empty())
            text += ",";
        text += f.Name;
    }
    return text.empty() ? "none" : text;
}

std::vector<TInjectedFault> InjectFaults(const std::string& jobsFolder, const std::string& libraryFolder,
                                         const TFaultSet& faults, uint32_t seed) {
    if (faults.none())
        return {};
    TFaultFrame frame(jobsFolder, libraryFolder, faults, seed);
    InjectLogicalFaults(frame);
    InjectPhysicalFaults(frame);
    return frame.Injected();
}

} // namespace crvnt

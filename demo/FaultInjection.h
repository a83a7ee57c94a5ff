#pragma once
// Fault injection for demo databases (part of the demo kit): damage that the tool must find, made on
// purpose in a complete, healthy pair of demo databases.
//
// Physical faults damage the table files themselves (raw writes at the offsets documented in
// engine/record/DataFile.h, engine/index/IndexFile.h, engine/index/IndexKey.h and engine/record/BlobFile.h);
// verify reports them and repair fixes them. Logical faults are ordinary records that break the rules the
// logical checks enforce (folder tree, user accounts, orphans, display orders, sections, suppliers ...); they
// are written through the table component, so that the files stay physically sound.
//
// Every fault has a name for the command line. The set "all" holds every fault that one run of
// "Check, Repair and Optimize" (without reconstruction) repairs. Some faults are only injected when
// named, because the tool cannot repair them or needs more than a plain repair:
//
//   index-missing, index-keysize    repaired only with "Reconstruct Index Files" (a plain repair
//                                   rebuilds a missing index file with the record-ID index alone, and
//                                   drops an index whose key size is out of range)
//   field-type-unknown              cannot be fixed ("... error cannot be fixed")
//   user-root-name-clash            "User <%s> has no root folder - please rename top-level folder
//                                   with this name, then repair will be possible"
//   section-above-autoinc,          "Unable to restore section ID %u: the value appears to be
//   item-line-above-autoinc         corrupt" / "Unable to restore item ID %u: ..."
//   folders-autoinc-high,           the warnings about a suspiciously high LastAutoInc value, which
//   jobs-autoinc-high               nothing repairs
//
// The container jobs that the orphan repairs create get Level 5, so one repair run leaves a demo with
// the faults of "all" clean (the end-to-end tests prove it for all of them and for each alone).
//
// Databases of the older structure are brought up to date when the tool starts, before any check:
// the updates rewrite every table with BLOB fields and stop at a broken BLOB chain, so the tool would
// not start at all. For them "all" leaves out blob-chain and blob-length (named, they show exactly
// that start-up failure).

#include "demo/BlankDatabases.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

enum TFault : int {
    // Physical, "all".
    fkBadChecksum,
    fkDuplicateRecordID,
    fkZeroRecordID,
    fkWrongRecordCount,
    fkWrongLastRecordID,
    fkWrongLastAutoIncID,
    fkWrongNextEndingRecord,
    fkMisalignedTail,
    fkDamagedFieldDefinition,
    fkBrokenBlobChain,
    fkSharedBlobBlock,
    fkBadBlobLength,
    fkDamagedIndexPage,
    // Physical, named only.
    fkMissingIndexFile,
    fkIndexKeySize,
    fkUnknownFieldType,
    // Logical, Jobs database, "all".
    fkNoSuperUserFolder,
    fkNoSuperUserAccount,
    fkNestedRootFolder,
    fkParentlessFolder,
    fkCircularFolders,
    fkUserWithoutRootFolder,
    fkRootFolderWithoutUser,
    fkStaleJobLocks,
    fkJobLevel,
    fkOrphanResources,
    fkOrphanResourcesNoJob,
    fkOrphanItems,
    fkOrphanSubJobs,
    fkLabourRate,
    fkContentsMissingFolder,
    fkContentsMissingJob,
    fkJobWithoutFolder,
    fkItemSequence,
    fkResourceSequence,
    fkSubJobSequence,
    // Logical, Library database, "all".
    fkMissingSection,
    fkSupplierResType,
    fkOrphanItemLines,
    // Logical, named only.
    fkUserRootNameClash,
    fkSectionAboveAutoInc,
    fkItemLineAboveAutoInc,
    fkFoldersAutoIncHigh,
    fkJobsAutoIncHigh,
    fkFaultCount
};

using TFaultSet = std::bitset<fkFaultCount>;

struct TFaultInfo {
    TFault Fault;
    const char* Name;        // command-line name
    bool Physical;           // damages table files
    bool InAll;              // part of "all"
    const char* Database;    // "Jobs" or "Library"
    const char* Table;       // the table it is made in
    const char* Description; // what is done and what the tool reports
};

// Every fault, in enumeration order.
const std::vector<TFaultInfo>& FaultCatalogue();
const TFaultInfo& FaultInfo(TFault fault);

// The set "all" for databases of the given structure.
TFaultSet AllFaults(TStructureKind structure = skCurrent);
// "all", "none" (or empty), or a comma-separated list of names and of "all"; names are compared
// without regard to case. ECrvntException naming the unknown name otherwise.
TFaultSet ParseFaultList(const std::string& text, TStructureKind structure = skCurrent);
// The names of a set, comma-separated, in catalogue order ("none" for the empty set).
std::string FaultListText(const TFaultSet& faults);

// One fault as injected.
struct TInjectedFault {
    TFault Fault;
    std::string Database; // "Jobs" or "Library"
    std::string Table;
    std::string Detail; // what exactly was changed (record numbers, IDs, names)
};

// Injects the faults into a healthy pair of demo databases (unencrypted), the logical ones first
// (through the table component, on a session of its own) and then the physical ones (raw writes).
// Which records are hit is chosen from the seed. A database too small for a fault raises
// ECrvntException naming the fault, before any physical damage is done.
std::vector<TInjectedFault> InjectFaults(const std::string& jobsFolder, const std::string& libraryFolder,
                                         const TFaultSet& faults, uint32_t seed);

} // namespace crvnt

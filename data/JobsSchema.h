#pragma once
// The Jobs database: jobs, their items and item resources, master jobs' sub-job entries, the job
// folder tree with the jobs filed in it, user accounts, job status names, job locks and the files
// attached to bill-of-quantities reports. One function per table returns its current structure as a
// table definition (fields in record order, primary key, named indexes); Tables() lists them all in
// the order in which the physical check processes them, followed by "bqfiles", which the structure
// updates create and the physical check leaves alone.

#include "data/SchemaTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace crvnt {

inline constexpr const char* JobsDatabaseName = "JobsDatabase";

namespace JobsSchema {

TTableDefinition Jobs();
TTableDefinition Items();
TTableDefinition Material();
TTableDefinition Labour();
TTableDefinition Plant();
TTableDefinition SubCon();
TTableDefinition SubJobs();
TTableDefinition Folders();
TTableDefinition FolderContents();
TTableDefinition JobStatusValues();
TTableDefinition JobLocks();
TTableDefinition Users();
TTableDefinition BqFiles(); // table "bqfiles"

// Every table of the database: the twelve of the physical check in its order, then "bqfiles".
std::vector<TTableDefinition> Tables();

// The table of that name (compared as the engine compares names), if the database has one.
std::optional<TTableDefinition> FindTable(const std::string& name);

// The physical check's table list, in processing order (twelve tables).
const std::vector<TTableInfoRec>& PhysicalCheckTables();

} // namespace JobsSchema
} // namespace crvnt

#pragma once
// Empty Jobs and Library databases: every table of a database created from its schema, without a
// record. Two structures can be built:
//
//   current  the structure of today's releases (JobsSchema, LibrarySchema): the twelve Jobs tables
//            of the physical check plus "bqfiles"; the sixteen Library tables plus "Groups" and
//            "LinkItemCatsGroups";
//   old      the structure of older releases (OldSchema), which the start-up structure updates bring
//            up to date: narrow descriptions and codes, missing fields, tables and indexes, the
//            supplier's `Fax` field and its old "UniqueNameResTypeIX".
//
// The blank-database zips (BlankZips.h) and the demo databases (DemoGenerator.h) start from these;
// with them this is part of the demo kit, which the demo command, the tests and the benchmarks link.
// The run core never builds a database: it only reads an installation's blank zips
// (app/core/BlankZip.h).

#include "engine/record/TableDefinition.h"

#include <string>
#include <vector>

namespace crvnt {

// Which of the two databases.
enum TDatabaseKind : int { dkJobs = 0, dkLibrary = 1 };

// Which structure a new database gets.
enum TStructureKind : int { skCurrent = 0, skOld = 1 };

// "JobsDatabase" or "LibraryDatabase".
const char* DatabaseNameOf(TDatabaseKind kind);
// "Jobs" or "Library" (for messages).
const char* DatabaseCaption(TDatabaseKind kind);

// The table definitions of a blank database, in the order in which they are created (the physical
// check's order, then the tables that only the structure updates create).
std::vector<TTableDefinition> BlankTableDefinitions(TDatabaseKind kind, TStructureKind structure);

// Creates every table of an empty database in folder, which is created (with its parents) when
// missing. A table whose files exist already raises the engine's error 13060 before anything of it is
// written, unless overwrite is given. Raises ECrvntException when the folder cannot be created.
void CreateBlankDatabase(TDatabaseKind kind, TStructureKind structure, const std::string& folder,
                         bool overwrite = false);

} // namespace crvnt

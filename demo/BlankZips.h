#pragma once
// The blank-database zips "BlankJobs.zip" and "BlankLibrary.zip" of an installation. Each holds the
// files of an empty database of the current structure, table by table:
//
//   member               content
//   <Table>.dat          the table's data file (header and field definitions, no record)
//   <Table>.IDX          the table's index file: header, index definitions, empty trees
//   <Table>.blb          the table's BLOB file (tables with BLOB fields only)
//
// When a repair run reconstructs index files, the physical stage extracts <Table>.IDX (the member
// name has the upper-case extension; it is looked up without regard to case) over the table's index
// file and lets the repair rebuild the trees from the records. The zips live in the installation's
// blank-database zip folder (GetDBZipsFolder).
//
// Building them belongs to the demo kit: a demo installation gets its zips from here, and the tests
// read them back with ZipMemberNames and ReadZipMember. The physical stage reads a zip through its
// own reader (app/core/BlankZip.h).

#include "demo/BlankDatabases.h"

#include <string>
#include <vector>

namespace crvnt {

class TInstallPaths;

// "BlankJobs.zip" or "BlankLibrary.zip".
const char* BlankZipName(TDatabaseKind kind);
// The member that holds a table's blank index file: TableName + ".IDX".
std::string BlankIndexMemberName(const std::string& tableName);

// Builds the blank zip of a database at zipPath from a blank database of the current structure made
// in a temporary folder. The zip is written under a temporary name beside zipPath and renamed over
// it only when complete, so an existing zip is replaced by a whole one or not at all. Failures raise
// ECrvntException naming the zip (engine errors while making the blank tables pass as they are).
void BuildBlankZip(TDatabaseKind kind, const std::string& zipPath);

// Builds both zips in folder (created with its parents when missing).
void InstallBlankZips(const std::string& folder);
// Builds both zips in the blank-database zip folder of an installation (GetDBZipsFolder).
void InstallBlankZips(const TInstallPaths& installation);

// The member names of a zip in stored order. ECrvntException when the zip cannot be read.
std::vector<std::string> ZipMemberNames(const std::string& zipPath);
// The bytes of one member (name compared without regard to case). ECrvntException when the zip
// cannot be read or has no such member.
std::string ReadZipMember(const std::string& zipPath, const std::string& memberName);

} // namespace crvnt

#pragma once
// What a member of a blank zip must be before it may take the place of a table's index file.
//
// "Reconstruct Index Files" replaces a table's index file with the blank one from the database's blank
// zip; the repair that follows rebuilds every tree from the records. The zip is a file like any other
// in the installation and may be damaged, out of date or not what its name says, so the member is
// taken only when:
//   - its size is at most that of a blank index file of the table with some room to spare: the header,
//     the definition slots and BlankIndexMaxPages pages of the table's page size (a blank file holds
//     no keys; the format itself allows files thousands of times larger);
//   - it opens as an index file of this engine for the table: version, signature, page size and
//     cipher of the table's data file, and the definition check of a normal open against the table's
//     fields;
//   - its index definitions are those the table must have (the database's schema): the primary key,
//     every secondary index by name with its key fields, directions, uniqueness, letter case and
//     key compression, and the full-text fields.
// Otherwise the table's index file is left as it is and the reason is given in words.

#include "engine/record/TableDefinition.h"

#include <cstdint>
#include <memory>
#include <string>

namespace crvnt {

class TEngineDataFile;

// Pages a blank index file may hold beyond its header and definitions.
inline constexpr uint64_t BlankIndexMaxPages = 64;
// The largest blank index file of any table (pages of the largest size): what a member is held to
// when the table's own page size is not known.
inline constexpr uint64_t BlankIndexMaxSize = 25088 + BlankIndexMaxPages * 65536;

class TBlankIndexCheck {
public:
    // Reads the table's data file (dataPath) for its page size, cipher and fields; raises the
    // engine's error when it cannot be read. expected: the definition the table must have.
    TBlankIndexCheck(const std::string& dataPath, const std::string& tableName, TTableDefinition expected);
    ~TBlankIndexCheck();
    TBlankIndexCheck(const TBlankIndexCheck&) = delete;
    TBlankIndexCheck& operator=(const TBlankIndexCheck&) = delete;

    // The largest blank index file of the table, in bytes.
    uint64_t MaxSize() const { return FMaxSize; }
    // Empty when the file at indexPath may replace the table's index file; otherwise why not
    // ("it is not a valid index file of the table (...)", "its index ... differs ...").
    std::string Problem(const std::string& indexPath) const;

private:
    std::string TableName;
    TTableDefinition Expected;
    std::unique_ptr<TEngineDataFile> Data;
    uint64_t FMaxSize = 0;
};

// The first difference between the index definitions of two tables in words, empty when they match
// (primary key, secondary indexes by name, full-text fields; names without regard to case).
std::string IndexDefinitionsDifference(const TTableDefinition& expected, const TTableDefinition& found);

} // namespace crvnt

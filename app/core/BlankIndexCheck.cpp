#include "app/core/BlankIndexCheck.h"

#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/io/EngineError.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

#include <algorithm>
#include <fmt/format.h>

namespace crvnt {

static_assert(BlankIndexMaxSize == IndexPagesOffset + BlankIndexMaxPages * MaxIndexPageSize);

namespace {

// A primary key on the record ID alone is written either way: without fields or naming RecordID.
std::vector<std::string> KeyFields(const TIndexDefinition& index) {
    return index.Fields.empty() ? std::vector<std::string>{RecordIDFieldName} : index.Fields;
}

bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameEngineName);
}

std::vector<bool> Directions(const TIndexDefinition& index) {
    std::vector<bool> d = index.Descending;
    d.resize(KeyFields(index).size(), false);
    return d;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ";") + n;
    return text;
}

// The difference between two definitions of one index in words, empty when none.
std::string IndexDifference(const TIndexDefinition& want, const TIndexDefinition& got, bool primary) {
    if (!SameNames(KeyFields(want), KeyFields(got)))
        return fmt::format("has the key fields {} instead of {}", JoinedNames(KeyFields(got)),
                           JoinedNames(KeyFields(want)));
    if (Directions(want) != Directions(got))
        return "has other key directions";
    if (!primary && want.Unique != got.Unique)
        return got.Unique ? "is unique where it must not be" : "is not unique where it must be";
    if (want.CaseInsensitive != got.CaseInsensitive)
        return got.CaseInsensitive ? "ignores letter case where it must not"
                                   : "compares letter case where it must not";
    if (want.Compression != got.Compression)
        return fmt::format("has key compression {} instead of {}", got.Compression, want.Compression);
    return {};
}

} // namespace

std::string IndexDefinitionsDifference(const TTableDefinition& expected, const TTableDefinition& found) {
    if (std::string d = IndexDifference(expected.Primary, found.Primary, true); !d.empty())
        return "its primary index " + d;
    for (const TIndexDefinition& want : expected.Indexes) {
        const auto got =
            std::find_if(found.Indexes.begin(), found.Indexes.end(),
                         [&](const TIndexDefinition& ix) { return SameEngineName(ix.Name, want.Name); });
        if (got == found.Indexes.end())
            return "it has no index " + want.Name;
        if (std::string d = IndexDifference(want, *got, false); !d.empty())
            return "its index " + want.Name + " " + d;
    }
    for (const TIndexDefinition& got : found.Indexes) {
        const bool known =
            std::any_of(expected.Indexes.begin(), expected.Indexes.end(),
                        [&](const TIndexDefinition& ix) { return SameEngineName(ix.Name, got.Name); });
        if (!known)
            return "it has an index " + got.Name + " that the table does not have";
    }
    if (!SameNames(expected.TextIndexFields, found.TextIndexFields))
        return fmt::format("its full-text fields are {} instead of {}", JoinedNames(found.TextIndexFields),
                           JoinedNames(expected.TextIndexFields));
    return {};
}

TBlankIndexCheck::TBlankIndexCheck(const std::string& dataPath, const std::string& tableName,
                                   TTableDefinition expected)
    : TableName(tableName), Expected(std::move(expected)) {
    TTableEngine& engine = TTableEngine::Instance();
    Data = std::make_unique<TEngineDataFile>(engine.Settings());
    TDataOpenOptions options;
    options.ReadOnly = true;
    options.Lock = TFileLockMode::None;
    options.Repairing = true; // the header's own consistency is the repair's to judge
    options.Passwords = engine.DefaultSession().Passwords();
    Data->OpenFile(dataPath, tableName, options);
    const int32_t pageSize = Data->Header().IndexPageSize;
    const uint64_t page = std::clamp<uint64_t>(pageSize > 0 ? static_cast<uint64_t>(pageSize) : 0,
                                               MinIndexPageSize, MaxIndexPageSize);
    FMaxSize = IndexPagesOffset + BlankIndexMaxPages * page;
}

TBlankIndexCheck::~TBlankIndexCheck() = default;

std::string TBlankIndexCheck::Problem(const std::string& indexPath) const {
    const TEngineDataHeader& header = Data->Header();
    const auto& fields = Data->FieldDefinitions();
    TTableDefinition found;
    try {
        TEngineIndexFile index(TTableEngine::Instance().Settings());
        index.OpenFile(indexPath, TableName, true, TFileLockMode::None,
                       static_cast<uint32_t>(header.IndexPageSize), Data->TableCipher(), fields,
                       Data->RecordLength(), false);
        found.Primary = IndexDefinitionOf(index.Definition(0), fields);
        for (int slot = 1; slot <= index.IndexCount(); ++slot)
            found.Indexes.push_back(IndexDefinitionOf(index.Definition(slot), fields));
        const TEngineIndexDefinition& text = index.Definition(TextIndexSlot);
        for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k)
            found.TextIndexFields.push_back(KeyFieldName(fields, text.KeyFields[static_cast<size_t>(k)]));
        index.CloseFile();
    } catch (const EEngineError& e) {
        return fmt::format("it is not a valid index file of table {} ({})", TableName, e.what());
    }
    if (std::string difference = IndexDefinitionsDifference(Expected, found); !difference.empty())
        return difference + fmt::format(" (the index definitions of table {} do not match)", TableName);
    return {};
}

} // namespace crvnt

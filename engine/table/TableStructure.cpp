// A table's definition as its data file holds it.
#include "engine/table/TableStructure.h"

#include "engine/record/DataFile.h"

namespace crvnt {

namespace {

TFieldDefinition StoredFieldDefinition(const TEngineFieldDefinition& f) {
    TFieldDefinition fs;
    fs.Name = f.FieldName;
    fs.DataType = f.DataType;
    fs.SubType = f.SubType;
    fs.Length = f.Length;
    fs.Decimals = f.Decimals;
    fs.Required = f.Required;
    fs.Default = f.Default;
    fs.Minimum = f.Minimum;
    fs.Maximum = f.Maximum;
    fs.Compression = f.Compression;
    fs.CharCase = f.CharCase;
    fs.Description = f.Description;
    return fs;
}

} // namespace

TTableDefinition DataFileDefinition(const std::string& tableName, const TEngineDataFile& data) {
    const TEngineDataHeader& h = data.Header();
    TTableDefinition spec;
    spec.Name = tableName;
    for (const auto& f : data.FieldDefinitions()) {
        spec.Fields.push_back(StoredFieldDefinition(f));
    }
    spec.LocaleID = h.LocaleID;
    spec.UserMajorVersion = h.UserMajorVersion;
    spec.UserMinorVersion = h.UserMinorVersion;
    spec.Description = h.Description;
    spec.IndexPageSize = static_cast<uint32_t>(h.IndexPageSize);
    spec.BlobBlockSize = static_cast<uint32_t>(h.BlobBlockSize);
    spec.LastAutoIncID = h.LastAutoIncID;
    return spec;
}

} // namespace crvnt

#include "app/core/RemovedRecords.h"

#include "engine/record/FieldValue.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

namespace crvnt {

namespace {

// One field of a removed record. Only reads: the record is a copy, gone from the table.
class TRemovedField final : public TEngineField {
public:
    TRemovedField(const TRemovedRecord& record, int index)
        : R(record), D((*record.Fields)[static_cast<size_t>(index)]), Index(index) {}

    const std::string& FieldName() const override { return D.FieldName; }
    uint8_t DataType() const override { return D.DataType; }
    uint8_t SubType() const override { return D.SubType; }
    int Size() const override { return IsSizedType(D.DataType) ? D.Length : 0; }

    bool IsNull() const override {
        if (static_cast<size_t>(D.Offset) + D.DataSize + 1 > R.Record.size())
            return true;
        if (D.IsBlob())
            return R.Blobs.count(Index) == 0;
        return IsFieldNull(D, Rec());
    }
    int64_t AsInteger() const override { return IsNull() ? 0 : GetFieldInteger(D, Rec()); }
    double AsFloat() const override { return IsNull() ? 0.0 : GetFieldFloat(D, Rec()); }
    bool AsBoolean() const override { return !IsNull() && GetFieldBoolean(D, Rec()); }
    double AsDateTime() const override { return IsNull() ? 0.0 : GetFieldDateTime(D, Rec()); }
    std::string AsString() const override {
        if (D.IsBlob())
            return AsBlob();
        if (IsNull())
            return std::string();
        if (D.DataType == dtString)
            return GetFieldString(D, Rec());
        if (D.DataType == dtBytes || D.DataType == dtVarBytes) {
            const std::vector<uint8_t> bytes = GetFieldBytes(D, Rec());
            return std::string(bytes.begin(), bytes.end());
        }
        return FieldValueText(D, Rec());
    }
    std::string AsBlob() const override {
        auto it = R.Blobs.find(Index);
        return it == R.Blobs.end() ? std::string() : it->second;
    }
    TEngineValue Value() const override {
        if (IsNull())
            return std::monostate{};
        switch (D.DataType) {
        case dtBoolean:
            return AsBoolean();
        case dtFloat:
        case dtBCD:
            return AsFloat();
        case dtDate:
        case dtTime:
        case dtTimeStamp:
            return AsDateTime();
        case dtSmallInt:
        case dtInteger:
        case dtWord:
        case dtLargeInt:
            return AsInteger();
        default:
            return AsString();
        }
    }

    void Clear() override { ReadOnly(); }
    void SetInteger(int64_t) override { ReadOnly(); }
    void SetFloat(double) override { ReadOnly(); }
    void SetBoolean(bool) override { ReadOnly(); }
    void SetString(const std::string&) override { ReadOnly(); }
    void SetDateTime(double) override { ReadOnly(); }
    void SetBlob(const std::string&) override { ReadOnly(); }
    void SetValue(const TEngineValue&) override { ReadOnly(); }

private:
    const uint8_t* Rec() const { return R.Record.data(); }
    [[noreturn]] void ReadOnly() const {
        throw std::logic_error("The field '" + D.FieldName + "' of a removed record cannot be changed");
    }

    const TRemovedRecord& R;
    const TEngineFieldDefinition& D;
    int Index;
};

} // namespace

std::string RemovedRecordsFileName(const std::string& database, const std::string& table,
                                   const std::string& timeStamp) {
    return fmt::format("{} {} removed {}.jsonl", database, table, timeStamp);
}

TRemovedRecordFields::TRemovedRecordFields(const TRemovedRecord& record) : Record(record) {
    if (record.Fields == nullptr)
        return;
    for (size_t i = 0; i < record.Fields->size(); ++i)
        FieldObjects.push_back(std::make_unique<TRemovedField>(record, static_cast<int>(i)));
}

TRemovedRecordFields::~TRemovedRecordFields() = default;

TRemovedRecordsFile::TRemovedRecordsFile(std::string folder, const std::string& database,
                                         const std::string& table, const std::string& timeStamp)
    : Folder(std::move(folder)), FilePath(IncludeTrailingPathDelimiter(Folder) +
                                          RemovedRecordsFileName(database, Win1252ToUtf8(table), timeStamp)) {
}

void TRemovedRecordsFile::Write(const TRemovedRecord& record) {
    TRemovedRecordFields fields(record);
    const std::string line = RecordToJson(fields).dump() + '\n';
    auto fail = [&](const std::string& reason) {
        throw std::runtime_error(fmt::format("Unable to save removed record {} of table <{}> to <{}>: {}",
                                             record.RecordID, record.TableName, Utf8ToWin1252(FilePath),
                                             reason));
    };
    if (!FolderExists(Folder) && !ForceDirectories(Folder))
        fail(SystemTextToWin1252(std::strerror(errno)));
    std::ofstream out(FilePath, std::ios::binary | std::ios::app);
    if (!out)
        fail(SystemTextToWin1252(std::strerror(errno)));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out)
        fail(SystemTextToWin1252(std::strerror(errno)));
    ++Written;
}

} // namespace crvnt

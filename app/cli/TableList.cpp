#include "app/cli/TableList.h"

#include "engine/io/EngineSettings.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <vector>

namespace crvnt {

namespace {

constexpr int ExitListed = 0;
constexpr int ExitUnreadableTable = 8;

// One line of the list.
struct TTableListRow {
    std::string Name;
    std::optional<int64_t> Records; // none: the table could not be opened
    std::optional<int64_t> Data, Index, Blob;
};

std::optional<int64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::string Cell(const std::optional<int64_t>& value, const char* missing) {
    return value ? std::to_string(*value) : missing;
}

int64_t OpenRecordCount(TEngineSession& session, const std::string& databaseName, const std::string& name) {
    TEngineTable table(session);
    table.DatabaseName = databaseName;
    table.TableName = name;
    table.ReadOnly = true;
    table.Open();
    int64_t count = table.RecordCount();
    table.Close();
    return count;
}

TTableListRow ReadRow(TEngineSession& session, TEngineDatabase& database, const std::string& name,
                      std::ostream& err) {
    TTableListRow row;
    row.Name = name;
    const TEngineSettings& settings = session.Engine().Settings();
    row.Data = FileSize(database.TableFilePath(name, settings.TableDataExtension));
    row.Index = FileSize(database.TableFilePath(name, settings.TableIndexExtension));
    row.Blob = FileSize(database.TableFilePath(name, settings.TableBlobExtension));
    try {
        row.Records = OpenRecordCount(session, database.DatabaseName(), name);
    } catch (const std::exception& e) {
        err << "Table " << Win1252ToUtf8(name) << ": " << Win1252ToUtf8(e.what()) << '\n';
    }
    return row;
}

} // namespace

std::optional<int64_t> TableRecordCount(const std::string& folder, const std::string& table,
                                        const std::vector<std::string>& passwords) {
    const std::string databaseName = "RecordCount";
    try {
        TEngineSession session(TTableEngine::Instance());
        for (const std::string& password : passwords)
            session.AddPassword(password);
        session.AddDatabase(databaseName, folder);
        return OpenRecordCount(session, databaseName, table);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int RunTableList(TEngineSession& session, const std::string& databaseName, std::ostream& out,
                 std::ostream& err) {
    TEngineDatabase& database = *session.FindDatabase(databaseName);
    std::vector<TTableListRow> rows;
    for (const std::string& name : database.TableNames())
        rows.push_back(ReadRow(session, database, name, err));

    size_t nameWidth = 5;
    for (const TTableListRow& row : rows)
        nameWidth = std::max(nameWidth, Win1252ToUtf8(row.Name).size());
    out << fmt::format("{:<{}}  {:>10}  {:>12}  {:>12}  {:>12}  {:>12}\n", "Table", nameWidth, "Records",
                       "Data", "Index", "BLOB", "Total");
    int64_t totalRecords = 0;
    int64_t totalBytes = 0;
    bool allOpened = true;
    for (const TTableListRow& row : rows) {
        int64_t bytes = row.Data.value_or(0) + row.Index.value_or(0) + row.Blob.value_or(0);
        out << fmt::format("{:<{}}  {:>10}  {:>12}  {:>12}  {:>12}  {:>12}\n", Win1252ToUtf8(row.Name),
                           nameWidth, Cell(row.Records, "?"), Cell(row.Data, "-"), Cell(row.Index, "-"),
                           Cell(row.Blob, "-"), bytes);
        totalRecords += row.Records.value_or(0);
        totalBytes += bytes;
        allOpened = allOpened && row.Records.has_value();
    }
    out << fmt::format("{} table{}, {} records, {} bytes\n", rows.size(), rows.size() == 1 ? "" : "s",
                       totalRecords, totalBytes);
    return allOpened ? ExitListed : ExitUnreadableTable;
}

} // namespace crvnt

#include "app/cli/RunSummary.h"

#include "app/cli/AccessMessages.h"
#include "app/cli/TableList.h"
#include "data/DatabasesDM.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <ostream>

namespace crvnt {

std::vector<TTableWork> RunTableWork(const TRunOptions& options,
                                     const std::function<std::string(TCheckDatabase)>& databaseFolder) {
    std::vector<TTableWork> work;
    for (TCheckDatabase database : {cdJobs, cdLibrary}) {
        if ((database == cdJobs && options.WhatToCheck == wcLibraryOnly) ||
            (database == cdLibrary && options.WhatToCheck == wcJobsOnly))
            continue;
        const std::string folder = databaseFolder ? databaseFolder(database) : std::string();
        const auto& tables =
            database == cdJobs ? JobsSchema::PhysicalCheckTables() : LibrarySchema::PhysicalCheckTables();
        for (const TTableInfoRec& table : tables) {
            int64_t bytes = 0;
            for (const std::string& file : TableFilePaths(folder, table.TableName)) {
                std::error_code ec;
                auto size = std::filesystem::file_size(file, ec);
                bytes += ec ? 0 : static_cast<int64_t>(size);
            }
            work.push_back({database, table.TableName, bytes});
        }
    }
    return work;
}

void PrintTableSummary(std::ostream& out, const std::vector<TTableOutcome>& outcomes,
                       const std::function<std::string(TCheckDatabase)>& databaseFolder) {
    if (outcomes.empty())
        return;
    // The run's databases may be encrypted: their passwords are those of the settings.
    std::vector<std::string> passwords;
    if (TDatabasesDM* databases = DatabasesDM())
        passwords = {databases->GetJobsDBPassword(), databases->GetLibraryDBPassword()};
    std::vector<std::string> names;
    size_t nameWidth = 5;
    for (const TTableOutcome& outcome : outcomes) {
        names.push_back(std::string(CheckDatabaseCaption(outcome.Database)) + "/" +
                        Win1252ToUtf8(outcome.Table));
        nameWidth = std::max(nameWidth, names.back().size());
    }
    out << fmt::format("{:<{}}  {:<20}  {:<8}  {:>10}  {:>8}\n", "Table", nameWidth, "Operation", "Result",
                       "Records", "Time");
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const TTableOutcome& outcome = outcomes[i];
        std::optional<int64_t> records;
        if (databaseFolder)
            records = TableRecordCount(databaseFolder(outcome.Database), outcome.Table, passwords);
        out << fmt::format("{:<{}}  {:<20}  {:<8}  {:>10}  {:>6.1f} s\n", names[i], nameWidth,
                           outcome.Operation, outcome.Result(), records ? std::to_string(*records) : "?",
                           outcome.Seconds);
    }
}

} // namespace crvnt

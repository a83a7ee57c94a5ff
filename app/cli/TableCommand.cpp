// The command line's table utility (see TableCommand.h and the README section "Table utility").
#include "app/cli/TableCommand.h"

#include "app/cli/AccessMessages.h"
#include "app/cli/HelpText.h"
#include "app/cli/TableDefinitionIO.h"
#include "app/cli/TableList.h"
#include "app/cli/TableMaintenance.h"
#include "app/core/RewriteLeftovers.h"
#include "engine/io/EngineError.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/CodePage.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace crvnt {

namespace {
constexpr int ExitOk = 0;
constexpr int ExitOperational = 8;
constexpr int ExitUsage = 16;

// The database name the utility binds its directory to, in a session of its own.
constexpr const char* UtilityDatabaseName = "TableUtility";

class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error's message as UTF-8: the JSON layer's own messages already are, engine and dataset
// messages are Windows-1252.
std::string MessageText(const std::exception& e) {
    return dynamic_cast<const ETableJsonError*>(&e) != nullptr ? std::string(e.what())
                                                               : Win1252ToUtf8(e.what());
}
} // namespace

struct TTableCommandOptions {
    CLI::App* Info = nullptr;
    CLI::App* Dump = nullptr;
    CLI::App* Create = nullptr;
    CLI::App* Load = nullptr;
    CLI::App* Verify = nullptr;
    CLI::App* Repair = nullptr;
    CLI::App* Optimize = nullptr;
    CLI::App* List = nullptr;

    std::string Directory;
    std::string Table;
    std::string File;
    std::string IndexName;
    std::string PasswordEnv;
    bool Overwrite = false;
    TMaintenanceOptions Maintenance;
};

namespace {

void AddCommon(CLI::App* cmd, TTableCommandOptions& o, bool withTable) {
    cmd->add_option("dir", o.Directory, "Database folder")->required();
    if (withTable) {
        cmd->add_option("table", o.Table, "Table name (any letter case)")->required();
    }
    cmd->add_option("--password-env", o.PasswordEnv,
                    "Name of an environment variable holding the table password (encrypted tables)");
}

std::string ReadInput(const std::string& path) {
    if (path == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read the file '" + path + "'");
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The records file of a load, read twice (the check of its texts, then the load) without being held in
// memory, whatever its size: a named file is read again from its start; standard input is copied
// first into a temporary file that has no name (removed as soon as it is made).
class TRecordsInput {
public:
    explicit TRecordsInput(const std::string& path) {
        if (path != "-") {
            File.open(path, std::ios::in | std::ios::binary);
            if (!File) {
                throw std::runtime_error("Cannot read the file '" + path + "'");
            }
            return;
        }
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/crvnt-load-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            throw std::runtime_error("Cannot make a temporary file for standard input in '" + name + "'");
        }
        File.open(name, std::ios::binary | std::ios::in | std::ios::out);
        ::unlink(name.c_str());
        ::close(fd);
        File << std::cin.rdbuf();
        if (!File) {
            throw std::runtime_error("Cannot keep standard input in a temporary file");
        }
    }
    // The input from its first line.
    std::istream& FromStart() {
        File.clear();
        File.seekg(0);
        return File;
    }

private:
    std::fstream File;
};

std::string PasswordFromEnv(const TTableCommandOptions& o) {
    if (o.PasswordEnv.empty()) {
        return {};
    }
    const char* v = std::getenv(o.PasswordEnv.c_str());
    if (v == nullptr) {
        throw EUsageError("The environment variable " + o.PasswordEnv +
                          " named by --password-env is not set");
    }
    if (*v == '\0') {
        throw EUsageError("The environment variable " + o.PasswordEnv + " named by --password-env is empty");
    }
    return Utf8ToWin1252(v);
}

// The databases' password variables, tried as well when they hold a password.
constexpr const char* DatabasePasswordVariables[] = {"CRVNT_JOBS_DB_PASSWORD", "CRVNT_LIBRARY_DB_PASSWORD"};

// Said after a refused password when a database password variable is set but empty (an empty
// password is never a table's password, so such a variable is a slip worth pointing at).
std::string EmptyPasswordVariablesNote() {
    std::string note;
    for (const char* env : DatabasePasswordVariables) {
        if (const char* v = std::getenv(env); v != nullptr && *v == '\0') {
            note += std::string("\nThe environment variable ") + env + " is empty.";
        }
    }
    return note;
}

struct TUtilitySession {
    explicit TUtilitySession(const TTableCommandOptions& o) : Session(TTableEngine::Instance()) {
        Session.AddPassword(PasswordFromEnv(o));
        for (const char* env : DatabasePasswordVariables) {
            if (const char* v = std::getenv(env); v != nullptr && *v != '\0') {
                Session.AddPassword(Utf8ToWin1252(v));
            }
        }
        Session.AddDatabase(UtilityDatabaseName, o.Directory);
    }
    TEngineSession Session;
};

void BindTable(TEngineTable& t, const TTableCommandOptions& o) {
    t.DatabaseName = UtilityDatabaseName;
    t.TableName = Utf8ToWin1252(o.Table);
}

int RunInfo(const TTableCommandOptions& o, std::ostream& out) {
    TUtilitySession s(o);
    TEngineTable t(s.Session);
    BindTable(t, o);
    t.ReadOnly = true;
    t.Open();
    nlohmann::json j = TableDefinitionToJson(t.Structure());
    j["recordCount"] = t.RecordCount();
    j["lastAutoIncID"] = t.GetLastAutoIncValue();
    t.Close();
    out << j.dump(2) << '\n';
    return ExitOk;
}

int RunDump(const TTableCommandOptions& o, std::ostream& out) {
    TUtilitySession s(o);
    TEngineTable t(s.Session);
    BindTable(t, o);
    t.ReadOnly = true;
    t.SetIndexName(Utf8ToWin1252(o.IndexName));
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
        out << RecordToJson(t).dump() << '\n';
    }
    t.Close();
    return ExitOk;
}

int RunCreate(const TTableCommandOptions& o, std::ostream& out) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(ReadInput(o.File));
    } catch (const nlohmann::json::parse_error& e) {
        throw ETableJsonError("the table definition is not valid JSON: " + std::string(e.what()));
    }
    TTableDefinition spec = TableDefinitionFromJson(j);
    if (j.value("encrypted", false)) {
        spec.Password = PasswordFromEnv(o);
        if (spec.Password.empty()) {
            throw EUsageError("An encrypted table needs its password: give --password-env VAR");
        }
    }
    TUtilitySession s(o);
    s.Session.FindDatabase(UtilityDatabaseName)->CreateTable(spec, o.Overwrite);
    out << "Created table " << Win1252ToUtf8(spec.Name) << '\n';
    return ExitOk;
}

// Before anything is written: a narrow text with a character Windows-1252 does not have refuses the
// whole file, so the table stays as it was (the character would otherwise be lost silently). The scan
// stops at the first line with any other fault; the load reports that line in its turn, after
// loading the lines before it.
bool RefuseUnstorableText(TEngineTable& t, std::istream& lines, std::ostream& err) {
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception&) {
            return true;
        }
        try {
            CheckRecordJson(t, j);
        } catch (const EUnstorableTextError& e) {
            err << "Line " << lineNo << ": " << e.what() << '\n';
            err << "No records were loaded; the table is unchanged\n";
            return false;
        } catch (const ETableJsonError&) {
            return true; // reported by the load when it reaches the line
        }
    }
    return true;
}

int RunLoad(const TTableCommandOptions& o, std::ostream& out, std::ostream& err) {
    TRecordsInput input(o.File);
    TUtilitySession s(o);
    TEngineTable t(s.Session);
    BindTable(t, o);
    t.Exclusive = true;
    t.Open();
    if (!RefuseUnstorableText(t, input.FromStart(), err)) {
        t.Close();
        return ExitOperational;
    }
    // Written at Close, also when a line fails; into empty trees the keys go in bulk at the end.
    t.SetBulkUpdate(true, true);
    std::istream& lines = input.FromStart();
    std::string line;
    int lineNo = 0;
    int64_t loaded = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        try {
            const nlohmann::json j = nlohmann::json::parse(line);
            t.Append();
            RecordFromJson(t, j);
            t.Post();
            ++loaded;
        } catch (const std::exception& e) {
            if (t.State() == TDatasetState::dsInsert) {
                t.Cancel();
            }
            err << "Line " << lineNo << ": " << MessageText(e) << '\n';
            err << loaded << " records were loaded before line " << lineNo << '\n';
            t.Close();
            return ExitOperational;
        }
    }
    t.Close();
    out << "Loaded " << loaded << " records into table " << o.Table << '\n';
    return ExitOk;
}

int RunMaintenance(const TTableCommandOptions& o, std::ostream& out, std::ostream& err) {
    TUtilitySession s(o);
    const TMaintenanceVerb verb = o.Verify->parsed()   ? TMaintenanceVerb::Verify
                                  : o.Repair->parsed() ? TMaintenanceVerb::Repair
                                                       : TMaintenanceVerb::Optimize;
    if (verb != TMaintenanceVerb::Verify) {
        // A rewrite of a table of the folder that was cut off (a kill, a power cut) is completed or
        // cleared away first, as a check run does, and said before the table's own log. A verify
        // changes nothing, so it leaves them.
        for (const std::string& line : TakeRewriteLeftoverLines(o.Directory)) {
            out << Win1252ToUtf8(line) << '\n';
        }
    }
    return RunTableMaintenance(verb, s.Session, UtilityDatabaseName, Utf8ToWin1252(o.Table), o.Maintenance,
                               out, err);
}

int RunList(const TTableCommandOptions& o, std::ostream& out, std::ostream& err) {
    TUtilitySession s(o);
    return RunTableList(s.Session, UtilityDatabaseName, out, err);
}

} // namespace

TTableCommand::TTableCommand(CLI::App& parent) : Options(std::make_unique<TTableCommandOptions>()) {
    TTableCommandOptions& o = *Options;
    Command = parent.add_subcommand("table", "Inspect, create, load, verify, repair or optimize one table");
    Command->require_subcommand(1);
    o.Info = Command->add_subcommand("info", "Header, fields and indexes of a table as JSON");
    AddCommon(o.Info, o, true);
    o.Dump = Command->add_subcommand("dump", "Records of a table as JSON lines");
    AddCommon(o.Dump, o, true);
    o.Dump->add_option("--index", o.IndexName, "Index whose order the dump follows (default: primary)");
    o.Create = Command->add_subcommand("create", "Create a table from a JSON definition");
    AddCommon(o.Create, o, false);
    o.Create->add_option("definition", o.File, "JSON definition file (- = standard input)")->required();
    o.Create->add_flag("--overwrite", o.Overwrite, "Replace an existing table of that name");
    o.Load = Command->add_subcommand("load", "Append records given as JSON lines");
    AddCommon(o.Load, o, true);
    o.Load->add_option("records", o.File, "JSON-lines file (- = standard input)")->required();
    o.Verify = Command->add_subcommand("verify", "Verify a table (changes nothing)");
    AddCommon(o.Verify, o, true);
    o.Repair = Command->add_subcommand("repair", "Repair a table");
    AddCommon(o.Repair, o, true);
    o.Optimize = Command->add_subcommand("optimize", "Rewrite a table in the order of an index");
    AddCommon(o.Optimize, o, true);
    AddMaintenanceOptions(*o.Verify, *o.Repair, *o.Optimize, o.Maintenance);
    o.List = Command->add_subcommand("list", "Every table of a folder with its record count and file sizes");
    AddCommon(o.List, o, false);
}

TTableCommand::~TTableCommand() = default;

bool TTableCommand::Chosen() const {
    return Command->parsed();
}

int TTableCommand::Run(std::ostream& out, std::ostream& err) const {
    const TTableCommandOptions& o = *Options;
    try {
        // A folder that is missing, not a folder or not readable is named as such, not as a missing
        // or inaccessible table file.
        if (!o.Create->parsed()) {
            RequireUsableFolder("database", o.Directory);
        }
        if (o.List->parsed()) {
            return RunList(o, out, err);
        }
        if (o.Info->parsed()) {
            return RunInfo(o, out);
        }
        if (o.Dump->parsed()) {
            return RunDump(o, out);
        }
        if (o.Create->parsed()) {
            return RunCreate(o, out);
        }
        if (o.Load->parsed()) {
            return RunLoad(o, out, err);
        }
        return RunMaintenance(o, out, err);
    } catch (const EUsageError& e) {
        err << e.what() << '\n';
        return ExitUsage;
    } catch (const EEngineError& e) {
        err << Win1252ToUtf8(e.what())
            << (e.ErrorCode == ERR_PASSWORD_REQUIRED ? EmptyPasswordVariablesNote() : "") << '\n';
        // 11013 stands for a lock and for a permission problem alike: say which, and where.
        if (std::string why = ExplainEngineError(e, o.Directory, Utf8ToWin1252(o.Table)); !why.empty()) {
            err << why << '\n';
        }
        return ExitOperational;
    } catch (const std::exception& e) {
        // Engine errors, dataset errors, unreadable input and invalid definitions.
        err << MessageText(e) << '\n';
        return ExitOperational;
    }
}

int RunTableCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"Database Check and Repair", "crvnt_dbrepair5"};
    app.footer(HelpFooter());
    TTableCommand table(app);
    app.require_subcommand(1);
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e, out, err);
        return rc == 0 ? ExitOk : ExitUsage;
    }
    return table.Run(out, err);
}

} // namespace crvnt

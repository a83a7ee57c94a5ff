// The libFuzzer target of the verify/repair promises: each input is a list of edits to the three files
// of a small table (made once, at start-up, by the engine itself); the damaged table then goes through
// open -> verify -> repair -> verify -> repair with a read of every record in between, and every
// promise of tests/engine/TableInvariants.h must hold. A broken promise prints what broke it and
// aborts, which libFuzzer records as a finding; so does any crash, leak or sanitizer report.
//
// Input: edits one after another, each
//   byte    operation: bits 0..1 the file (0 ".dat", 1 ".idx", 2 ".blb", 3 ignored); bit 2 set: cut the
//           file to the offset (when it is longer), clear: write
//   uint16  offset, little-endian
//   write only: byte n, then n bytes written at the offset (the file grows when needed)
// An input that ends inside an edit ends there. The seed corpus (fuzz/corpus, made by
// fuzz/make-corpus) holds the undamaged table and one edit for each kind of damage that once slipped
// through the checks.
#include "tests/engine/TableInvariants.h"

#include "engine/index/IndexBuild.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace crvnt {
namespace {

constexpr const char* DatabaseName = "FuzzDB";
constexpr const char* TableName = "Parts";
const std::array<const char*, 3> Extensions = {".dat", ".idx", ".blb"};

// A field of the given type; length for strings.
TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
    return {.Name = name, .DataType = type, .SubType = subType, .Length = length};
}

TFieldDefinition Compressed(TFieldDefinition f) {
    f.Compression = 6;
    return f;
}

// The table every input damages: an auto-increment primary key, a unique case-insensitive and a
// non-unique index, a memo and a string in the full-text index, a compressed BLOB, BLOB blocks of 64
// bytes and index pages of 1024 bytes; five records, three with notes of a few blocks and a drawing,
// one (the second) deleted.
struct TFuzzTable {
    std::string Dir;
    TEngineSession Session{TTableEngine::Instance()};
    std::array<std::string, 3> Files; // the undamaged bytes, by extension

    TFuzzTable() {
        // Buffers of a few KiB: the table's files are that small, and a buffer of the default size
        // would be allocated and cleared in full for each of the many opens of every input.
        TEngineSettings& settings = TTableEngine::Instance().Settings();
        settings.MaxTableDataBufferSize = 4096;
        settings.MaxTableIndexBufferSize = 4096;
        settings.MaxTableBlobBufferSize = 4096;
        // Index rebuilds of these small tables still go through every path of the bulk build: pages
        // written to its scratch file and read back, trees of two leaves and more built by key ranges.
        TIndexBuild::Budget = 4096;
        TIndexBuild::RangeFrom = 2;
        std::string pattern = (WorkFolder() / "crvnt-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        Dir = pattern + "/";
        TEngineDatabase& db = Session.AddDatabase(DatabaseName, Dir);
        db.CreateTable(
            {.Name = TableName,
             .Fields = {Field("PartNo", dtInteger, 0, stAutoInc), Field("Code", dtString, 10),
                        Field("Qty", dtInteger), Field("Notes", dtBlob, 0, stMemo),
                        Field("Label", dtString, 20), Compressed(Field("Drawing", dtBlob, 0, stGraphic))},
             .Primary = {.Fields = {"PartNo"}, .Unique = true},
             .Indexes = {{.Name = "ByCode", .Fields = {"Code"}, .Unique = true, .CaseInsensitive = true},
                         {.Name = "ByQty", .Fields = {"Qty"}}},
             .TextIndexFields = {"Notes", "Label"},
             .IndexPageSize = 1024,
             .BlobBlockSize = 64},
            true);
        TEngineTable t(Session);
        t.DatabaseName = DatabaseName;
        t.TableName = TableName;
        t.Exclusive = true;
        t.Open();
        for (int i = 1; i <= 5; ++i) {
            t.Append();
            t.FieldByName("Code").SetValue(std::string("C") + std::to_string(i));
            t.FieldByName("Qty").SetValue(int64_t{i % 3});
            t.FieldByName("Label").SetValue(std::string("label ") + std::to_string(i));
            if (i % 2 == 1) {
                t.FieldByName("Notes").SetValue(std::string("Notes of part ") + std::to_string(i) +
                                                ", in words enough for a chain of two blocks or more.");
                t.FieldByName("Drawing").SetValue(std::string(100 + 40 * i, static_cast<char>('a' + i)));
            }
            t.Post();
        }
        t.First();
        t.Next();
        t.Delete();
        t.Close();
        for (size_t f = 0; f < Files.size(); ++f) {
            Files[f] = Read(Dir + TableName + Extensions[f]);
        }
    }

    ~TFuzzTable() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TFuzzTable(const TFuzzTable&) = delete;
    TFuzzTable& operator=(const TFuzzTable&) = delete;

    // A folder in memory when the system has one (every input writes, renames and flushes the
    // table's files several times), else the temporary folder. Each worker makes its own table in it.
    static std::filesystem::path WorkFolder() {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
            return "/dev/shm";
        }
        return std::filesystem::temp_directory_path();
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The table's three files made from the input; every other file of the folder removed.
    void Lay(const uint8_t* data, size_t size) {
        std::array<std::string, 3> files = Files;
        size_t i = 0;
        while (i + 3 <= size) {
            const uint8_t op = data[i];
            const size_t offset = data[i + 1] | (size_t{data[i + 2]} << 8);
            i += 3;
            const size_t f = op & 3u;
            if ((op & 4u) != 0) {
                if (f < files.size() && offset < files[f].size()) {
                    files[f].resize(offset);
                }
                continue;
            }
            if (i >= size) {
                break;
            }
            const size_t n = std::min<size_t>(data[i], size - i - 1);
            const char* bytes = reinterpret_cast<const char*>(data + i + 1);
            i += 1 + n;
            if (f < files.size()) {
                if (files[f].size() < offset + n) {
                    files[f].resize(offset + n);
                }
                files[f].replace(offset, n, bytes, n);
            }
        }
        for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
            std::filesystem::remove_all(entry.path());
        }
        for (size_t f = 0; f < files.size(); ++f) {
            std::ofstream out(Dir + TableName + Extensions[f], std::ios::binary | std::ios::trunc);
            out.write(files[f].data(), static_cast<std::streamsize>(files[f].size()));
        }
    }
};

TFuzzTable& Table() {
    static TFuzzTable table;
    return table;
}

} // namespace
} // namespace crvnt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace crvnt;
    TFuzzTable& table = Table();
    table.Lay(data, size);
    const std::string broken = test::CheckVerdicts(table.Session, DatabaseName, table.Dir, TableName);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

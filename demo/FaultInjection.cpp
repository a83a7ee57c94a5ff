// Fault injection into demo databases.
//
// Logical faults go through the table component: records are deleted, appended and edited as a
// faulty program (or a crash halfway through one) would leave them, so verify still finds the files
// sound. The jobs a fault needs are chosen from the seed among the jobs that suit it; a job that one
// fault deletes or rearranges is not used by another, so that each finding stays where the fault
// put it.
//
// Physical faults are raw writes into the closed table files, at the offsets of the formats:
//
//   data file   header: 29 NextEndingRecord, 33 LastRecordID, 37 LastAutoIncID, 41 RecordCount
//               (int32); field definition i at 512 + 768 * i: 0 FieldNum (uint16), 164 DataType;
//               record n at HeaderSize + (n - 1) * RecordLength: 0 status, 5 record ID (int32),
//               9 checksum (16 bytes)
//   index file  slot s definition at 512 + 768 * s: 130 KeyFieldCount, 259 KeyFields (uint16 each);
//               page n at 25 088 + (n - 1) * IndexPageSize
//   BLOB file   block n at 512 + (n - 1) * BlobBlockSize: 4 NextNumber (int32), 8 Length (uint16),
//               14 TotalLength (int32)
//
// Only unencrypted tables are damaged this way (a demo database is never encrypted).

#include "demo/FaultInjection.h"

#include "data/CrvntExceptions.h"
#include "demo/BlankDatabases.h"
#include "demo/DemoGenerator.h"
#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace crvnt {

namespace {

const std::vector<TFaultInfo>& Catalogue() {
    static const std::vector<TFaultInfo> list = {
        {fkBadChecksum, "bad-checksum", true, true, "Jobs", "Material",
         "a record's stored checksum no longer matches its data"},
        {fkDuplicateRecordID, "duplicate-id", true, true, "Jobs", "Labour",
         "a record carries the record ID of an earlier record"},
        {fkZeroRecordID, "zero-id", true, true, "Jobs", "Users", "a record's record ID is 0"},
        {fkWrongRecordCount, "record-count", true, true, "Jobs", "SubCon",
         "the data header's RecordCount is 3 too high"},
        {fkWrongLastRecordID, "last-record-id", true, true, "Library", "Material",
         "the data header's LastRecordID is below the highest record ID"},
        {fkWrongLastAutoIncID, "last-autoinc", true, true, "Library", "Labour",
         "the data header's LastAutoIncID is below the highest LibResID"},
        {fkWrongNextEndingRecord, "next-ending-record", true, true, "Jobs", "SubJobs",
         "the data header's NextEndingRecord does not match the records in the file"},
        {fkMisalignedTail, "misaligned-tail", true, true, "Jobs", "FolderContents",
         "a partial record hangs at the end of the data file"},
        {fkDamagedFieldDefinition, "field-definition", true, true, "Library", "LCats",
         "a field definition holds a wrong field number"},
        {fkBrokenBlobChain, "blob-chain", true, true, "Library", "Items",
         "a BLOB block of an item's description points beyond the BLOB file"},
        {fkSharedBlobBlock, "blob-shared", true, true, "Jobs", "Items",
         "two items' descriptions claim the same first BLOB block"},
        {fkBadBlobLength, "blob-length", true, true, "Jobs", "Jobs",
         "the last BLOB block of a job's comment has a wrong length"},
        {fkDamagedIndexPage, "index-damaged", true, true, "Library", "PCats",
         "an index page is overwritten with garbage"},
        {fkMissingIndexFile, "index-missing", true, false, "Jobs", "JobStatusValues",
         "the index file is deleted (repaired with Reconstruct Index Files)"},
        {fkIndexKeySize, "index-keysize", true, false, "Library", "SCats",
         "index UniqueNamesIX gets a key size beyond the page's limit (repaired with Reconstruct Index "
         "Files; a plain repair removes the index)"},
        {fkUnknownFieldType, "field-type-unknown", true, false, "Jobs", "JobLocks",
         "a field definition gets data type 0 (cannot be fixed)"},
        {fkNoSuperUserFolder, "no-superuser-folder", false, true, "Jobs", "Folders",
         "the SuperUser's root folder is deleted; its sub-folders and filed jobs stay behind"},
        {fkNoSuperUserAccount, "no-superuser-account", false, true, "Jobs", "Users",
         "the SuperUser account is deleted"},
        {fkNestedRootFolder, "nested-root-folder", false, true, "Jobs", "Folders",
         "a user's root folder is moved below another folder"},
        {fkParentlessFolder, "parentless-folder", false, true, "Jobs", "Folders",
         "folder \"Unfiled Estimates\" has a parent that does not exist"},
        {fkCircularFolders, "circular-folders", false, true, "Jobs", "Folders",
         "folders \"Loop A\" and \"Loop B\" are each other's parent"},
        {fkUserWithoutRootFolder, "user-without-root-folder", false, true, "Jobs", "Users",
         "user \"Morgan\" has no root folder"},
        {fkRootFolderWithoutUser, "root-folder-without-user", false, true, "Jobs", "Folders",
         "user root folder \"Temp Staff\" belongs to no user"},
        {fkStaleJobLocks, "stale-job-locks", false, true, "Jobs", "JobLocks",
         "two job locks are left in JobLocks"},
        {fkJobLevel, "job-level", false, true, "Jobs", "Jobs", "three jobs have Level 0, 6 and -1"},
        {fkOrphanResources, "orphan-resources", false, true, "Jobs", "Items",
         "an item is deleted; its resources stay behind"},
        {fkOrphanResourcesNoJob, "orphan-resources-no-job", false, true, "Jobs", "Jobs",
         "a job and its items are deleted; the items' resources stay behind"},
        {fkOrphanItems, "orphan-items", false, true, "Jobs", "Jobs",
         "a job is deleted; its items and their resources stay behind"},
        {fkOrphanSubJobs, "orphan-subjobs", false, true, "Jobs", "Jobs",
         "a master job is deleted; its sub-job entries stay behind"},
        {fkLabourRate, "labour-rate", false, true, "Jobs", "Labour",
         "a labour resource taken from no library resource has a rate other than its job's"},
        {fkContentsMissingFolder, "contents-missing-folder", false, true, "Jobs", "FolderContents",
         "a job is also filed in a folder that does not exist"},
        {fkContentsMissingJob, "contents-missing-job", false, true, "Jobs", "FolderContents",
         "a folder holds an entry for a job that does not exist"},
        {fkJobWithoutFolder, "job-without-folder", false, true, "Jobs", "FolderContents",
         "a job is filed in no folder"},
        {fkItemSequence, "item-sequence", false, true, "Jobs", "Items",
         "a job's item display orders have a gap (1, 3, 4 ...)"},
        {fkResourceSequence, "resource-sequence", false, true, "Jobs", "Material",
         "an item's resources of one table have display order 1 twice"},
        {fkSubJobSequence, "subjob-sequence", false, true, "Jobs", "SubJobs",
         "a master job's sub-job entries are numbered from 2"},
        {fkMissingSection, "missing-section", false, true, "Library", "Sections",
         "a section that library records belong to is deleted"},
        {fkSupplierResType, "supplier-restype", false, true, "Library", "Supplier",
         "two suppliers have ResType \"m\" and an empty ResType"},
        {fkOrphanItemLines, "orphan-item-lines", false, true, "Library", "Items",
         "a library item is deleted; its resource lines stay behind"},
        {fkUserRootNameClash, "user-root-name-clash", false, false, "Jobs", "Users",
         "user \"Surveyor\" has only an ordinary top-level folder of that name (cannot be repaired)"},
        {fkSectionAboveAutoInc, "section-above-autoinc", false, false, "Library", "Material",
         "a material resource belongs to a section above the last SectionID (cannot be repaired)"},
        {fkItemLineAboveAutoInc, "item-line-above-autoinc", false, false, "Library", "Item_M",
         "a resource line belongs to an item above the last LibItemID (cannot be repaired)"},
        {fkFoldersAutoIncHigh, "folders-autoinc-high", false, false, "Jobs", "Folders",
         "the Folders table's LastAutoInc value is above 1000000 (a warning; nothing repairs it)"},
        {fkJobsAutoIncHigh, "jobs-autoinc-high", false, false, "Jobs", "Jobs",
         "the Jobs table's LastAutoInc value is above 20000000 (a warning; nothing repairs it)"},
    };
    return list;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

const std::vector<TFaultInfo>& FaultCatalogue() {
    return Catalogue();
}

const TFaultInfo& FaultInfo(TFault fault) {
    return Catalogue().at(static_cast<size_t>(fault));
}

TFaultSet AllFaults(TStructureKind structure) {
    TFaultSet set;
    for (const auto& f : Catalogue())
        if (f.InAll)
            set.set(static_cast<size_t>(f.Fault));
    if (structure == skOld) {
        // The start-up updates rewrite these tables and stop at a broken chain.
        set.reset(fkBrokenBlobChain);
        set.reset(fkBadBlobLength);
    }
    return set;
}

TFaultSet ParseFaultList(const std::string& text, TStructureKind structure) {
    TFaultSet set;
    const std::string all = Lower(Trim(text));
    if (all.empty() || all == "none")
        return set;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos)
            comma = all.size();
        const std::string name = Trim(all.substr(start, comma - start));
        start = comma + 1;
        if (name.empty())
            continue;
        if (name == "all") {
            set |= AllFaults(structure);
            continue;
        }
        auto it = std::find_if(Catalogue().begin(), Catalogue().end(),
                               [&](const TFaultInfo& f) { return name == f.Name; });
        if (it == Catalogue().end())
            throw ECrvntException("Unknown fault '" + name + "' (the demo command lists the fault names)");
        set.set(static_cast<size_t>(it->Fault));
    }
    return set;
}

std::string FaultListText(const TFaultSet& faults) {
    std::string text;
    for (const auto& f : Catalogue()) {
        if (!faults.test(static_cast<size_t>(f.Fault)))
            continue;
        if (!text.empty())
            text += ",";
        text += f.Name;
    }
    return text.empty() ? "none" : text;
}

namespace {

// Draws up to K items uniformly from a stream, keeping no more than K (reservoir sampling), so that
// choosing a record never takes memory in proportion to a table.
template <typename T> class TReservoir {
public:
    TReservoir(TDemoRandom& rnd, size_t k) : Rnd(rnd), K(k) {}
    void Offer(const T& item) {
        ++Seen;
        if (Items.size() < K) {
            Items.push_back(item);
            return;
        }
        const uint32_t j = Rnd.Below(static_cast<uint32_t>(std::min<uint64_t>(Seen, UINT32_MAX)));
        if (j < K)
            Items[j] = item;
    }
    std::vector<T> Items;

private:
    TDemoRandom& Rnd;
    size_t K;
    uint64_t Seen = 0;
};

// ---- raw table files -----------------------------------------------------------------------------

// One table file opened for raw reading and writing (the table is closed while this is done).
class TRawFile {
public:
    explicit TRawFile(const std::string& path) : Path(path) {
        Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (Fd < 0)
            throw ECrvntException("Unable to open <" + path +
                                  "> to inject a fault: " + std::generic_category().message(errno));
    }
    ~TRawFile() {
        if (Fd >= 0)
            ::close(Fd);
    }
    TRawFile(const TRawFile&) = delete;
    TRawFile& operator=(const TRawFile&) = delete;

    uint64_t Size() const {
        struct stat st {};
        if (::fstat(Fd, &st) != 0)
            Fail("read");
        return static_cast<uint64_t>(st.st_size);
    }
    void Read(uint64_t offset, void* data, size_t count) const {
        if (::pread(Fd, data, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
            Fail("read");
    }
    std::vector<uint8_t> Read(uint64_t offset, size_t count) const {
        std::vector<uint8_t> bytes(count);
        Read(offset, bytes.data(), count);
        return bytes;
    }
    void Write(uint64_t offset, const void* data, size_t count) const {
        if (::pwrite(Fd, data, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
            Fail("write");
    }
    template <typename T> T Get(uint64_t offset) const {
        uint8_t b[sizeof(T)];
        Read(offset, b, sizeof(T));
        return GetLE<T>(b);
    }
    template <typename T> void Put(uint64_t offset, T value) const {
        uint8_t b[sizeof(T)];
        PutLE<T>(b, value);
        Write(offset, b, sizeof(T));
    }

    const std::string Path;

private:
    [[noreturn]] void Fail(const char* what) const {
        throw ECrvntException("Unable to " + std::string(what) + " <" + Path + "> to inject a fault");
    }
    int Fd = -1;
};

// Data header offsets (engine/record/DataFile.h).
constexpr uint64_t OffNextEndingRecord = 29;
constexpr uint64_t OffLastRecordID = 33;
constexpr uint64_t OffLastAutoIncID = 37;
constexpr uint64_t OffRecordCount = 41;
// Field definition offsets (engine/record/FieldDefinition.h).
constexpr uint64_t OffFieldNum = 0;
constexpr uint64_t OffFieldDataType = 164;
// Index definition offsets (engine/index/IndexKey.h).
constexpr uint64_t OffKeyFieldCount = 130;
constexpr uint64_t OffKeyFields = 259;
// BLOB block header offsets (engine/record/BlobFile.h).
constexpr uint64_t OffBlockNext = 4;
constexpr uint64_t OffBlockLength = 8;

// The data file of a table with its header and field definitions decoded.
class TRawTable {
public:
    TRawTable(const std::string& folder, const std::string& table) : Table(table) {
        const TEngineSettings& settings = TTableEngine::Instance().Settings();
        const std::string base = IncludeTrailingPathDelimiter(folder) + table;
        DataPath = base + settings.TableDataExtension;
        IndexPath = base + settings.TableIndexExtension;
        BlobPath = base + settings.TableBlobExtension;
        Data = std::make_unique<TRawFile>(DataPath);
        const auto head = Data->Read(0, DataHeaderSize);
        Header = TEngineDataHeader::Decode(head.data());
        if (Header.Encrypted)
            throw ECrvntException("Table " + table +
                                  " is encrypted: faults are only injected into unencrypted demo tables");
        if (Header.RecordLength == 0 || Header.FieldCount == 0)
            throw ECrvntException("Table " + table + " has no usable data header");
        const auto defs = Data->Read(DataHeaderSize, FieldDefinitionSize * Header.FieldCount);
        for (uint16_t i = 0; i < Header.FieldCount; ++i)
            Fields.push_back(TEngineFieldDefinition::Decode(defs.data() + FieldDefinitionSize * i));
        HeaderSize = DataHeaderSize + FieldDefinitionSize * uint64_t{Header.FieldCount};
    }

    int32_t PhysicalRecords() const {
        const uint64_t size = Data->Size();
        return size <= HeaderSize ? 0 : static_cast<int32_t>((size - HeaderSize) / Header.RecordLength);
    }
    uint64_t RecordOffset(int32_t n) const {
        return HeaderSize + static_cast<uint64_t>(n - 1) * Header.RecordLength;
    }
    std::vector<uint8_t> Record(int32_t n) const { return Data->Read(RecordOffset(n), Header.RecordLength); }
    static bool Active(const std::vector<uint8_t>& rec) { return rec[RecordStatusOffset] == RecordActive; }
    static int32_t RecordID(const std::vector<uint8_t>& rec) {
        return GetLE<int32_t>(rec.data() + RecordIDOffset);
    }
    const TEngineFieldDefinition& Field(const std::string& name) const {
        for (const auto& f : Fields)
            if (SameEngineName(f.FieldName, name))
                return f;
        throw ECrvntException("Table " + Table + " has no field " + name);
    }
    // Calls fn(record number, record bytes) for every active record in file order, reading about
    // 64 KB at a time.
    void ForEachActive(const std::function<void(int32_t, const uint8_t*)>& fn) const {
        const int32_t total = PhysicalRecords();
        const uint32_t length = Header.RecordLength;
        const int32_t chunk = static_cast<int32_t>(std::max<uint32_t>(1, 65536 / length));
        std::vector<uint8_t> buffer;
        for (int32_t first = 1; first <= total; first += chunk) {
            const int32_t count = std::min(chunk, total - first + 1);
            buffer.resize(static_cast<size_t>(count) * length);
            Data->Read(RecordOffset(first), buffer.data(), buffer.size());
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* rec = buffer.data() + static_cast<size_t>(i) * length;
                if (rec[RecordStatusOffset] == RecordActive)
                    fn(first + i, rec);
            }
        }
    }

    std::string Table;
    std::string DataPath, IndexPath, BlobPath;
    std::unique_ptr<TRawFile> Data;
    TEngineDataHeader Header;
    std::vector<TEngineFieldDefinition> Fields;
    uint64_t HeaderSize = 0;
};

// The blocks of a BLOB chain: at most limit of them, and at most as many as the file holds (so a
// looping chain ends).
std::vector<int32_t> BlobChain(const TRawFile& blob, int32_t blockSize, int32_t first,
                               size_t limit = SIZE_MAX) {
    std::vector<int32_t> chain;
    const uint64_t size = blob.Size();
    const int64_t blocks =
        size > BlobHeaderSize ? static_cast<int64_t>((size - BlobHeaderSize) / blockSize) : 0;
    int32_t n = first;
    while (n >= 1 && n <= blocks && static_cast<int64_t>(chain.size()) < blocks && chain.size() < limit) {
        chain.push_back(n);
        n = blob.Get<int32_t>(BlobHeaderSize + static_cast<uint64_t>(n - 1) * blockSize + OffBlockNext);
    }
    return chain;
}

// ---- the injector --------------------------------------------------------------------------------

constexpr const char* JobsDb = "FaultJobsDatabase";
constexpr const char* LibraryDb = "FaultLibraryDatabase";

class TFaultInjector {
public:
    TFaultInjector(const std::string& jobsFolder, const std::string& libraryFolder, uint32_t seed)
        : Session(TTableEngine::Instance()), JobsFolder(jobsFolder), LibraryFolder(libraryFolder),
          Rnd(seed * 2654435761u + 0x5bd1e995u) {
        Session.AddDatabase(JobsDb, jobsFolder);
        Session.AddDatabase(LibraryDb, libraryFolder);
    }

    std::vector<TInjectedFault> Inject(const TFaultSet& faults) {
        Faults = faults;
        // Logical faults first, through the table component; jobs deleted or rearranged by one fault
        // are reserved before the faults that only touch a job.
        Logical(fkOrphanItems, [&] { OrphanItems(); });
        Logical(fkOrphanResourcesNoJob, [&] { OrphanResourcesNoJob(); });
        Logical(fkOrphanSubJobs, [&] { OrphanSubJobs(); });
        Logical(fkOrphanResources, [&] { OrphanResources(); });
        Logical(fkJobWithoutFolder, [&] { JobWithoutFolder(); });
        Logical(fkLabourRate, [&] { LabourRate(); });
        Logical(fkItemSequence, [&] { ItemSequence(); });
        Logical(fkResourceSequence, [&] { ResourceSequence(); });
        Logical(fkSubJobSequence, [&] { SubJobSequence(); });
        Logical(fkJobLevel, [&] { JobLevel(); });
        Logical(fkContentsMissingFolder, [&] { ContentsMissingFolder(); });
        Logical(fkContentsMissingJob, [&] { ContentsMissingJob(); });
        Logical(fkStaleJobLocks, [&] { StaleJobLocks(); });
        Logical(fkNestedRootFolder, [&] { NestedRootFolder(); });
        Logical(fkNoSuperUserFolder, [&] { NoSuperUserFolder(); });
        Logical(fkNoSuperUserAccount, [&] { NoSuperUserAccount(); });
        Logical(fkParentlessFolder, [&] { ParentlessFolder(); });
        Logical(fkCircularFolders, [&] { CircularFolders(); });
        Logical(fkUserWithoutRootFolder, [&] { UserWithoutRootFolder(); });
        Logical(fkRootFolderWithoutUser, [&] { RootFolderWithoutUser(); });
        Logical(fkUserRootNameClash, [&] { UserRootNameClash(); });
        Logical(fkMissingSection, [&] { MissingSection(); });
        Logical(fkSupplierResType, [&] { SupplierResType(); });
        Logical(fkOrphanItemLines, [&] { OrphanItemLines(); });
        Logical(fkSectionAboveAutoInc, [&] { SectionAboveAutoInc(); });
        Logical(fkItemLineAboveAutoInc, [&] { ItemLineAboveAutoInc(); });

        // Then the raw damage, table files closed.
        Physical(fkFoldersAutoIncHigh, [&] { AutoIncHigh(fkFoldersAutoIncHigh, 1500000); });
        Physical(fkJobsAutoIncHigh, [&] { AutoIncHigh(fkJobsAutoIncHigh, 25000000); });
        Physical(fkBadChecksum, [&] { BadChecksum(); });
        Physical(fkDuplicateRecordID, [&] { DuplicateRecordID(); });
        Physical(fkZeroRecordID, [&] { ZeroRecordID(); });
        Physical(fkWrongRecordCount, [&] { HeaderCounter(fkWrongRecordCount); });
        Physical(fkWrongLastRecordID, [&] { HeaderCounter(fkWrongLastRecordID); });
        Physical(fkWrongLastAutoIncID, [&] { HeaderCounter(fkWrongLastAutoIncID); });
        Physical(fkWrongNextEndingRecord, [&] { HeaderCounter(fkWrongNextEndingRecord); });
        Physical(fkMisalignedTail, [&] { MisalignedTail(); });
        Physical(fkDamagedFieldDefinition, [&] { DamagedFieldDefinition(); });
        Physical(fkUnknownFieldType, [&] { UnknownFieldType(); });
        Physical(fkBrokenBlobChain, [&] { BrokenBlobChain(); });
        Physical(fkSharedBlobBlock, [&] { SharedBlobBlock(); });
        Physical(fkBadBlobLength, [&] { BadBlobLength(); });
        Physical(fkDamagedIndexPage, [&] { DamagedIndexPage(); });
        Physical(fkIndexKeySize, [&] { IndexKeySize(); });
        Physical(fkMissingIndexFile, [&] { MissingIndexFile(); });
        return Done;
    }

private:
    // ---- frame -------------------------------------------------------------------------------------

    void Logical(TFault f, const std::function<void()>& inject) {
        if (!Faults.test(static_cast<size_t>(f)))
            return;
        Current = f;
        inject();
    }
    void Physical(TFault f, const std::function<void()>& inject) { Logical(f, inject); }

    void Note(const std::string& detail) {
        const TFaultInfo& info = FaultInfo(Current);
        Done.push_back({Current, info.Database, info.Table, detail});
    }

    [[noreturn]] void TooSmall(const std::string& need) const {
        throw ECrvntException("The demo database is too small for fault " +
                              std::string(FaultInfo(Current).Name) + ": it needs " + need +
                              "; choose a larger size");
    }

    std::unique_ptr<TEngineTable> Open(TDatabaseKind kind, const char* table, const std::string& index = "") {
        auto t = std::make_unique<TEngineTable>(Session);
        t->DatabaseName = kind == dkJobs ? JobsDb : LibraryDb;
        t->TableName = table;
        t->Exclusive = true;
        t->Open();
        t->SetIndexName(index);
        return t;
    }

    const std::string& Folder(TDatabaseKind kind) const {
        return kind == dkJobs ? JobsFolder : LibraryFolder;
    }

    // ---- jobs --------------------------------------------------------------------------------------

    std::string JobDescription(int32_t jobID) {
        auto t = Open(dkJobs, "Jobs");
        return t->FindKey({int64_t{jobID}}) ? t->FieldByName("Description").AsString() : std::string("?");
    }

    enum TJobKind { jkRegular, jkMaster, jkAny };

    // Walks the jobs from a random JobID onwards (wrapping round at the end) and returns the first
    // of the kind asked for that no earlier fault deleted or reserved, that is not in exclude, and
    // that suits. With reserve it is kept from every later fault. The predicate may open any table
    // but Jobs.
    int32_t PickJob(TJobKind kind, const std::function<bool(int32_t)>& suits, const std::string& need,
                    bool reserve = true, const std::set<int32_t>& exclude = {}) {
        auto t = Open(dkJobs, "Jobs");
        const int32_t last = t->GetLastAutoIncValue();
        const int64_t start = last > 0 ? 1 + static_cast<int64_t>(Rnd.Below(static_cast<uint32_t>(last))) : 1;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                t->SetRange({start}, {int64_t{INT32_MAX}});
            else
                t->SetRange({int64_t{INT32_MIN}}, {start - 1});
            for (t->First(); !t->Eof(); t->Next()) {
                const auto id = static_cast<int32_t>(t->FieldByName("JobID").AsInteger());
                const bool master = t->FieldByName("IsMasterJob").AsBoolean();
                if ((kind == jkRegular && master) || (kind == jkMaster && !master))
                    continue;
                if (Reserved.count(id) != 0 || Deleted.count(id) != 0 || exclude.count(id) != 0)
                    continue;
                if (!suits(id))
                    continue;
                if (reserve)
                    Reserved.insert(id);
                return id;
            }
        }
        TooSmall(need);
    }

    int64_t CountInRange(const char* table, const std::vector<TEngineValue>& key,
                         const std::string& index = "") {
        auto t = Open(dkJobs, table, index);
        t->SetRange(key, key);
        return t->RecordCount();
    }

    int64_t ResourceCount(int32_t jobID, std::optional<int32_t> itemID = std::nullopt) {
        int64_t n = 0;
        for (const char* table : {"Material", "Labour", "Plant", "SubCon"}) {
            std::vector<TEngineValue> key{int64_t{jobID}};
            if (itemID)
                key.push_back(int64_t{*itemID});
            n += CountInRange(table, key);
        }
        return n;
    }

    // Deletes every record of a range; returns how many.
    int DeleteRange(TDatabaseKind kind, const char* table, const std::string& index,
                    const std::vector<TEngineValue>& key) {
        auto t = Open(kind, table, index);
        t->SetRange(key, key);
        int n = 0;
        for (t->First(); !t->Eof() && !t->IsEmpty();) {
            t->Delete();
            ++n;
        }
        return n;
    }

    void DeleteJobRecord(int32_t jobID) {
        auto t = Open(dkJobs, "Jobs");
        if (!t->FindKey({int64_t{jobID}}))
            throw ECrvntException("Job " + std::to_string(jobID) + " vanished while faults were injected");
        t->Delete();
        Deleted.insert(jobID);
    }

    void OrphanItems() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("Items", {int64_t{j}}) > 0; },
            "a job with items");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Note("job <" + desc + "> (JobID " + std::to_string(job) + ") deleted with its folder entry; " +
             std::to_string(CountInRange("Items", {int64_t{job}})) + " items remain");
    }

    void OrphanResourcesNoJob() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return ResourceCount(j) > 0; }, "a job with resources");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        const int items = DeleteRange(dkJobs, "Items", "", {int64_t{job}});
        Note("job <" + desc + "> (JobID " + std::to_string(job) + ") deleted with its folder entry and " +
             std::to_string(items) + " items; " + std::to_string(ResourceCount(job)) + " resources remain");
    }

    void OrphanSubJobs() {
        const int32_t job = PickJob(
            jkMaster, [&](int32_t j) { return CountInRange("SubJobs", {int64_t{j}}) > 0; },
            "a master job with sub-job entries");
        const std::string desc = JobDescription(job);
        DeleteJobRecord(job);
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Note("master job <" + desc + "> (JobID " + std::to_string(job) + ") deleted with its folder entry; " +
             std::to_string(CountInRange("SubJobs", {int64_t{job}})) + " sub-job entries remain");
    }

    // The item of a job that comes last in display order (deleting it leaves the order 1..n - 1).
    std::optional<int32_t> LastItem(int32_t jobID) {
        auto t = Open(dkJobs, "Items", "DisplayOrderIX");
        t->SetRange({int64_t{jobID}}, {int64_t{jobID}});
        t->Last();
        if (t->IsEmpty())
            return std::nullopt;
        return static_cast<int32_t>(t->FieldByName("ItemID").AsInteger());
    }

    void OrphanResources() {
        int32_t item = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                if (CountInRange("Items", {int64_t{j}}) < 2)
                    return false;
                const auto last = LastItem(j);
                if (!last || ResourceCount(j, *last) == 0)
                    return false;
                item = *last;
                return true;
            },
            "a job whose last item has resources");
        DeleteRange(dkJobs, "Items", "", {int64_t{job}, int64_t{item}});
        Note("item " + std::to_string(item) + " of job <" + JobDescription(job) + "> (JobID " +
             std::to_string(job) + ") deleted; " + std::to_string(ResourceCount(job, item)) +
             " resources remain");
    }

    void JobWithoutFolder() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("FolderContents", {int64_t{j}}, "JobIDIX") > 0; },
            "a job in a folder");
        DeleteRange(dkJobs, "FolderContents", "JobIDIX", {int64_t{job}});
        Note("job <" + JobDescription(job) + "> (JobID " + std::to_string(job) + ") taken out of its folder");
    }

    void LabourRate() {
        int32_t resID = 0, itemID = 0;
        double rate = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                auto t = Open(dkJobs, "Labour");
                t->SetRange({int64_t{j}}, {int64_t{j}});
                for (t->First(); !t->Eof(); t->Next())
                    if (t->FieldByName("LibResID").AsInteger() == 0) {
                        itemID = static_cast<int32_t>(t->FieldByName("ItemID").AsInteger());
                        resID = static_cast<int32_t>(t->FieldByName("ResID").AsInteger());
                        rate = t->FieldByName("Rate").AsCurrency();
                        return true;
                    }
                return false;
            },
            "a labour resource taken from no library resource");
        auto t = Open(dkJobs, "Labour");
        t->FindKey({int64_t{job}, int64_t{itemID}, int64_t{resID}});
        t->Edit();
        t->FieldByName("Rate").SetCurrency(rate + 1.25);
        t->Post();
        Note(fmt::format("labour resource {} of item {} of JobID {}: rate {:.2f} instead of the job's {:.2f}",
                         resID, itemID, job, rate + 1.25, rate));
    }

    void ItemSequence() {
        const int32_t job = PickJob(
            jkRegular, [&](int32_t j) { return CountInRange("Items", {int64_t{j}}) >= 3; },
            "a job with three items");
        auto t = Open(dkJobs, "Items", "DisplayOrderIX");
        t->SetRange({int64_t{job}}, {int64_t{job}});
        const int64_t n = t->RecordCount();
        t->First();
        t->Next(); // display order 2
        const int64_t item = t->FieldByName("ItemID").AsInteger();
        t->Edit();
        t->FieldByName("DisplayOrder").SetInteger(n + 1);
        t->Post();
        Note("item " + std::to_string(item) + " of JobID " + std::to_string(job) +
             " moved from display order 2 to " + std::to_string(n + 1) + " (" + std::to_string(n) +
             " items)");
    }

    void ResourceSequence() {
        std::string table;
        int64_t item = 0, resID = 0;
        const int32_t job = PickJob(
            jkRegular,
            [&](int32_t j) {
                for (const char* name : {"Material", "Labour", "Plant", "SubCon"}) {
                    auto t = Open(dkJobs, name, "DisplayOrderIX");
                    t->SetRange({int64_t{j}}, {int64_t{j}});
                    int64_t previousItem = -1;
                    for (t->First(); !t->Eof(); t->Next()) {
                        const int64_t it = t->FieldByName("ItemID").AsInteger();
                        if (it == previousItem && t->FieldByName("DisplayOrder").AsInteger() == 2) {
                            table = name;
                            item = it;
                            resID = t->FieldByName("ResID").AsInteger();
                            return true;
                        }
                        previousItem = it;
                    }
                }
                return false;
            },
            "an item with two resources of one type");
        auto t = Open(dkJobs, table.c_str());
        t->FindKey({int64_t{job}, item, resID});
        t->Edit();
        t->FieldByName("DisplayOrder").SetInteger(1);
        t->Post();
        Done.push_back({Current, "Jobs", table,
                        "resource " + std::to_string(resID) + " of item " + std::to_string(item) +
                            " of JobID " + std::to_string(job) + " moved from display order 2 to 1"});
    }

    void SubJobSequence() {
        const int32_t job = PickJob(
            jkMaster, [&](int32_t j) { return CountInRange("SubJobs", {int64_t{j}}) >= 2; },
            "a master job with two sub-job entries");
        auto t = Open(dkJobs, "SubJobs");
        t->SetRange({int64_t{job}}, {int64_t{job}});
        int n = 0;
        for (t->First(); !t->Eof(); t->Next()) {
            t->Edit();
            t->FieldByName("DisplayOrder").SetInteger(t->FieldByName("DisplayOrder").AsInteger() + 1);
            t->Post();
            ++n;
        }
        Note("the " + std::to_string(n) + " sub-job entries of master JobID " + std::to_string(job) +
             " numbered from 2");
    }

    void JobLevel() {
        std::set<int32_t> chosen;
        const int levels[3] = {0, 6, -1};
        std::string detail;
        for (int level : levels) {
            const int32_t id = PickJob(
                jkAny, [](int32_t) { return true; }, "three jobs", false, chosen);
            chosen.insert(id);
            auto t = Open(dkJobs, "Jobs");
            t->FindKey({int64_t{id}});
            t->Edit();
            t->FieldByName("Level").SetInteger(level);
            t->Post();
            detail += (detail.empty() ? "" : ", ") + std::string("JobID ") + std::to_string(id) + " Level " +
                      std::to_string(level);
        }
        Note(detail);
    }

    int32_t AnyLiveJob() {
        return PickJob(
            jkRegular, [](int32_t) { return true; }, "a job", false);
    }

    int32_t FolderByName(const std::string& name, int32_t parent) {
        auto t = Open(dkJobs, "Folders");
        if (!t->Locate("ParentID;Name", {int64_t{parent}, name}, loCaseInsensitive))
            return 0;
        return static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
    }

    int32_t LastAutoInc(TDatabaseKind kind, const char* table) {
        auto t = Open(kind, table);
        return t->GetLastAutoIncValue();
    }

    void AppendRow(TDatabaseKind kind, const char* table,
                   const std::vector<std::pair<const char*, TEngineValue>>& row) {
        auto t = Open(kind, table);
        t->Append();
        for (const auto& [name, value] : row)
            t->FieldByName(name).SetValue(value);
        t->Post();
    }

    void ContentsMissingFolder() {
        const int32_t job = AnyLiveJob();
        const int32_t folder = LastAutoInc(dkJobs, "Folders") + 1000;
        AppendRow(dkJobs, "FolderContents", {{"FolderID", int64_t{folder}}, {"JobID", int64_t{job}}});
        Note("JobID " + std::to_string(job) + " also filed in FolderID " + std::to_string(folder));
    }

    void ContentsMissingJob() {
        int32_t folder = FolderByName("Company Templates", 0);
        if (folder == 0) {
            auto t = Open(dkJobs, "Folders");
            t->First();
            if (t->IsEmpty())
                TooSmall("a folder");
            folder = static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
        }
        const int32_t job = LastAutoInc(dkJobs, "Jobs") + 1000;
        AppendRow(dkJobs, "FolderContents", {{"FolderID", int64_t{folder}}, {"JobID", int64_t{job}}});
        Note("FolderID " + std::to_string(folder) + " holds an entry for JobID " + std::to_string(job));
    }

    void StaleJobLocks() {
        std::set<int32_t> chosen;
        for (int n = 1; n <= 2; ++n) {
            const int32_t id = PickJob(
                jkAny, [](int32_t) { return true; }, "two jobs", false, chosen);
            chosen.insert(id);
            AppendRow(dkJobs, "JobLocks",
                      {{"JobID", int64_t{id}},
                       {"UserName", std::string("Alice")},
                       {"ComputerName", "ESTIMATING-PC" + std::to_string(n)}});
        }
        Note("job locks of JobID " + std::to_string(*chosen.begin()) + " and " +
             std::to_string(*chosen.rbegin()) + " left behind");
    }

    // ---- folders and users ---------------------------------------------------------------------

    void NestedRootFolder() {
        // A user other than the SuperUser whose root folder stands at the top level.
        TReservoir<std::string> users(Rnd, 1);
        {
            auto t = Open(dkJobs, "Users");
            for (t->First(); !t->Eof(); t->Next()) {
                const std::string name = t->FieldByName("Name").AsString();
                if (!SameEngineName(name, "SuperUser") && FolderByName(name, 0) != 0)
                    users.Offer(name);
            }
        }
        if (users.Items.empty())
            TooSmall("a user besides the SuperUser");
        const std::string user = users.Items[0];
        int32_t parent = FolderByName("Company Templates", 0);
        if (parent == 0)
            parent = FolderByName("SuperUser", 0);
        if (parent == 0)
            TooSmall("a top-level folder to nest the root folder in");
        auto t = Open(dkJobs, "Folders");
        t->Locate("ParentID;Name", {int64_t{0}, user}, loCaseInsensitive);
        const int64_t id = t->FieldByName("FolderID").AsInteger();
        t->Edit();
        t->FieldByName("ParentID").SetInteger(parent);
        t->Post();
        Note("root folder <" + user + "> (FolderID " + std::to_string(id) + ") moved below FolderID " +
             std::to_string(parent));
    }

    void NoSuperUserFolder() {
        auto t = Open(dkJobs, "Folders");
        std::string ids;
        for (t->First(); !t->Eof();) {
            if (SameEngineName(t->FieldByName("Name").AsString(), "SuperUser") &&
                t->FieldByName("ParentID").AsInteger() == 0) {
                ids += (ids.empty() ? "" : ", ") + std::to_string(t->FieldByName("FolderID").AsInteger());
                t->Delete();
                if (t->IsEmpty())
                    break;
            } else {
                t->Next();
            }
        }
        if (ids.empty())
            TooSmall("a SuperUser folder");
        Note("folder <SuperUser> (FolderID " + ids + ") deleted");
    }

    void NoSuperUserAccount() {
        auto t = Open(dkJobs, "Users");
        if (!t->Locate("Name", {std::string("SuperUser")}, loCaseInsensitive))
            TooSmall("a SuperUser account");
        t->Delete();
        Note("user <SuperUser> deleted");
    }

    int32_t AppendFolder(const std::string& name, int32_t parent, bool userRoot) {
        auto t = Open(dkJobs, "Folders");
        t->Append();
        t->FieldByName("Name").SetString(name);
        t->FieldByName("ParentID").SetInteger(parent);
        t->FieldByName("IsUserRootFolder").SetBoolean(userRoot);
        t->Post();
        return static_cast<int32_t>(t->FieldByName("FolderID").AsInteger());
    }

    void ParentlessFolder() {
        const int32_t parent = LastAutoInc(dkJobs, "Folders") + 500;
        const int32_t id = AppendFolder("Unfiled Estimates", parent, false);
        Note("folder <Unfiled Estimates> (FolderID " + std::to_string(id) + ") below missing FolderID " +
             std::to_string(parent));
    }

    void CircularFolders() {
        const int32_t a = AppendFolder("Loop A", 0, false);
        const int32_t b = AppendFolder("Loop B", a, false);
        auto t = Open(dkJobs, "Folders");
        t->FindKey({int64_t{a}});
        t->Edit();
        t->FieldByName("ParentID").SetInteger(b);
        t->Post();
        Note("folders <Loop A> (FolderID " + std::to_string(a) + ") and <Loop B> (FolderID " +
             std::to_string(b) + ") are each other's parent");
    }

    void AppendUser(const std::string& name, int level) {
        AppendRow(
            dkJobs, "Users",
            {{"Name", name}, {"Level", int64_t{level}}, {"LibMaintainer", false}, {"Administrator", false}});
    }

    void UserWithoutRootFolder() {
        AppendUser("Morgan", 3);
        Note("user <Morgan> added without a root folder");
    }

    void RootFolderWithoutUser() {
        const int32_t id = AppendFolder("Temp Staff", 0, true);
        Note("user root folder <Temp Staff> (FolderID " + std::to_string(id) + ") added without a user");
    }

    void UserRootNameClash() {
        const int32_t id = AppendFolder("Surveyor", 0, false);
        AppendUser("Surveyor", 2);
        Note("user <Surveyor> added; top-level folder <Surveyor> (FolderID " + std::to_string(id) +
             ") is not a user root folder");
    }

    // ---- Library -------------------------------------------------------------------------------

    void MissingSection() {
        TReservoir<int32_t> used(Rnd, 1);
        {
            auto t = Open(dkLibrary, "Material");
            for (t->First(); !t->Eof(); t->Next())
                used.Offer(static_cast<int32_t>(t->FieldByName("SectionID").AsInteger()));
        }
        if (used.Items.empty())
            TooSmall("a material resource");
        const int32_t section = used.Items[0];
        auto t = Open(dkLibrary, "Sections");
        if (!t->FindKey({int64_t{section}}))
            TooSmall("the section of a material resource");
        const std::string name = t->FieldByName("Name").AsString();
        t->Delete();
        Note("section <" + name + "> (SectionID " + std::to_string(section) + ") deleted");
    }

    void SupplierResType() {
        TReservoir<int32_t> suppliers(Rnd, 2);
        {
            auto t = Open(dkLibrary, "Supplier");
            for (t->First(); !t->Eof(); t->Next())
                if (t->FieldByName("ResType").AsString() == "M")
                    suppliers.Offer(static_cast<int32_t>(t->FieldByName("SupplierID").AsInteger()));
        }
        const std::vector<int32_t>& ids = suppliers.Items;
        if (ids.size() < 2)
            TooSmall("two material suppliers");
        {
            auto t = Open(dkLibrary, "Supplier");
            t->FindKey({int64_t{ids[0]}});
            t->Edit();
            t->FieldByName("ResType").SetString("m");
            t->Post();
        }
        // An empty text is a value, not a null, so the required field takes it.
        {
            auto t = Open(dkLibrary, "Supplier");
            t->FindKey({int64_t{ids[1]}});
            t->Edit();
            t->FieldByName("ResType").SetString("");
            t->Post();
        }
        Note("SupplierID " + std::to_string(ids[0]) + " has ResType \"m\", SupplierID " +
             std::to_string(ids[1]) + " an empty ResType");
    }

    void OrphanItemLines() {
        TReservoir<int32_t> items(Rnd, 1);
        for (const char* table : {"Item_M", "Item_L", "Item_P", "Item_S"}) {
            auto t = Open(dkLibrary, table);
            for (t->First(); !t->Eof(); t->Next())
                items.Offer(static_cast<int32_t>(t->FieldByName("LibItemID").AsInteger()));
        }
        if (items.Items.empty())
            TooSmall("a library item with resource lines");
        const int32_t item = items.Items[0];
        auto t = Open(dkLibrary, "Items");
        if (!t->FindKey({int64_t{item}}))
            TooSmall("a library item with resource lines");
        t->Delete();
        Note("library item LibItemID " + std::to_string(item) + " deleted; its resource lines remain");
    }

    void SectionAboveAutoInc() {
        const int32_t section = LastAutoInc(dkLibrary, "Sections") + 100;
        AppendRow(dkLibrary, "Material",
                  {{"Description", std::string("Imported resource of an unknown section")},
                   {"Code", std::string("IMP001")},
                   {"Unit", std::string("nr")},
                   {"Rate", 1.5},
                   {"SectionID", int64_t{section}}});
        Note("a material resource of SectionID " + std::to_string(section));
    }

    void ItemLineAboveAutoInc() {
        const int32_t item = LastAutoInc(dkLibrary, "Items") + 100;
        AppendRow(dkLibrary, "Item_M",
                  {{"LibItemID", int64_t{item}},
                   {"DisplayOrder", int64_t{1}},
                   {"Description", std::string("Line of an item lost in an import")},
                   {"Quantity", 1.0},
                   {"Unit", std::string("nr")},
                   {"Rate", 2.0}});
        Note("a resource line of LibItemID " + std::to_string(item));
    }

    // ---- physical ------------------------------------------------------------------------------

    TRawTable Raw() {
        const TFaultInfo& info = FaultInfo(Current);
        return TRawTable(Folder(std::string(info.Database) == "Jobs" ? dkJobs : dkLibrary), info.Table);
    }

    // Up to k active records drawn at random, in file order.
    std::vector<int32_t> PickActive(const TRawTable& t, size_t k) {
        TReservoir<int32_t> pick(Rnd, k);
        t.ForEachActive([&](int32_t n, const uint8_t*) { pick.Offer(n); });
        if (pick.Items.size() < k)
            TooSmall(std::to_string(k) + (k == 1 ? " record" : " records") + " in table " + t.Table);
        std::sort(pick.Items.begin(), pick.Items.end());
        return pick.Items;
    }

    void AutoIncHigh(TFault f, int32_t value) {
        Current = f;
        TRawTable t = Raw();
        t.Data->Put<int32_t>(OffLastAutoIncID, value);
        Note("LastAutoIncID set to " + std::to_string(value));
    }

    void BadChecksum() {
        TRawTable t = Raw();
        const int32_t n = PickActive(t, 1)[0];
        uint8_t b = 0;
        t.Data->Read(t.RecordOffset(n) + RecordChecksumOffset, &b, 1);
        b ^= 0xFF;
        t.Data->Write(t.RecordOffset(n) + RecordChecksumOffset, &b, 1);
        Note("physical record #" + std::to_string(n) + " (record ID " +
             std::to_string(TRawTable::RecordID(t.Record(n))) + "): stored checksum altered");
    }

    void DuplicateRecordID() {
        TRawTable t = Raw();
        const auto pair = PickActive(t, 2);
        const int32_t earlier = pair[0], later = pair[1];
        const int32_t id = TRawTable::RecordID(t.Record(earlier));
        const int32_t old = TRawTable::RecordID(t.Record(later));
        t.Data->Put<int32_t>(t.RecordOffset(later) + RecordIDOffset, id);
        Note("physical record #" + std::to_string(later) + " (record ID " + std::to_string(old) +
             ") given record ID " + std::to_string(id) + " of physical record #" + std::to_string(earlier));
    }

    void ZeroRecordID() {
        TRawTable t = Raw();
        const int32_t n = PickActive(t, 1)[0];
        const int32_t old = TRawTable::RecordID(t.Record(n));
        t.Data->Put<int32_t>(t.RecordOffset(n) + RecordIDOffset, 0);
        Note("physical record #" + std::to_string(n) + " (record ID " + std::to_string(old) +
             ") given record ID 0");
    }

    void HeaderCounter(TFault f) {
        TRawTable t = Raw();
        PickActive(t, 1); // the table must hold a record
        switch (f) {
        case fkWrongRecordCount:
            t.Data->Put<int32_t>(OffRecordCount, t.Header.RecordCount + 3);
            Note("RecordCount " + std::to_string(t.Header.RecordCount) + " stored as " +
                 std::to_string(t.Header.RecordCount + 3));
            break;
        case fkWrongLastRecordID: {
            int32_t highest = 0;
            t.ForEachActive([&](int32_t, const uint8_t* rec) {
                highest = std::max(highest, GetLE<int32_t>(rec + RecordIDOffset));
            });
            const int32_t value = std::max(0, highest - 5);
            t.Data->Put<int32_t>(OffLastRecordID, value);
            Note("LastRecordID " + std::to_string(t.Header.LastRecordID) + " stored as " +
                 std::to_string(value) + " (highest record ID " + std::to_string(highest) + ")");
            break;
        }
        case fkWrongLastAutoIncID: {
            const TEngineFieldDefinition* autoInc = nullptr;
            for (const auto& d : t.Fields)
                if (d.IsAutoInc())
                    autoInc = &d;
            if (autoInc == nullptr)
                TooSmall("an auto-increment field in table " + t.Table);
            int32_t highest = 0;
            t.ForEachActive([&](int32_t, const uint8_t* rec) {
                highest = std::max(highest, GetLE<int32_t>(rec + autoInc->Offset + 1));
            });
            const int32_t value = std::max(0, highest - 3);
            t.Data->Put<int32_t>(OffLastAutoIncID, value);
            Note("LastAutoIncID " + std::to_string(t.Header.LastAutoIncID) + " stored as " +
                 std::to_string(value) + " (highest " + autoInc->FieldName + " " + std::to_string(highest) +
                 ")");
            break;
        }
        default: {
            const int32_t value = t.PhysicalRecords() + 3;
            t.Data->Put<int32_t>(OffNextEndingRecord, value);
            Note("NextEndingRecord " + std::to_string(t.Header.NextEndingRecord) + " stored as " +
                 std::to_string(value));
        }
        }
    }

    void MisalignedTail() {
        TRawTable t = Raw();
        const size_t extra = std::min<size_t>(13, t.Header.RecordLength - 1u);
        const std::vector<uint8_t> zeros(extra, 0);
        t.Data->Write(t.Data->Size(), zeros.data(), zeros.size());
        Note(std::to_string(extra) + " bytes appended to the data file");
    }

    void DamagedFieldDefinition() {
        TRawTable t = Raw();
        if (t.Fields.size() < 2)
            TooSmall("two fields in table " + t.Table);
        const uint16_t wrong = static_cast<uint16_t>(t.Fields.size() + 5);
        t.Data->Put<uint16_t>(DataHeaderSize + FieldDefinitionSize * 1 + OffFieldNum, wrong);
        Note("field " + t.Fields[1].FieldName + " (field # 2) stored with field number " +
             std::to_string(wrong));
    }

    void UnknownFieldType() {
        TRawTable t = Raw();
        const size_t i = t.Fields.size() - 1;
        const uint8_t zero = 0;
        t.Data->Write(DataHeaderSize + FieldDefinitionSize * i + OffFieldDataType, &zero, 1);
        Note("field " + t.Fields[i].FieldName + " stored with data type 0");
    }

    // Up to k active records, drawn at random, whose BLOB field has a chain of at least minBlocks
    // blocks, with their chains, in file order; none when fewer than k qualify.
    struct TBlobHit {
        int32_t Record = 0;
        TBlobReference Ref;
        std::vector<int32_t> Chain;
    };
    std::vector<TBlobHit> PickBlobRecords(const TRawTable& t, const TRawFile& blob, const char* fieldName,
                                          size_t minBlocks, size_t k) {
        const TEngineFieldDefinition& field = t.Field(fieldName);
        TReservoir<TBlobHit> pick(Rnd, k);
        t.ForEachActive([&](int32_t n, const uint8_t* rec) {
            if (IsFieldNull(field, rec))
                return;
            const TBlobReference ref = GetFieldBlobRef(field, rec);
            if (ref.FirstBlock <= 0)
                return;
            // Only the first minBlocks blocks are followed here; the chosen records' whole chains below.
            if (BlobChain(blob, t.Header.BlobBlockSize, ref.FirstBlock, minBlocks).size() >= minBlocks)
                pick.Offer({n, ref, {}});
        });
        if (pick.Items.size() < k)
            return {};
        for (auto& hit : pick.Items)
            hit.Chain = BlobChain(blob, t.Header.BlobBlockSize, hit.Ref.FirstBlock);
        std::sort(pick.Items.begin(), pick.Items.end(),
                  [](const TBlobHit& a, const TBlobHit& b) { return a.Record < b.Record; });
        return pick.Items;
    }

    uint64_t BlockOffset(const TRawTable& t, int32_t block) const {
        return BlobHeaderSize +
               static_cast<uint64_t>(block - 1) * static_cast<uint64_t>(t.Header.BlobBlockSize);
    }

    void BrokenBlobChain() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Description", 2, 1);
        if (hits.empty())
            TooSmall("an item description of two BLOB blocks");
        const TBlobHit& hit = hits[0];
        const int32_t blocks = static_cast<int32_t>((blob.Size() - BlobHeaderSize) / t.Header.BlobBlockSize);
        const int32_t bad = blocks + 1000;
        blob.Put<int32_t>(BlockOffset(t, hit.Chain[0]) + OffBlockNext, bad);
        Note("physical record #" + std::to_string(hit.Record) + ": BLOB block " +
             std::to_string(hit.Chain[0]) + " points to block " + std::to_string(bad) + " of " +
             std::to_string(blocks));
    }

    void SharedBlobBlock() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Description", 1, 2);
        if (hits.size() < 2)
            TooSmall("two item descriptions");
        const size_t earlier = 0, later = 1;
        const TEngineFieldDefinition& field = t.Field("Description");
        auto rec = t.Record(hits[later].Record);
        SetFieldBlobRef(field, rec.data(), hits[earlier].Ref);
        t.Data->Write(t.RecordOffset(hits[later].Record), rec.data(), rec.size());
        Note("physical record #" + std::to_string(hits[later].Record) + " claims BLOB block " +
             std::to_string(hits[earlier].Ref.FirstBlock) + " of physical record #" +
             std::to_string(hits[earlier].Record));
    }

    void BadBlobLength() {
        TRawTable t = Raw();
        TRawFile blob(t.BlobPath);
        const auto hits = PickBlobRecords(t, blob, "Comment", 1, 1);
        if (hits.empty())
            TooSmall("a job comment");
        const TBlobHit& hit = hits[0];
        const int32_t last = hit.Chain.back();
        const uint16_t length = blob.Get<uint16_t>(BlockOffset(t, last) + OffBlockLength);
        const uint16_t wrong =
            length > 1 ? static_cast<uint16_t>(length - 1) : static_cast<uint16_t>(length + 1);
        blob.Put<uint16_t>(BlockOffset(t, last) + OffBlockLength, wrong);
        Note("physical record #" + std::to_string(hit.Record) + ": BLOB block " + std::to_string(last) +
             " Length " + std::to_string(length) + " stored as " + std::to_string(wrong));
    }

    void DamagedIndexPage() {
        TRawTable t = Raw();
        TRawFile index(t.IndexPath);
        const uint64_t pageSize = static_cast<uint64_t>(t.Header.IndexPageSize);
        const uint64_t size = index.Size();
        const uint64_t pages =
            size > IndexPagesOffset && pageSize > 0 ? (size - IndexPagesOffset) / pageSize : 0;
        if (pages == 0)
            TooSmall("an index page in table " + t.Table);
        const auto page = static_cast<int32_t>(1 + Rnd.Below(static_cast<uint32_t>(pages)));
        std::vector<uint8_t> garbage(pageSize);
        for (auto& b : garbage)
            b = static_cast<uint8_t>(Rnd.Next());
        index.Write(IndexPagesOffset + static_cast<uint64_t>(page - 1) * pageSize, garbage.data(),
                    garbage.size());
        Note("index page " + std::to_string(page) + " of " + std::to_string(pages) + " overwritten");
    }

    void IndexKeySize() {
        TRawTable t = Raw();
        TRawFile index(t.IndexPath);
        const auto head = index.Read(0, IndexHeaderSize);
        const TEngineIndexHeader hdr = TEngineIndexHeader::Decode(head.data());
        if (hdr.IndexCount < 1)
            TooSmall("a secondary index in table " + t.Table);
        const uint64_t slot = IndexHeaderSize + IndexDefinitionSize * 1;
        const uint16_t fieldNum = index.Get<uint16_t>(slot + OffKeyFields);
        if (fieldNum < 1 || fieldNum > t.Fields.size())
            TooSmall("a secondary index over a field in table " + t.Table);
        // Enough copies of the key field to pass both the key size limit and a third of a page.
        const uint32_t width = t.Fields[fieldNum - 1u].DataSize + 1u;
        const uint32_t limit =
            std::min<uint32_t>(MaxKeySize, (static_cast<uint32_t>(t.Header.IndexPageSize) - 13) / 3);
        const uint32_t copies = std::min<uint32_t>(limit / width + 1, MaxKeyFields);
        const uint8_t count = static_cast<uint8_t>(copies);
        index.Write(slot + OffKeyFieldCount, &count, 1);
        for (uint32_t k = 0; k < copies; ++k)
            index.Put<uint16_t>(slot + OffKeyFields + 2 * k, fieldNum);
        Note("index slot 1 made of " + std::to_string(copies) + " copies of field " +
             t.Fields[fieldNum - 1u].FieldName);
    }

    void MissingIndexFile() {
        TRawTable t = Raw();
        const std::string path = t.IndexPath;
        if (!FileDelete(path))
            throw ECrvntException("Unable to delete <" + path + "> to inject a fault");
        Note("index file deleted");
    }

    TEngineSession Session;
    std::string JobsFolder, LibraryFolder;
    TDemoRandom Rnd;
    TFaultSet Faults;
    TFault Current = fkBadChecksum;
    std::vector<TInjectedFault> Done;

    std::set<int32_t> Reserved;
    std::set<int32_t> Deleted;
};

} // namespace

std::vector<TInjectedFault> InjectFaults(const std::string& jobsFolder, const std::string& libraryFolder,
                                         const TFaultSet& faults, uint32_t seed) {
    if (faults.none())
        return {};
    TFaultInjector injector(jobsFolder, libraryFolder, seed);
    return injector.Inject(faults);
}

} // namespace crvnt

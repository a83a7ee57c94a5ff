#include "engine/index/IndexFile.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineError.h"
#include "engine/io/FileHeaderPrefix.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace crvnt {

// ---- header --------------------------------------------------------------------------------------

TEngineIndexHeader TEngineIndexHeader::Decode(const uint8_t* p) {
    TEngineIndexHeader h;
    DecodeHeaderPrefix(p, h.UpdateStamp, h.VersionNum, h.FileSignature, h.NextFreePage, h.NextEndingPage);
    h.IndexCount = p[33];
    for (int i = 0; i < IndexSlotCount; ++i) {
        h.RootPages[i] = GetLE<int32_t>(p + 34 + 4 * i);
        h.DataRootPages[i] = GetLE<int32_t>(p + 162 + 4 * i);
    }
    h.IsDirty = false; // the stored flag means nothing
    return h;
}

void TEngineIndexHeader::Encode(uint8_t* p) const {
    std::memset(p, 0, IndexHeaderSize);
    EncodeHeaderPrefix(p, UpdateStamp, VersionNum, FileSignature, NextFreePage, NextEndingPage);
    p[33] = IndexCount;
    for (int i = 0; i < IndexSlotCount; ++i) {
        PutLE<int32_t>(p + 34 + 4 * i, RootPages[i]);
        PutLE<int32_t>(p + 162 + 4 * i, DataRootPages[i]);
    }
}

// ---- open, create, close -------------------------------------------------------------------------

TIndexFileOptions TIndexFileOptions::FromSettings(const TEngineSettings& settings, uint32_t pageSize,
                                                  const TEngineCipher* cipher, int32_t localeID) {
    TIndexFileOptions o;
    o.PageSize = pageSize;
    o.LocaleID = localeID;
    o.Cipher = cipher;
    o.Signatures = {settings.SignatureDigest(), TEngineSettings::DefaultSignatureDigest()};
    o.BufferSize = settings.MaxTableIndexBufferSize;
    o.BufferCount = settings.MaxTableIndexBufferCount;
    return o;
}

TIndexFileOptions TEngineIndexFile::OptionsFor(uint32_t pageSize, const TEngineCipher* cipher) const {
    if (Settings == nullptr) {
        TIndexFileOptions o;
        o.PageSize = pageSize;
        o.Cipher = cipher;
        o.Signatures = {TEngineSettings::DefaultSignatureDigest()};
        return o;
    }
    return TIndexFileOptions::FromSettings(*Settings, pageSize, cipher);
}

void TEngineIndexFile::OpenFile(const std::string& path, const std::string& tableName, bool readOnly,
                                TFileLockMode lockMode, uint32_t pageSize, const TEngineCipher* cipher,
                                const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength,
                                bool repairing) {
    OpenFile(path, tableName, readOnly, lockMode, OptionsFor(pageSize, cipher));
    SetFields(fields, recordLength);
    if (!repairing) {
        try {
            CheckHeader(fields);
        } catch (...) {
            DropCache();
            File.Close();
            throw;
        }
    }
}

void TEngineIndexFile::CreateDefaultFile(const std::string& path, const std::string& tableName,
                                         TFileLockMode lockMode, uint32_t pageSize,
                                         const TEngineCipher* cipher,
                                         const std::vector<TEngineFieldDefinition>& fields,
                                         uint32_t recordLength) {
    CreateFile(path, tableName, lockMode, OptionsFor(pageSize, cipher));
    SetFields(fields, recordLength);
}

void TEngineIndexFile::CreateFile(const std::string& path, const std::string& tableName,
                                  TFileLockMode lockMode, uint32_t pageSize, const TEngineCipher* cipher,
                                  const TTableDefinition& table,
                                  const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength) {
    CreateFile(path, tableName, lockMode, OptionsFor(pageSize, cipher));
    SetFields(fields, recordLength);
    AddPrimaryIndex(table.Primary, fields);
    for (const TIndexDefinition& ix : table.Indexes) {
        AddSecondaryIndex(ix, fields);
    }
    SetTextIndex(table.TextIndexFields, fields);
    Flush();
}

TEngineIndexFile::~TEngineIndexFile() {
    // A destructor cannot report; callers that care close the file themselves.
    TCloseSteps().Run([&] { CloseFile(); });
}

void TEngineIndexFile::Corrupt() const {
    throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, Table);
}

namespace {
bool ValidPageSize(uint32_t size) {
    return size % 8 == 0 && size >= MinIndexPageSize && size <= MaxIndexPageSize;
}
} // namespace

void TEngineIndexFile::OpenFile(const std::string& path, const std::string& tableName, bool readOnly,
                                TFileLockMode lockMode, const TIndexFileOptions& options) {
    Prepare(tableName, options, ERR_HEADER_CORRUPT);
    File.Open(path, tableName, readOnly, lockMode);
    try {
        SetUpCache();
        ReadHeader();
        if (Hdr.VersionNum < 6) {
            throw EEngineError::Table(ERR_WRONG_VERSION, tableName);
        }
        if (Hdr.VersionNum > 6 || std::find(options.Signatures.begin(), options.Signatures.end(),
                                            Hdr.FileSignature) == options.Signatures.end()) {
            throw EEngineError::Table(ERR_NOT_VALID, tableName);
        }
        StoredCount = Hdr.IndexCount;
        if (Hdr.IndexCount > MaxSecondaryIndexes) {
            if (!options.AnyIndexCount) {
                throw EEngineError::Table(ERR_HEADER_CORRUPT, tableName);
            }
            Hdr.IndexCount = MaxSecondaryIndexes;
        }
        ReadDefinitions();
    } catch (...) {
        DropCache();
        File.Close();
        throw;
    }
}

uint32_t RepairingIndexPageSize(int32_t stored, uint64_t fileSize) {
    const uint64_t pages = fileSize > IndexPagesOffset ? fileSize - IndexPagesOffset : 0;
    if (stored > 0 && ValidPageSize(static_cast<uint32_t>(stored)) &&
        TPageFormat::Of(TEngineIndexDefinition::TextIndex(), static_cast<uint32_t>(stored)).Usable()) {
        return static_cast<uint32_t>(stored);
    }
    if (pages == 0) {
        return 4096;
    }
    for (uint32_t size = MaxIndexPageSize; size >= 1024; size /= 2) {
        if (pages % size == 0) {
            return size;
        }
    }
    return 4096;
}

// What opening and creating start with: the file closed, the table's name and the options taken. A
// page size that is not valid raises badPageSize (for a file opened, the options come from its
// data header: a damaged header; for one created, they were asked for: a limit).
void TEngineIndexFile::Prepare(const std::string& tableName, const TIndexFileOptions& options,
                               uint16_t badPageSize) {
    CloseFile();
    Table = tableName;
    if (!ValidPageSize(options.PageSize)) {
        throw EEngineError::Table(badPageSize, tableName);
    }
    Options = options;
}

// The file layer's cache, the page cache's limit and the page buffer, sized by Options.
void TEngineIndexFile::SetUpCache() {
    // The file layer's buffers are pages: a page written back from the page cache fills its buffer
    // whole, without reading the bytes around it first, and a page read alone reads no more.
    File.SetCacheLimits(Options.PageSize, 256);
    // Decoded pages are charged to the process's cache budget; the index files together keep at most
    // three quarters of it (PageLimit), and 64 pages each whatever the budget.
    MaxCachedPages = std::max<size_t>(
        64, static_cast<size_t>(uint64_t{Options.BufferSize} * Options.BufferCount / Options.PageSize));
    PageCharge.Set(0);
    PageBuffer.assign(Options.PageSize, 0);
}

void TEngineIndexFile::CreateFile(const std::string& path, const std::string& tableName,
                                  TFileLockMode lockMode, const TIndexFileOptions& options) {
    Prepare(tableName, options, ERR_INDEX_LIMITS);
    File.Create(path, tableName, lockMode);
    SetUpCache();
    Hdr = TEngineIndexHeader{};
    if (!options.Signatures.empty()) {
        Hdr.FileSignature = options.Signatures.front();
    }
    Defs = {};
    Defs[0] = TEngineIndexDefinition::RecordIDPrimary();
    Defs[TextIndexSlot] = TEngineIndexDefinition::TextIndex();
    InvalidateLayouts();
    WriteHeader(true);
    WriteDefinitions(true);
    File.Flush();
}

void TEngineIndexFile::CloseFile() {
    if (!File.IsOpen()) {
        return;
    }
    TCloseSteps steps;
    steps.Run([&] {
        if (!File.IsReadOnly()) {
            Flush();
        }
    });
    DropCache();
    steps.Run([&] { File.Close(); });
    steps.RethrowFirst();
}

void TEngineIndexFile::SetFields(const std::vector<TEngineFieldDefinition>& fields, uint32_t recordLength) {
    Fields = fields;
    RecordLength = recordLength;
    InvalidateLayouts();
}

// ---- header and definitions ----------------------------------------------------------------------

void TEngineIndexFile::ReadHeader() {
    uint8_t buf[IndexHeaderSize];
    File.ReadAt(0, buf, sizeof buf);
    if (Options.Cipher != nullptr) {
        Options.Cipher->Decrypt(buf, sizeof buf);
    }
    Hdr = TEngineIndexHeader::Decode(buf);
}

void TEngineIndexFile::WriteHeader(bool force) {
    if (!Hdr.IsDirty && !force) {
        return;
    }
    Hdr.UpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Hdr.UpdateStamp) + 1u);
    uint8_t buf[IndexHeaderSize];
    Hdr.Encode(buf);
    if (Options.Cipher != nullptr) {
        Options.Cipher->Encrypt(buf, sizeof buf); // the copy is encrypted, the header stays readable
    }
    File.WriteAt(0, buf, sizeof buf);
    Hdr.IsDirty = false;
}

void TEngineIndexFile::ClearHeader() {
    Hdr.NextFreePage = 0;
    Hdr.NextEndingPage = 1;
    Hdr.RootPages.fill(0);
    Hdr.DataRootPages.fill(0);
    Hdr.VersionNum = 6;
    Hdr.IsDirty = true;
}

void TEngineIndexFile::ReadDefinitions() {
    std::vector<uint8_t> buf(IndexDefinitionsSize);
    File.ReadAt(IndexHeaderSize, buf.data(), buf.size());
    if (Options.Cipher != nullptr) {
        Options.Cipher->Decrypt(buf.data(), buf.size());
    }
    for (int i = 0; i < IndexSlotCount; ++i) {
        Defs[i] = TEngineIndexDefinition::Decode(buf.data() + i * IndexDefinitionSize);
    }
    DefinitionsDirty = false;
    InvalidateLayouts();
}

void TEngineIndexFile::WriteDefinitions(bool force) {
    if (!DefinitionsDirty && !force) {
        return;
    }
    std::vector<uint8_t> buf(IndexDefinitionsSize);
    for (int i = 0; i < IndexSlotCount; ++i) {
        Defs[i].Encode(buf.data() + i * IndexDefinitionSize);
    }
    if (Options.Cipher != nullptr) {
        Options.Cipher->Encrypt(buf.data(), buf.size());
    }
    File.WriteAt(IndexHeaderSize, buf.data(), buf.size());
    DefinitionsDirty = false;
}

bool TEngineIndexFile::CheckForChanges() {
    uint8_t buf[IndexHeaderSize];
    File.ReadDirect(0, buf, sizeof buf);
    if (Options.Cipher != nullptr) {
        Options.Cipher->Decrypt(buf, sizeof buf);
    }
    const TEngineIndexHeader fresh = TEngineIndexHeader::Decode(buf);
    if (fresh.UpdateStamp == Hdr.UpdateStamp) {
        return false;
    }
    DropCache();
    File.Invalidate();
    Hdr = fresh;
    ReadDefinitions();
    return true;
}

void TEngineIndexFile::Flush() {
    for (TIndexPage* page : DirtyInFileOrder(Cache)) {
        WritePage(*page);
    }
    WriteHeader(false);
    WriteDefinitions(false);
    File.Flush();
}

int32_t TEngineIndexFile::PhysicalPageCount() {
    const uint64_t size = File.Size();
    if (size <= IndexPagesOffset) {
        return 0;
    }
    const uint64_t pages = (size - IndexPagesOffset) / Options.PageSize;
    return static_cast<int32_t>(std::min<uint64_t>(pages, std::numeric_limits<int32_t>::max()));
}

// ---- the definition check ------------------------------------------------------------------------

namespace {

// A zero entry followed by a non-zero one.
bool KeyFieldsHaveGap(const TEngineIndexDefinition& def) {
    bool zeroSeen = false;
    for (uint16_t f : def.KeyFields) {
        if (f == 0) {
            zeroSeen = true;
        } else if (zeroSeen) {
            return true;
        }
    }
    return false;
}

} // namespace

void TEngineIndexFile::CheckHeader(const std::vector<TEngineFieldDefinition>& fields) {
    auto fail = [&] { throw EEngineError::Table(ERR_HEADER_CORRUPT, Table); };
    if (!IsValidPageRef(Hdr.NextFreePage) || Hdr.IndexCount > MaxSecondaryIndexes) {
        fail();
    }
    auto checkKeyFields = [&](const TEngineIndexDefinition& def, bool textOnly) {
        if (KeyFieldsHaveGap(def)) {
            fail();
        }
        for (uint16_t num : def.KeyFields) {
            if (num == 0) {
                continue;
            }
            if (num == RecordIDFieldNum || num == RecordHashFieldNum) {
                if (textOnly) {
                    fail();
                }
                continue;
            }
            const TEngineFieldDefinition* f = FindKeyField(fields, num);
            if (f == nullptr || (textOnly ? !(f->IsString() || f->IsMemo()) : f->IsBlob())) {
                fail();
            }
        }
    };
    auto checkRoots = [&](int slot) {
        if (!IsValidPageRef(Hdr.RootPages[slot]) || !IsValidPageRef(Hdr.DataRootPages[slot])) {
            fail();
        }
    };
    for (int slot = 0; slot <= Hdr.IndexCount; ++slot) {
        const TEngineIndexDefinition& def = Defs[slot];
        if (slot == 0) {
            if (!def.IndexName.empty() || !def.KeyUnique || def.KeyFields[0] == 0) {
                fail();
            }
        } else {
            if (!ValidEngineNameStart(def.IndexName) || def.IndexName.size() > MaxFieldNameLength) {
                fail();
            }
            for (int other = 1; other <= Hdr.IndexCount; ++other) {
                if (other != slot && SameEngineName(Defs[other].IndexName, def.IndexName)) {
                    fail();
                }
            }
        }
        if (def.KeyFieldCount < 1 || def.KeyFieldCount > MaxKeyFields) {
            fail();
        }
        checkKeyFields(def, false);
        uint32_t raw = 0;
        if (!RawKeySizeOf(def, fields, raw) || !KeySizeFits(raw, Options.PageSize) ||
            def.KeySize != raw + (def.KeyUnique ? 0u : 4u) || def.KeyCompressionType > kcBoth ||
            !FormatOf(slot).Usable()) {
            fail();
        }
        checkRoots(slot);
    }
    const TEngineIndexDefinition& text = Defs[TextIndexSlot];
    if (text.IndexName != TextIndexName || text.KeySize != TextKeySize || text.KeyCompressionType != kcBoth ||
        !text.NoKeyStatistics || text.KeyFieldCount > MaxKeyFields || !FormatOf(TextIndexSlot).Usable()) {
        fail();
    }
    checkKeyFields(text, true);
    checkRoots(TextIndexSlot);
}

// ---- slots ---------------------------------------------------------------------------------------

size_t TEngineIndexFile::CheckedSlot(int slot) const {
    if (slot < 0 || slot >= IndexSlotCount) {
        throw EEngineError::Table(ERR_HEADER_CORRUPT, Table);
    }
    return static_cast<size_t>(slot);
}

const TEngineIndexDefinition& TEngineIndexFile::Definition(int slot) const {
    return Defs[CheckedSlot(slot)];
}

void TEngineIndexFile::SetDefinition(int slot, const TEngineIndexDefinition& def) {
    Defs[CheckedSlot(slot)] = def;
    DefinitionsDirty = true;
    InvalidateLayouts();
}

int32_t TEngineIndexFile::RootPage(int slot) const {
    return Hdr.RootPages[CheckedSlot(slot)];
}

int32_t TEngineIndexFile::DataRootPage(int slot) const {
    return Hdr.DataRootPages[CheckedSlot(slot)];
}

void TEngineIndexFile::SetRootPage(int slot, int32_t page) {
    Hdr.RootPages[CheckedSlot(slot)] = page;
    Hdr.IsDirty = true;
}

void TEngineIndexFile::SetDataRootPage(int slot, int32_t page) {
    Hdr.DataRootPages[CheckedSlot(slot)] = page;
    Hdr.IsDirty = true;
}

int TEngineIndexFile::FindIndex(const std::string& name) const {
    if (TrimEngineName(name).empty()) {
        return 0;
    }
    for (int slot = 1; slot <= Hdr.IndexCount && slot <= MaxSecondaryIndexes; ++slot) {
        if (SameEngineName(Defs[slot].IndexName, name)) {
            return slot;
        }
    }
    return -1;
}

std::string TEngineIndexFile::IndexDisplayName(int slot) const {
    return slot == 0 ? std::string(PrimaryIndexDisplayName) : Definition(slot).IndexName;
}

TPageFormat TEngineIndexFile::FormatOf(int slot) const {
    return TPageFormat::Of(Definition(slot), Options.PageSize);
}

TEngineIndexDefinition TEngineIndexFile::MakeDefinition(const TIndexDefinition& request,
                                                        const std::vector<TEngineFieldDefinition>& fields,
                                                        bool primary) const {
    const std::string errorName = primary ? std::string(PrimaryIndexDisplayName) : request.Name;
    TEngineIndexDefinition def;
    if (primary && request.Fields.empty()) {
        def = TEngineIndexDefinition::RecordIDPrimary();
    } else {
        if (request.Fields.empty() || request.Fields.size() > MaxKeyFields || request.Compression > kcBoth) {
            throw EEngineError::Table(ERR_INDEX_LIMITS, Table);
        }
        def.IndexName = primary ? std::string() : request.Name;
        def.KeyUnique = primary || request.Unique;
        def.KeyCaseInsensitive = request.CaseInsensitive;
        def.KeyCompressionType = request.Compression;
        def.NoKeyStatistics = request.NoKeyStatistics;
        def.KeyFieldCount = static_cast<uint8_t>(request.Fields.size());
        bool allDescending = true;
        for (size_t i = 0; i < request.Fields.size(); ++i) {
            const std::string& name = request.Fields[i];
            uint16_t num = 0;
            if (SameEngineName(name, RecordIDFieldName)) {
                num = RecordIDFieldNum;
            } else if (SameEngineName(name, RecordHashFieldName)) {
                num = RecordHashFieldNum;
            } else {
                for (const auto& f : fields) {
                    if (SameEngineName(f.FieldName, name)) {
                        num = f.FieldNum;
                        if (KeyWidthOf(f) == 0) {
                            throw EEngineError::Field(ERR_INVALID_FIELD, name, Table);
                        }
                        break;
                    }
                }
                if (num == 0) {
                    throw EEngineError::Field(ERR_INVALID_FIELD, name, Table);
                }
            }
            def.KeyFields[i] = num;
            def.KeyDescendingFields[i] = i < request.Descending.size() && request.Descending[i];
            allDescending = allDescending && def.KeyDescendingFields[i];
        }
        def.KeyDescending = request.KeyDescending.value_or(allDescending);
        def.KeyForeign = request.KeyForeign;
        def.KeyForeignRule = request.KeyForeignRule;
        def.KeyForeignTable = request.KeyForeignTable;
        uint32_t raw = 0;
        if (!RawKeySizeOf(def, fields, raw) || !KeySizeFits(raw, Options.PageSize)) {
            throw EEngineError::Index(ERR_INVALID_KEY_SIZE, errorName, Table);
        }
        def.KeySize = static_cast<uint16_t>(raw + (def.KeyUnique ? 0u : 4u));
    }
    if (!TPageFormat::Of(def, Options.PageSize).Usable()) {
        throw EEngineError::Index(ERR_INVALID_KEY_SIZE, errorName, Table);
    }
    return def;
}

void TEngineIndexFile::AddPrimaryIndex(const TIndexDefinition& request,
                                       const std::vector<TEngineFieldDefinition>& fields) {
    const TEngineIndexDefinition def = MakeDefinition(request, fields, true);
    FreeTree(0);
    SetDefinition(0, def);
}

int TEngineIndexFile::AddSecondaryIndex(const TIndexDefinition& request,
                                        const std::vector<TEngineFieldDefinition>& fields) {
    if (Hdr.IndexCount >= MaxSecondaryIndexes) {
        throw EEngineError::Table(ERR_INDEX_LIMITS, Table);
    }
    if (!ValidEngineNameStart(request.Name) || request.Name.size() > MaxFieldNameLength ||
        TrimEngineName(request.Name).empty() || FindIndex(request.Name) > 0 ||
        SameEngineName(request.Name, TextIndexName)) {
        throw EEngineError::Index(ERR_INVALID_INDEX_NAME, request.Name, Table);
    }
    const TEngineIndexDefinition def = MakeDefinition(request, fields, false);
    const int slot = Hdr.IndexCount + 1;
    Hdr.IndexCount = static_cast<uint8_t>(slot);
    Hdr.RootPages[slot] = 0;
    Hdr.DataRootPages[slot] = 0;
    Hdr.IsDirty = true;
    SetDefinition(slot, def);
    return slot;
}

void TEngineIndexFile::SetTextIndex(const std::vector<std::string>& fieldNames,
                                    const std::vector<TEngineFieldDefinition>& fields) {
    if (fieldNames.size() > MaxKeyFields) {
        throw EEngineError::Table(ERR_INDEX_LIMITS, Table);
    }
    std::vector<uint16_t> nums;
    for (const auto& name : fieldNames) {
        auto it = std::find_if(fields.begin(), fields.end(), [&](const TEngineFieldDefinition& f) {
            return SameEngineName(f.FieldName, name);
        });
        if (it == fields.end() || !(it->IsString() || it->IsMemo())) {
            throw EEngineError::Field(ERR_INVALID_FIELD, name, Table);
        }
        nums.push_back(it->FieldNum);
    }
    FreeTree(TextIndexSlot);
    SetDefinition(TextIndexSlot, TEngineIndexDefinition::TextIndex(nums));
}

void TEngineIndexFile::FreeTree(int slot) {
    if (Hdr.RootPages[slot] == 0) {
        return;
    }
    // Freeing walks the pages without comparing keys, so a plain byte layout serves when the slot's
    // own one cannot be made.
    TPageFormat fmt = FormatOf(slot);
    if (!fmt.Usable()) {
        SetRootPage(slot, 0); // pages that cannot be read as a tree stay allocated
        return;
    }
    TrimCache();
    TKeyLayout bytes;
    bytes.KeySize = fmt.KeySize;
    TBTree(*this, slot, bytes, fmt, IndexDisplayName(slot)).FreeAllPages();
}

void TEngineIndexFile::DeleteIndex(int slot) {
    if (slot < 1 || slot > Hdr.IndexCount) {
        throw EEngineError::Index(ERR_INVALID_INDEX_NAME, std::to_string(slot), Table);
    }
    FreeTree(slot);
    const int count = Hdr.IndexCount;
    for (int s = slot; s < count; ++s) {
        Defs[s] = Defs[s + 1];
        Hdr.RootPages[s] = Hdr.RootPages[s + 1];
        Hdr.DataRootPages[s] = Hdr.DataRootPages[s + 1];
    }
    Defs[count] = TEngineIndexDefinition{};
    Hdr.RootPages[count] = 0;
    Hdr.DataRootPages[count] = 0;
    Hdr.IndexCount = static_cast<uint8_t>(count - 1);
    Hdr.IsDirty = true;
    DefinitionsDirty = true;
    InvalidateLayouts();
}

void TEngineIndexFile::EmptyIndex(bool keepTextParams) {
    TTextIndexParams params;
    bool rewrite = false;
    if (keepTextParams && Hdr.DataRootPages[TextIndexSlot] != 0) {
        try {
            params = ReadTextParams();
            rewrite = true;
        } catch (const EEngineError&) {
            rewrite = false; // a damaged chain is not carried over; the defaults apply
        }
    }
    DropCache();
    ClearHeader();
    File.Truncate(IndexPagesOffset);
    WriteHeader(true);
    WriteDefinitions(true);
    if (rewrite) {
        WriteTextParams(params);
    }
}

// ---- keys ----------------------------------------------------------------------------------------

void TEngineIndexFile::InvalidateLayouts() {
    LayoutBuilt.fill(false);
    LayoutValid.fill(false);
    for (auto& tree : Trees) {
        tree.reset();
    }
}

const TKeyLayout& TEngineIndexFile::KeyLayout(int slot) {
    CheckedSlot(slot);
    if (slot != TextIndexSlot && slot > Hdr.IndexCount) {
        throw EEngineError::Table(ERR_HEADER_CORRUPT, Table);
    }
    if (!LayoutBuilt[slot]) {
        LayoutValid[slot] = Layouts[slot].Build(Defs[slot], Fields, RecordLength) &&
                            FormatOf(slot).Usable() && (slot == TextIndexSlot) == Layouts[slot].IsText;
        LayoutBuilt[slot] = true;
    }
    if (!LayoutValid[slot]) {
        throw EEngineError::Table(ERR_HEADER_CORRUPT, Table);
    }
    return Layouts[slot];
}

std::vector<uint8_t> TEngineIndexFile::BuildKey(int slot, const uint8_t* record, size_t recordLength) {
    const TKeyLayout& layout = KeyLayout(slot);
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(record, recordLength, key.data());
    return key;
}

std::vector<uint8_t> TEngineIndexFile::BuildPartialKey(int slot, const uint8_t* record, size_t recordLength,
                                                       size_t givenParts, bool fillHigh) {
    const TKeyLayout& layout = KeyLayout(slot);
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildPartialKey(record, recordLength, givenParts, fillHigh, key.data());
    return key;
}

// ---- trees ---------------------------------------------------------------------------------------

TBTree& TEngineIndexFile::Tree(int slot) {
    const TKeyLayout& layout = KeyLayout(slot);
    if (!Trees[slot]) {
        Trees[slot] = std::make_unique<TBTree>(*this, slot, layout, FormatOf(slot), IndexDisplayName(slot));
    }
    return *Trees[slot];
}

void TEngineIndexFile::InsertKey(int slot, const uint8_t* key, int32_t recordNumber) {
    Tree(slot).Insert(key, recordNumber);
}

void TEngineIndexFile::DeleteKey(int slot, const uint8_t* key) {
    Tree(slot).Delete(key);
}

bool TEngineIndexFile::FindKey(int slot, const uint8_t* key, int32_t* recordNumber) {
    return Tree(slot).Find(key, recordNumber);
}

int64_t TEngineIndexFile::CountKeys(int slot) {
    return Tree(slot).Count();
}

bool TEngineIndexFile::CheckTree(int slot, int64_t expectedCount, int64_t physicalRecords) {
    try {
        return Tree(slot).CheckTree(expectedCount, physicalRecords);
    } catch (...) {
        return false;
    }
}

bool TEngineIndexFile::CheckKeyPresence(int slot, const uint8_t* key, int32_t recordNumber) {
    try {
        return Tree(slot).CheckKeyPresence(key, recordNumber);
    } catch (...) {
        return false;
    }
}

bool TEngineIndexFile::First(int slot, TIndexPosition& pos) {
    return Tree(slot).First(pos);
}
bool TEngineIndexFile::Last(int slot, TIndexPosition& pos) {
    return Tree(slot).Last(pos);
}
bool TEngineIndexFile::Next(int slot, TIndexPosition& pos) {
    return Tree(slot).Next(pos);
}
bool TEngineIndexFile::Prior(int slot, TIndexPosition& pos) {
    return Tree(slot).Prior(pos);
}
bool TEngineIndexFile::Seek(int slot, const uint8_t* key, TIndexPosition& pos) {
    return Tree(slot).Seek(key, pos);
}
bool TEngineIndexFile::SeekLast(int slot, const uint8_t* key, TIndexPosition& pos) {
    return Tree(slot).SeekLast(key, pos);
}

// ---- full text -----------------------------------------------------------------------------------

TTextIndexParams TEngineIndexFile::ReadTextParams() {
    TrimCache();
    return ReadTextParamChain(*this, Hdr.DataRootPages[TextIndexSlot], Options.PageSize);
}

void TEngineIndexFile::WriteTextParams(const TTextIndexParams& params) {
    TrimCache();
    TIndexChange change(*this, {}); // a chain that cannot be written leaves the old one as it was
    SetDataRootPage(TextIndexSlot,
                    WriteTextParamChain(*this, Hdr.DataRootPages[TextIndexSlot], params, Options.PageSize));
    change.Keep();
}

// ---- the page cache ------------------------------------------------------------------------------

void TEngineIndexFile::WritePage(TIndexPage& page) {
    page.Encode(PageBuffer.data());
    if (Options.Cipher != nullptr) {
        Options.Cipher->Encrypt(PageBuffer.data(), PageBuffer.size());
    }
    File.WriteAt(PageOffset(page.Number), PageBuffer.data(), PageBuffer.size());
    page.Dirty = false;
}

bool ReadIndexPageDirect(TEngineFile& file, const TEngineCipher* cipher, int32_t number,
                         const TPageFormat& format, std::vector<uint8_t>& raw, TIndexPage& page) {
    file.ReadDirect(IndexPageOffset(number, format.PageSize), raw.data(), raw.size());
    if (cipher != nullptr) {
        cipher->Decrypt(raw.data(), raw.size());
    }
    return page.Decode(number, raw.data(), format);
}

TIndexPage& TEngineIndexFile::ReadPage(int32_t number, const TPageFormat& fmt) {
    if (number < 1 || number > PageCount()) {
        Corrupt();
    }
    TIndexPage*& recent = Recent[static_cast<uint32_t>(number) % RecentSize];
    if (recent != nullptr && recent->Number == number && recent->Format == fmt) {
        recent->Stamp = ++Clock;
        if (Changing) {
            KeepBefore(*recent);
        }
        return *recent;
    }
    auto it = Cache.find(number);
    if (it != Cache.end()) {
        TIndexPage& page = *it->second;
        page.Stamp = ++Clock;
        recent = &page;
        if (Changing) {
            KeepBefore(page);
        }
        if (page.Format == fmt) {
            return page;
        }
        // Asked for in another format (a page reused, or a damaged reference): read its bytes again.
        page.Encode(PageBuffer.data());
        TIndexPage again;
        if (!again.Decode(number, PageBuffer.data(), fmt)) {
            Corrupt();
        }
        again.Dirty = page.Dirty;
        again.Stamp = page.Stamp;
        page = std::move(again);
        return page;
    }
    if (File.ReadAtMost(PageOffset(number), PageBuffer.data(), PageBuffer.size()) != PageBuffer.size()) {
        Corrupt(); // the header counts more pages than the file has
    }
    if (Options.Cipher != nullptr) {
        Options.Cipher->Decrypt(PageBuffer.data(), PageBuffer.size());
    }
    auto page = std::make_unique<TIndexPage>();
    if (!page->Decode(number, PageBuffer.data(), fmt)) {
        Corrupt();
    }
    page->Stamp = ++Clock;
    TIndexPage& ref = *page;
    Cache.emplace(number, std::move(page));
    recent = &ref;
    if (Changing) {
        PagesMade.push_back(number); // read from the file: undoing just forgets it again
    }
    return ref;
}

TIndexPage& TEngineIndexFile::AllocatePage(uint8_t type, const TPageFormat& fmt) {
    TIndexPage* page = nullptr;
    int32_t number = Hdr.NextFreePage;
    if (number != 0) {
        TIndexPage& head = ReadPage(number, TPageFormat::Raw(Options.PageSize));
        const int32_t next = head.RightNumber;
        // A free page has no keys, and the chain stays within the file.
        if (head.StoredKeyCount != 0 || next < 0 || next > PageCount() || next == number) {
            Corrupt();
        }
        Hdr.NextFreePage = next;
        page = &head;
    } else {
        number = Hdr.NextEndingPage;
        // The file grows page by page: the new page must not exist yet and the one before it must
        // (in the file or in the cache). A damaged NextEndingPage would otherwise write far beyond
        // the end of the file, or over a live page.
        const int32_t physical = PhysicalPageCount();
        if (number < 1 || number <= physical || Cache.count(number) != 0 ||
            (number > 1 && number - 1 > physical && Cache.count(number - 1) == 0)) {
            Corrupt();
        }
        if (number == std::numeric_limits<int32_t>::max()) {
            throw EEngineError::Table(ERR_TABLE_FULL, Table);
        }
        Hdr.NextEndingPage = number + 1;
        auto fresh = std::make_unique<TIndexPage>();
        page = fresh.get();
        Cache[number] = std::move(fresh);
        if (Changing) {
            PagesMade.push_back(number);
        }
    }
    page->Reset(number, type, fmt);
    page->Dirty = true;
    page->Stamp = ++Clock;
    Hdr.IsDirty = true;
    return *page;
}

void TEngineIndexFile::ReleasePage(int32_t number) {
    if (number < 1 || number > PageCount()) {
        Corrupt();
    }
    auto it = Cache.find(number);
    if (it == Cache.end()) {
        it = Cache.emplace(number, std::make_unique<TIndexPage>()).first;
        if (Changing) {
            PagesMade.push_back(number); // the file still has the page as it was
        }
    } else if (Changing) {
        KeepBefore(*it->second);
    }
    TIndexPage& page = *it->second;
    // A free page: no keys, the next free page in RightNumber, everything else zero.
    page.Reset(number, 0, TPageFormat::Raw(Options.PageSize));
    page.RightNumber = Hdr.NextFreePage;
    page.Dirty = true;
    page.Stamp = ++Clock;
    Hdr.NextFreePage = number;
    Hdr.IsDirty = true;
}

void TEngineIndexFile::KeepBefore(TIndexPage& page) {
    for (const auto& kept : PagesBefore) {
        if (kept.first == &page) {
            return;
        }
    }
    if (std::find(PagesMade.begin(), PagesMade.end(), page.Number) != PagesMade.end()) {
        return; // made during the change: undoing removes it
    }
    PagesBefore.emplace_back(&page, std::make_unique<TIndexPage>(page));
}

void TEngineIndexFile::BeginChange(const std::vector<TIndexPage*>& pages) {
    // A change inside a change becomes part of it: the outermost one keeps or undoes everything.
    if (ChangeDepth++ == 0) {
        Changing = true;
        HeaderBefore = Hdr;
        PagesBefore.clear();
        PagesMade.clear();
    }
    for (TIndexPage* page : pages) {
        KeepBefore(*page);
    }
}

void TEngineIndexFile::EndChange(bool keep) {
    if (ChangeDepth == 0 || --ChangeDepth > 0) {
        return;
    }
    Changing = false;
    if (!keep) {
        for (auto& [page, before] : PagesBefore) {
            *page = std::move(*before);
        }
        for (int32_t number : PagesMade) {
            auto it = Cache.find(number);
            if (it != Cache.end()) {
                TIndexPage*& recent = Recent[static_cast<uint32_t>(number) % RecentSize];
                if (recent == it->second.get()) {
                    recent = nullptr;
                }
                Cache.erase(it);
            }
        }
        Hdr = HeaderBefore;
    }
    PagesBefore.clear();
    PagesMade.clear();
}

// The pages this file may keep: its own limit, within its part of the three quarters of the process's
// budget that decoded pages may take (what the other index files leave), never below 64.
size_t TEngineIndexFile::PageLimit() const {
    const TCacheBudget& budget = TCacheBudget::Process();
    const uint64_t share = budget.Limit() / 4 * 3;
    const uint64_t charged = budget.Charged();
    const uint64_t others = charged - std::min(charged, PageCharge.Value());
    const uint64_t room = share > others ? share - others : 0;
    return std::max<size_t>(64,
                            std::min<size_t>(MaxCachedPages, static_cast<size_t>(room / Options.PageSize)));
}

void TEngineIndexFile::TrimCache() {
    if (Changing) {
        return;
    }
    const size_t limit = PageLimit();
    if (Cache.size() <= limit) {
        PageCharge.Set(Cache.size() * uint64_t{Options.PageSize});
        return;
    }
    // Evict the least recently used quarter, writing changed pages first.
    const size_t keep = limit - limit / 4;
    std::vector<std::pair<uint64_t, int32_t>> byAge;
    byAge.reserve(Cache.size());
    for (const auto& [n, page] : Cache) {
        byAge.emplace_back(page->Stamp, n);
    }
    const size_t evict = Cache.size() - keep;
    std::nth_element(byAge.begin(), byAge.begin() + static_cast<ptrdiff_t>(evict), byAge.end());
    std::sort(byAge.begin(), byAge.begin() + static_cast<ptrdiff_t>(evict),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (size_t i = 0; i < evict; ++i) {
        auto it = Cache.find(byAge[i].second);
        if (it->second->Dirty) {
            WritePage(*it->second);
        }
        TIndexPage*& recent = Recent[static_cast<uint32_t>(it->first) % RecentSize];
        if (recent == it->second.get()) {
            recent = nullptr;
        }
        Cache.erase(it);
    }
    PageCharge.Set(Cache.size() * uint64_t{Options.PageSize});
}

void TEngineIndexFile::DropCache() {
    Recent.fill(nullptr);
    Cache.clear();
    PageCharge.Set(0);
}

} // namespace crvnt

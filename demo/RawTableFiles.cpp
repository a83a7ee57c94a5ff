// Raw table files for the physical faults (see RawTableFiles.h).

#include "demo/RawTableFiles.h"

#include "data/CrvntExceptions.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/BlobFile.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace crvnt {

// ---- TRawFile ------------------------------------------------------------------------------------

TRawFile::TRawFile(const std::string& path) : Path(path) {
    Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        throw ECrvntException("Unable to open <" + path +
                              "> to inject a fault: " + std::generic_category().message(errno));
}

TRawFile::~TRawFile() {
    if (Fd >= 0)
        ::close(Fd);
}

uint64_t TRawFile::Size() const {
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        Fail("read");
    return static_cast<uint64_t>(st.st_size);
}

void TRawFile::Read(uint64_t offset, void* data, size_t count) const {
    if (::pread(Fd, data, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
        Fail("read");
}

std::vector<uint8_t> TRawFile::Read(uint64_t offset, size_t count) const {
    std::vector<uint8_t> bytes(count);
    Read(offset, bytes.data(), count);
    return bytes;
}

void TRawFile::Write(uint64_t offset, const void* data, size_t count) const {
    if (::pwrite(Fd, data, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
        Fail("write");
}

void TRawFile::Fail(const char* what) const {
    throw ECrvntException("Unable to " + std::string(what) + " <" + Path + "> to inject a fault");
}

// ---- TRawTable -----------------------------------------------------------------------------------

TRawTable::TRawTable(const std::string& folder, const std::string& table) : Table(table) {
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
    HeaderSize = DataFileHeaderSize(Header.FieldCount);
}

int32_t TRawTable::PhysicalRecords() const {
    const uint64_t size = Data->Size();
    return size <= HeaderSize ? 0 : static_cast<int32_t>((size - HeaderSize) / Header.RecordLength);
}

const TEngineFieldDefinition& TRawTable::Field(const std::string& name) const {
    for (const auto& f : Fields)
        if (SameEngineName(f.FieldName, name))
            return f;
    throw ECrvntException("Table " + Table + " has no field " + name);
}

void TRawTable::ForEachActive(const std::function<void(int32_t, const uint8_t*)>& fn) const {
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

// ---- BLOB chains ---------------------------------------------------------------------------------

std::vector<int32_t> BlobChain(const TRawFile& blob, int32_t blockSize, int32_t first, size_t limit) {
    std::vector<int32_t> chain;
    const uint64_t size = blob.Size();
    const int64_t blocks =
        size > BlobHeaderSize ? static_cast<int64_t>((size - BlobHeaderSize) / blockSize) : 0;
    int32_t n = first;
    while (n >= 1 && n <= blocks && static_cast<int64_t>(chain.size()) < blocks && chain.size() < limit) {
        chain.push_back(n);
        n = blob.Get<int32_t>(BlobBlockOffset(n, blockSize) + BlockNextNumberOffset);
    }
    return chain;
}

} // namespace crvnt

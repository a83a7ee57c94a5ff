#include "engine/io/EngineFile.h"

#include "engine/io/CloseSteps.h"
#include "engine/io/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace crvnt {

namespace {

// Closes a descriptor that failed to open fully and raises the error that failed it.
[[noreturn]] void CloseAndRaise(int fd, int err, const std::string& displayName) {
    ::close(fd);
    throw EEngineError::FromOS(err, displayName);
}

// The last component of a path, for messages.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A table file must be a regular file: a folder or a device in its place would fail later with an
// unexplained system error (reads of a folder, flushes of a device), so it is refused at once, in words.
void CheckRegularFile(int fd, const struct stat& st, const std::string& path,
                      const std::string& displayName) {
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EEngineError::NotAFile(S_ISDIR(st.st_mode), displayName, FileNameOf(path));
    }
    // The file was opened without blocking (see Open); its transfers block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

// Raises the error of a failed open(): a folder in the file's place is named with the file.
[[noreturn]] void RaiseOpen(int err, const std::string& path, const std::string& displayName) {
    if (err == EISDIR) {
        throw EEngineError::NotAFile(true, displayName, FileNameOf(path));
    }
    throw EEngineError::FromOS(err, displayName);
}

// Takes the lock asked for on a newly opened descriptor (none for TFileLockMode::None), without
// waiting: a lock held elsewhere fails at once. The descriptor is closed when the lock fails.
void LockOrClose(int fd, TFileLockMode lockMode, const std::string& displayName) {
    if (lockMode == TFileLockMode::None) {
        return;
    }
    const int op = (lockMode == TFileLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd, op) != 0) {
        CloseAndRaise(fd, errno, displayName);
    }
}

// The steps every newly opened descriptor goes through: its lock, then the check that it is a regular
// file. Returns the file's status; the descriptor is closed when a step fails.
struct stat LockAndCheck(int fd, TFileLockMode lockMode, const std::string& path,
                         const std::string& displayName) {
    LockOrClose(fd, lockMode, displayName);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CloseAndRaise(fd, errno, displayName);
    }
    CheckRegularFile(fd, st, path, displayName);
    return st;
}

} // namespace

TEngineFile::~TEngineFile() {
    // A destructor cannot report; callers that care call Close themselves.
    TCloseSteps().Run([&] { Close(); });
}

void TEngineFile::Open(const std::string& path, const std::string& displayName, bool readOnly,
                       TFileLockMode lockMode) {
    Close();
    Name = displayName;
    FilePath = path;
    int fd = -1;
    ReadOnly = readOnly;
    // O_NONBLOCK: a pipe in the file's place must not hang the open (it is refused below); regular
    // files ignore the flag.
    if (!readOnly) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            ReadOnly = true;
        } else if (fd < 0) {
            RaiseOpen(errno, path, displayName);
        }
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            RaiseOpen(errno, path, displayName);
        }
    }
    const struct stat st = LockAndCheck(fd, lockMode, path, displayName);
    Fd = fd;
    LogicalSize = static_cast<uint64_t>(st.st_size);
    Budget.Register(this);
}

void TEngineFile::Create(const std::string& path, const std::string& displayName, TFileLockMode lockMode) {
    Close();
    Name = displayName;
    FilePath = path;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        RaiseOpen(errno, path, displayName);
    }
    LockAndCheck(fd, lockMode, path, displayName);
    if (::ftruncate(fd, 0) != 0) {
        CloseAndRaise(fd, errno, displayName);
    }
    Fd = fd;
    ReadOnly = false;
    LogicalSize = 0;
    Budget.Register(this);
}

void TEngineFile::Close() {
    std::lock_guard lock(CriticalSection);
    if (Fd < 0) {
        return;
    }
    TCloseSteps steps;
    steps.Run([&] { Flush(); });
    DropBuffers();
    Budget.Unregister(this);
    ::close(Fd); // also releases the flock
    Fd = -1;
    steps.RethrowFirst();
}

void TEngineFile::SetCacheLimits(uint32_t bufferSize, uint32_t bufferCount) {
    std::lock_guard lock(CriticalSection);
    Flush();
    DropBuffers();
    BufferSize = std::max<uint32_t>(bufferSize, 512);
    BufferCount = std::max<uint32_t>(bufferCount, 4);
    ReadAheadBuffers = std::clamp<uint32_t>((1u << 20) / BufferSize, 1, BufferCount / 2);
}

size_t TEngineFile::CachedBufferCount() {
    std::lock_guard lock(CriticalSection);
    return Buffers.size();
}

void TEngineFile::RaiseRead(int err) const {
    throw EEngineError(ERR_READ, Name, {}, {}, {}, err);
}

void TEngineFile::RaiseWrite(int err) const {
    throw EEngineError(ERR_WRITE, Name, {}, {}, {}, err);
}

void TEngineFile::WriteBack(TBuffer& buf) {
    if (!buf.Dirty) {
        return;
    }
    const uint64_t start = buf.Number * BufferSize;
    if (start >= LogicalSize) {
        buf.Dirty = false;
        return;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(BufferSize, LogicalSize - start));
    WriteRaw(start, buf.Bytes.get(), count);
    buf.Dirty = false;
}

// Every buffer back to the budget (the dirty ones were written by the caller).
void TEngineFile::DropBuffers() {
    for (auto& [number, buf] : Buffers) {
        Budget.Give(std::move(buf->Bytes));
    }
    Buffers.clear();
    Lru.clear();
}

// The least recently used buffer leaves the cache, written back first when dirty; its bytes are
// returned for reuse.
TCacheBytes TEngineFile::EvictOldest() {
    const uint64_t victim = Lru.back();
    auto it = Buffers.find(victim);
    WriteBack(*it->second);
    Lru.pop_back();
    TCacheBytes bytes = std::move(it->second->Bytes);
    Buffers.erase(it);
    return bytes;
}

// Asked by the budget on another file's behalf: only when this file is not busy on some thread, and
// never with an error (a buffer whose write-back fails stays, dirty, for this file's own operations
// to report).
TCacheBytes TEngineFile::ReleaseOldest() {
    std::unique_lock lock(CriticalSection, std::try_to_lock);
    if (!lock.owns_lock() || Lru.empty()) {
        return {};
    }
    try {
        return EvictOldest();
    } catch (...) {
        return {};
    }
}

// The bytes for a new buffer, none of them initialised. The buffer asked for comes from the budget
// while this file is below its own buffer count, else it is this file's least recently used one; it
// is had in any case. A read-ahead buffer (pending: those of the run taken before it) is taken only
// where there is room: none when there is not.
TCacheBytes TEngineFile::NewBytes(bool readAhead, size_t pending) {
    if (readAhead) {
        return Buffers.size() + pending < BufferCount ? Budget.TakeIfFree(BufferSize) : TCacheBytes{};
    }
    if (Buffers.size() < BufferCount) {
        if (TCacheBytes bytes = Budget.Take(BufferSize, this)) {
            return bytes;
        }
    }
    if (!Buffers.empty()) {
        return EvictOldest();
    }
    return Budget.TakeAnyway(BufferSize);
}

TEngineFile::TBuffer& TEngineFile::Insert(uint64_t number, TCacheBytes bytes) {
    auto buf = std::make_unique<TBuffer>();
    buf->Number = number;
    buf->Bytes = std::move(bytes);
    Lru.push_front(number);
    buf->LruPos = Lru.begin();
    return *Buffers.emplace(number, std::move(buf)).first->second;
}

// Loads a run of consecutive buffers starting at first (read-ahead) in one transfer, each buffer read
// straight into its own bytes; the run ends early when the budget has no room for more of it.
void TEngineFile::LoadRun(uint64_t first) {
    uint32_t count = 1;
    while (first == NextInSequence && count < ReadAheadBuffers && !Buffers.count(first + count) &&
           (first + count) * BufferSize < LogicalSize) {
        ++count;
    }
    std::vector<TCacheBytes> run;
    run.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        TCacheBytes bytes = NewBytes(i > 0, i);
        if (!bytes) {
            break;
        }
        run.push_back(std::move(bytes));
    }
    const uint64_t start = first * BufferSize;
    const size_t want =
        start < LogicalSize
            ? static_cast<size_t>(std::min<uint64_t>(uint64_t{BufferSize} * run.size(), LogicalSize - start))
            : 0;
    std::vector<iovec> parts(run.size());
    for (size_t i = 0; i < run.size(); ++i) {
        parts[i] = {run[i].get(), BufferSize};
    }
    size_t done = 0;
    while (done < want) {
        // The parts not yet filled, the first one from where the last transfer stopped.
        const size_t part = done / BufferSize;
        iovec& head = parts[part];
        head.iov_base = run[part].get() + done % BufferSize;
        head.iov_len = BufferSize - done % BufferSize;
        const ssize_t n =
            ::preadv(Fd, &head, static_cast<int>(std::min<size_t>(parts.size() - part, IOV_MAX)),
                     static_cast<off_t>(start + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            for (auto& bytes : run) {
                Budget.Give(std::move(bytes));
            }
            RaiseRead(errno);
        }
        if (n == 0) {
            break; // past the physical end: the rest is zero (written but not yet flushed)
        }
        done += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t read = std::min(done, want);
        const size_t filled = std::min<size_t>(BufferSize, read > i * BufferSize ? read - i * BufferSize : 0);
        std::fill(run[i].get() + filled, run[i].get() + BufferSize, 0);
        Insert(first + i, std::move(run[i]));
    }
    NextInSequence = first + run.size();
}

// The buffer of number, loaded when missing. A buffer wholly beyond the file's end is made instead
// (for a write): zero, unless wholeWrite says the write fills all of it.
TEngineFile::TBuffer& TEngineFile::GetBuffer(uint64_t number, bool forWrite, bool wholeWrite) {
    auto it = Buffers.find(number);
    if (it != Buffers.end()) {
        TBuffer& buf = *it->second;
        if (buf.LruPos != Lru.begin()) {
            Lru.splice(Lru.begin(), Lru, buf.LruPos);
        }
        return buf;
    }
    if (forWrite && number * BufferSize >= LogicalSize) {
        TCacheBytes bytes = NewBytes(false, 0);
        if (!wholeWrite) {
            std::fill(bytes.get(), bytes.get() + BufferSize, 0);
        }
        return Insert(number, std::move(bytes));
    }
    LoadRun(number);
    return *Buffers.find(number)->second;
}

void TEngineFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (ReadAtMost(offset, buffer, count) != count) {
        RaiseRead(0);
    }
}

size_t TEngineFile::ReadAtMost(uint64_t offset, void* buffer, size_t count) {
    std::lock_guard lock(CriticalSection);
    if (Fd < 0) {
        throw EEngineError(ERR_INVALID_HANDLE, Name);
    }
    if (offset >= LogicalSize) {
        return 0;
    }
    count = static_cast<size_t>(std::min<uint64_t>(count, LogicalSize - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t pos = offset + done;
        TBuffer& buf = GetBuffer(pos / BufferSize, false, false);
        const size_t within = static_cast<size_t>(pos % BufferSize);
        const size_t n = std::min<size_t>(count - done, BufferSize - within);
        std::memcpy(out + done, buf.Bytes.get() + within, n);
        done += n;
    }
    return count;
}

void TEngineFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
    std::lock_guard lock(CriticalSection);
    if (Fd < 0) {
        throw EEngineError(ERR_INVALID_HANDLE, Name);
    }
    if (ReadOnly) {
        throw EEngineError(ERR_ACCESS_DENIED, Name);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t pos = offset + done;
        const size_t within = static_cast<size_t>(pos % BufferSize);
        const size_t n = std::min<size_t>(count - done, BufferSize - within);
        TBuffer& buf = GetBuffer(pos / BufferSize, true, n == BufferSize);
        std::memcpy(buf.Bytes.get() + within, in + done, n);
        buf.Dirty = true;
        done += n;
        // Grow the logical size as each buffer is filled: a buffer evicted later in this same
        // transfer is written back only up to the logical size, so growing it at the end alone
        // would drop the bytes of every buffer evicted in between.
        LogicalSize = std::max<uint64_t>(LogicalSize, pos + n);
    }
}

uint64_t TEngineFile::Size() {
    std::lock_guard lock(CriticalSection);
    return LogicalSize;
}

void TEngineFile::Truncate(uint64_t size) {
    std::lock_guard lock(CriticalSection);
    if (ReadOnly) {
        throw EEngineError(ERR_ACCESS_DENIED, Name);
    }
    Flush();
    // Drop buffers wholly beyond the new end; zero the tail of the one that straddles it.
    for (auto it = Buffers.begin(); it != Buffers.end();) {
        const uint64_t start = it->first * BufferSize;
        if (start >= size) {
            Lru.erase(it->second->LruPos);
            Budget.Give(std::move(it->second->Bytes));
            it = Buffers.erase(it);
        } else {
            if (start + BufferSize > size) {
                std::fill(it->second->Bytes.get() + (size - start), it->second->Bytes.get() + BufferSize, 0);
            }
            ++it;
        }
    }
    if (::ftruncate(Fd, static_cast<off_t>(size)) != 0) {
        RaiseWrite(errno);
    }
    LogicalSize = size;
}

void TEngineFile::Flush() {
    std::lock_guard lock(CriticalSection);
    if (Fd < 0) {
        return;
    }
    for (TBuffer* buf : DirtyInFileOrder(Buffers)) {
        WriteBack(*buf);
    }
    // A file extended only in the cache must reach its logical size on disk.
    struct stat st {};
    if (::fstat(Fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < LogicalSize && !ReadOnly) {
        if (::ftruncate(Fd, static_cast<off_t>(LogicalSize)) != 0) {
            RaiseWrite(errno);
        }
    }
}

void TEngineFile::Invalidate() {
    std::lock_guard lock(CriticalSection);
    Flush();
    DropBuffers();
    struct stat st {};
    if (Fd >= 0 && ::fstat(Fd, &st) == 0) {
        LogicalSize = static_cast<uint64_t>(st.st_size);
    }
}

void TEngineFile::ReadDirect(uint64_t offset, void* buffer, size_t count) {
    std::lock_guard lock(CriticalSection);
    // Dirty cached bytes in the range must reach the disk before it is read past the cache.
    for (uint64_t b = offset / BufferSize; count > 0 && b <= (offset + count - 1) / BufferSize; ++b) {
        auto it = Buffers.find(b);
        if (it != Buffers.end()) {
            WriteBack(*it->second);
        }
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(Fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseRead(errno);
        }
        if (n == 0) {
            RaiseRead(0);
        }
        done += static_cast<size_t>(n);
    }
}

void TEngineFile::WriteDirect(uint64_t offset, const void* buffer, size_t count) {
    std::lock_guard lock(CriticalSection);
    WriteRaw(offset, buffer, count);
#ifdef SYNC_FILE_RANGE_WRITE
    // A bulk transfer (a rewrite's new files, which are flushed before they are switched in) starts on
    // its way to the disk at once, beside the work that follows, rather than all at the flush.
    if (count >= BulkWriteBack) {
        ::sync_file_range(Fd, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
    }
#endif
    // Keep cached copies of the range coherent (they stay clean or dirty as they were).
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (uint64_t b = offset / BufferSize; count > 0 && b <= (offset + count - 1) / BufferSize; ++b) {
        auto it = Buffers.find(b);
        if (it == Buffers.end()) {
            continue;
        }
        const uint64_t bstart = b * BufferSize;
        const uint64_t from = std::max(bstart, offset);
        const uint64_t to = std::min(bstart + BufferSize, offset + count);
        std::memcpy(it->second->Bytes.get() + (from - bstart), in + (from - offset),
                    static_cast<size_t>(to - from));
    }
    LogicalSize = std::max<uint64_t>(LogicalSize, offset + count);
}

void TEngineFile::WriteRaw(uint64_t offset, const void* buffer, size_t count) {
    if (ReadOnly) {
        throw EEngineError(ERR_ACCESS_DENIED, Name);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(Fd, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseWrite(errno);
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace crvnt

#include "app/core/BackupDeflate.h"

#include "engine/io/ParallelFor.h"
#include "engine/io/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace crvnt {

namespace {

// A failure of one chunk, with the libzip error it becomes.
struct TChunkError {
    int ZipCode = ZIP_ER_OK;
    int SystemCode = 0;
};

// Bytes that a resize leaves as they are instead of clearing them: every chunk buffer is filled by a
// read or by deflate before it is used, and clearing a megabyte per chunk for nothing showed in
// profiles of the backup.
template <class T> struct TUninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = TUninitialisedAllocator<U>; };
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using TChunkBytes = std::vector<uint8_t, TUninitialisedAllocator<uint8_t>>;

// One chunk of the window: its deflated bytes and the CRC-32 and length of what it holds.
struct TChunk {
    TChunkBytes In;
    TChunkBytes Out;
    size_t OutSize = 0;
    size_t InSize = 0;
    uLong Crc = 0;
    TChunkError Error;
};

// A raw deflate stream, ended on every way out.
class TDeflateStream {
public:
    explicit TDeflateStream(int level) {
        Ok = deflateInit2(&Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TDeflateStream() {
        if (Ok)
            deflateEnd(&Stream);
    }
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    z_stream Stream{};
    bool Ok = false;
};

// Reads exactly size bytes at offset; false with errno set (EIO for a file that ended early).
bool ReadExactly(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        buffer += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

class TDeflatedFile {
public:
    TDeflatedFile(std::string path, int level, const struct stat& info)
        : Path(std::move(path)), Level(level), Size(static_cast<uint64_t>(info.st_size)),
          MTime(info.st_mtime) {
        zip_error_init(&Error);
        ChunkCount = std::max<uint64_t>(1, (Size + BackupDeflateChunk - 1) / BackupDeflateChunk);
    }
    ~TDeflatedFile() {
        CloseFile();
        zip_error_fini(&Error);
    }
    TDeflatedFile(const TDeflatedFile&) = delete;
    TDeflatedFile& operator=(const TDeflatedFile&) = delete;

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<TDeflatedFile*>(state);
        if (command == ZIP_SOURCE_FREE) {
            delete self;
            return 0;
        }
        // Nothing may leave through libzip's C frames: a failure becomes the source's error.
        try {
            return self->Command(data, length, command);
        } catch (const std::bad_alloc&) {
            zip_error_set(&self->Error, ZIP_ER_MEMORY, 0);
        } catch (...) {
            zip_error_set(&self->Error, ZIP_ER_INTERNAL, 0);
        }
        return -1;
    }

private:
    zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            return Open();
        case ZIP_SOURCE_READ:
            return Read(static_cast<uint8_t*>(data), length);
        case ZIP_SOURCE_CLOSE:
            CloseFile();
            return 0;
        case ZIP_SOURCE_STAT:
            return Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&Error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t Open() {
        CloseFile();
        Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0) {
            zip_error_set(&Error, ZIP_ER_OPEN, errno);
            return -1;
        }
        Crc = crc32(0, nullptr, 0);
        Complete = false;
        NextChunk = 0;
        Ready = 0;
        Current = 0;
        Offset = 0;
        return 0;
    }

    zip_int64_t Read(uint8_t* out, zip_uint64_t length) {
        zip_uint64_t copied = 0;
        while (copied < length) {
            if (Current >= Ready) {
                if (NextChunk >= ChunkCount) {
                    Complete = true;
                    break;
                }
                if (!Fill())
                    return -1;
                continue;
            }
            TChunk& chunk = Window[Current];
            const size_t n =
                static_cast<size_t>(std::min<zip_uint64_t>(chunk.OutSize - Offset, length - copied));
            std::memcpy(out + copied, chunk.Out.data() + Offset, n);
            copied += n;
            Offset += n;
            if (Offset == chunk.OutSize) {
                ++Current;
                Offset = 0;
            }
        }
        return static_cast<zip_int64_t>(copied);
    }

    zip_int64_t Stat(zip_stat_t* st) {
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        st->size = Size;
        st->comp_method = ZIP_CM_DEFLATE;
        st->mtime = MTime;
        // The CRC is the whole file's only once every chunk has been handed out.
        if (Complete) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = static_cast<zip_uint32_t>(Crc);
        }
        return sizeof(zip_stat_t);
    }

    // Deflates the next window of chunks on the worker pool; their CRCs are combined in file order.
    bool Fill() {
        const int32_t threads = std::max(1, TWorkerPool::Process().ThreadCount());
        const auto count = static_cast<int32_t>(std::min<uint64_t>(
            ChunkCount - NextChunk, static_cast<uint64_t>(2 * std::min(threads, ParallelForMaxThreads))));
        if (Window.size() < static_cast<size_t>(count))
            Window.resize(static_cast<size_t>(count));
        const uint64_t first = NextChunk;
        ParallelFor(
            count,
            [&](int32_t i) {
                DeflateChunk(first + static_cast<uint64_t>(i), Window[static_cast<size_t>(i)]);
            },
            1);
        for (int32_t i = 0; i < count; ++i) {
            const TChunk& chunk = Window[static_cast<size_t>(i)];
            if (chunk.Error.ZipCode != ZIP_ER_OK) {
                zip_error_set(&Error, chunk.Error.ZipCode, chunk.Error.SystemCode);
                return false;
            }
            Crc = crc32_combine(Crc, chunk.Crc, static_cast<z_off_t>(chunk.InSize));
        }
        NextChunk += static_cast<uint64_t>(count);
        Ready = static_cast<size_t>(count);
        Current = 0;
        Offset = 0;
        return true;
    }

    void DeflateChunk(uint64_t index, TChunk& chunk) const {
        chunk.Error = {};
        const uint64_t offset = index * BackupDeflateChunk;
        chunk.InSize = static_cast<size_t>(std::min<uint64_t>(BackupDeflateChunk, Size - offset));
        chunk.In.resize(chunk.InSize);
        if (!ReadExactly(Fd, chunk.In.data(), chunk.InSize, offset)) {
            chunk.Error = {ZIP_ER_READ, errno};
            return;
        }
        chunk.Crc = crc32(crc32(0, nullptr, 0), chunk.In.data(), static_cast<uInt>(chunk.InSize));

        TDeflateStream deflater(Level);
        if (!deflater.Ok) {
            chunk.Error = {ZIP_ER_ZLIB, 0};
            return;
        }
        z_stream& zs = deflater.Stream;
        // The bound is for a stream that ends; a sync flush adds its empty stored block (5 bytes).
        chunk.Out.resize(deflateBound(&zs, static_cast<uLong>(chunk.InSize)) + 16);
        zs.next_in = chunk.In.data();
        zs.avail_in = static_cast<uInt>(chunk.InSize);
        const bool last = index + 1 == ChunkCount;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        size_t produced = 0;
        for (;;) {
            if (produced == chunk.Out.size())
                chunk.Out.resize(chunk.Out.size() * 2);
            zs.next_out = chunk.Out.data() + produced;
            zs.avail_out = static_cast<uInt>(chunk.Out.size() - produced);
            const int result = deflate(&zs, flush);
            produced = chunk.Out.size() - zs.avail_out;
            if (result == Z_STREAM_END || (!last && result == Z_OK && zs.avail_in == 0 && zs.avail_out > 0))
                break;
            if (result != Z_OK && result != Z_BUF_ERROR) {
                chunk.Error = {ZIP_ER_ZLIB, 0};
                return;
            }
        }
        chunk.OutSize = produced;
    }

    void CloseFile() {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
        // The window is given back between members: only one member's is ever held.
        std::vector<TChunk>().swap(Window);
        Ready = 0;
        Current = 0;
    }

    const std::string Path;
    const int Level;
    const uint64_t Size;
    const time_t MTime;
    uint64_t ChunkCount = 1;
    zip_error_t Error;
    int Fd = -1;
    uLong Crc = 0;
    bool Complete = false;  // every chunk handed out: Crc is the file's
    uint64_t NextChunk = 0; // the first chunk not yet deflated
    std::vector<TChunk> Window;
    size_t Ready = 0;   // chunks of the window deflated and not yet handed out in full
    size_t Current = 0; // the chunk being handed out
    size_t Offset = 0;  // bytes of it handed out
};

} // namespace

zip_source_t* DeflatedFileSource(zip_t* archive, const std::string& path, int level) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        zip_error_set(zip_get_error(archive), ZIP_ER_OPEN, errno);
        return nullptr;
    }
    auto state = std::make_unique<TDeflatedFile>(path, level, info);
    zip_source_t* source = zip_source_function(archive, &TDeflatedFile::Callback, state.get());
    if (source != nullptr)
        state.release(); // the source frees it (ZIP_SOURCE_FREE)
    return source;
}

} // namespace crvnt

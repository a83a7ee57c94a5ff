#pragma once
// A file deflated on the engine's worker pool (engine/io/WorkerPool.h) for a zip member of the repair
// backups.
//
// libzip deflates a member on the thread that closes the archive, one byte after the other; for the
// hundreds of megabytes of a large database that is most of a repair run's wait. This source hands
// libzip the member already deflated instead: the file is cut into chunks of BackupDeflateChunk bytes,
// and a window of chunks at a time is deflated in parallel, each chunk on its own (raw deflate, no
// dictionary from the chunk before). Every chunk but the last ends with a sync flush (an empty stored
// block, which leaves the stream on a byte boundary and the final-block bit clear) and the last with
// the final block, so the chunks laid end to end are one valid deflate stream. The CRC-32 of the file
// is the chunks' CRCs combined in order (crc32_combine). The chunks are handed out in file order, so
// the archive is the same whatever the number of threads; only the window (two chunks per thread,
// compressed and uncompressed) is ever in memory.
//
// The source tells libzip that its data is deflated (the compression method of its stat), so libzip
// copies it as it is; the member must keep the default compression (no zip_set_file_compression). Its
// CRC is known when the last byte has been read, which is when libzip asks for it.

#include <cstddef>
#include <string>
#include <zip.h>

namespace crvnt {

inline constexpr size_t BackupDeflateChunk = size_t{512} << 10;

// A source for the file at path, deflated at the zlib level; nullptr, with the archive's error set,
// when the file cannot be examined. The archive takes the source over once zip_file_add accepts it;
// before that the caller frees it with zip_source_free.
zip_source_t* DeflatedFileSource(zip_t* archive, const std::string& path, int level);

} // namespace crvnt

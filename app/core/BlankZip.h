#pragma once
// The zip reader of the physical integrity stage (the main window's FUnZip): it opens a zip of blank
// database files, finds a member by its file name and extracts that member into one named file.
//
// Member names are matched on their last component (what follows the last "/" or "\"), without
// regard to ASCII letter case, because the blank zips have been made by different tools over the
// years ("Items.IDX", "items.idx", "Jobs/Items.IDX"). The folder part of a stored name is never used
// to decide where the data goes: the caller names the one file to write, so a member stored as
// "../../x/Items.IDX" can only ever replace the file the caller asked for.
//
// Extraction writes a hidden temporary file beside the target, flushes it to disk, and renames it over
// the target only when the whole member was read, its CRC matched and the caller's check passed; the
// folder is then flushed too, so that after a crash or power cut the target is either the old file or
// the whole new one. A damaged archive or a full disk never leaves a half-written file in place of the
// old one. The new file takes the old file's permission
// bits (files of a shared database are often group-writable).
//
// Failures raise ECrvntException with a complete message (the archive, the member or the target
// named, and libzip's or the system's reason).

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace crvnt {

class TUnZip {
public:
    TUnZip();
    ~TUnZip();
    TUnZip(const TUnZip&) = delete;
    TUnZip& operator=(const TUnZip&) = delete;

    // Opens the archive read-only (an archive open before is closed first). Raises when the file is
    // missing or is not a readable zip.
    void Open(const std::string& archivePath);
    void Close();
    bool IsOpen() const;
    const std::string& ArchiveName() const { return FArchiveName; }

    // Number of members of the open archive.
    int Count() const;
    // The stored name of a member.
    std::string MemberName(int index) const;
    // The index of the first member whose file name (the last component of its stored name) equals
    // fileName without regard to ASCII letter case; -1 when there is none. Folder entries never match.
    int IndexOf(const std::string& fileName) const;
    // The member's size once extracted, as the archive states it.
    uint64_t MemberSize(int index) const;
    // Writes the member's data to targetPath (created or replaced as a whole; see above). A member
    // that turns out larger than maxSize bytes (whatever the archive states) is refused before it is
    // all read. check, when given, looks at the complete new file (its path is passed) before it
    // replaces the target, and raises to refuse it; the target is then left as it was.
    void ExtractToFile(int index, const std::string& targetPath,
                       uint64_t maxSize = std::numeric_limits<uint64_t>::max(),
                       const std::function<void(const std::string& newFile)>& check = {}) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    std::string FArchiveName;
};

} // namespace crvnt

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
// Extraction writes a hidden temporary file beside the target and renames it over the target only
// when the whole member was read and its CRC matched, so a damaged archive or a full disk never
// leaves a half-written file in place of the old one. The new file takes the old file's permission
// bits (files of a shared database are often group-writable).
//
// Failures raise ECrvntException with a complete message (the archive, the member or the target
// named, and libzip's or the system's reason).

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
    // Writes the member's data to targetPath (created or replaced as a whole; see above).
    void ExtractToFile(int index, const std::string& targetPath) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    std::string FArchiveName;
};

} // namespace crvnt

#pragma once
// A scratch file without a name: bulk work that does not fit the memory budget (the pages and key
// runs of an index build) goes to it and is read back. It is made in the folder of the file the work
// is for (the same disk, with room for what that file will hold), or in the system's temporary folder
// when that folder takes no new files, and has no name from the start, so that a kill or a power cut
// never leaves it behind: the system frees its space when it is closed.

#include <cstdint>
#include <string>

namespace crvnt {

class TTempFile {
public:
    // folder: where its space is taken; displayName: the file errors name.
    TTempFile(const std::string& folder, std::string displayName);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // Whole transfers at an offset; any thread (no shared position). Failures raise EEngineError
    // (9217, 9218) with the system's error. A read past what was written reads zeros.
    void Write(uint64_t offset, const void* data, size_t count);
    void Read(uint64_t offset, void* data, size_t count) const;

private:
    int Fd = -1;
    std::string Name;
};

} // namespace crvnt

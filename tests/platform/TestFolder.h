#pragma once
// Test helpers: a temporary folder removed with everything in it at the end of the test, files read,
// damaged and resized in place, and an environment variable set (or removed) for the length of a scope.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace crvnt::test {

class TTestFolder {
public:
    TTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "crvnt-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        Root = pattern;
    }
    ~TTestFolder() {
        std::error_code ec;
        std::filesystem::permissions(Root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(Root, ec);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    // The folder, without a trailing delimiter.
    const std::string& Path() const { return Root; }
    std::string operator/(const std::string& relative) const { return Root + "/" + relative; }

    // Writes a file (creating its folders) and returns its full path.
    std::string Write(const std::string& relative, const std::string& contents = {}) const {
        std::filesystem::path path = std::filesystem::path(Root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << contents;
        return path.string();
    }
    std::string MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(std::filesystem::path(Root) / relative);
        return Root + "/" + relative;
    }

private:
    std::string Root;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites count bytes of a file at offset.
inline void PatchFile(const std::string& path, uint64_t offset, const void* bytes, size_t count) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Overwrites a number in a file, stored little-endian as the file formats under test store them.
template <typename T> void PatchValue(const std::string& path, uint64_t offset, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    PatchFile(path, offset, bytes, sizeof(T));
}

inline void ResizeFile(const std::string& path, uint64_t size) {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot resize " + path);
    }
}

// The size of a file, 0 when it does not exist.
inline uint64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class TScopedEnv {
public:
    TScopedEnv(const char* name, std::optional<std::string> value) : Name(name) {
        if (const char* old = std::getenv(name)) {
            Old = old;
        }
        Apply(value);
    }
    ~TScopedEnv() { Apply(Old); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(Name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(Name.c_str());
        }
    }
    std::string Name;
    std::optional<std::string> Old;
};

} // namespace crvnt::test

#pragma once
// Test helpers: a temporary folder removed with everything in it at the end of the test, and an
// environment variable set (or removed) for the length of a scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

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

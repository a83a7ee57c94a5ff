#pragma once
// Read-only INI files ("[Section]" lines and "Key=Value" lines), loaded into memory once and then
// only read. Section and key names are compared without regard to letter case; a key that is
// present with an empty value ("NetworkRoot=") is present, which callers can tell from a missing
// key. When a section or key occurs more than once, the first value wins, as with the platform's
// own profile functions.
//
// The lines are parsed by the inih library, with these rules of the Windows INI format on top:
// leading blanks of a line are ignored (never a continuation of the previous value); a comment is a
// whole line beginning with ";" or "#", and inih's own inline comment (";" after a blank) ends a
// value; lines that are neither a section nor a key are ignored.
// Values keep their bytes: a file in UTF-8 (with or without byte order mark) is read as it is, a
// UTF-16 file (with byte order mark) is converted to UTF-8, and a file that is not valid UTF-8 is
// taken to be Windows-1252, the code page such files were written in, and converted to UTF-8.
// Values are thus native text, usable as paths.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace crvnt {

class TIniFile {
public:
    TIniFile() = default;

    // Loads a file. Raises ECrvntException naming the file when it cannot be read, is larger than
    // MaxFileSize or holds a section line longer than the parser takes (MaxLineLength characters; key
    // lines of any length are read whole).
    static TIniFile LoadFromFile(const std::string& fileName);
    // Parses INI text held in memory (same rules, no file).
    static TIniFile LoadFromText(std::string_view text, const std::string& sourceName = "INI text");

    bool SectionExists(std::string_view section) const;
    // True when the key is present in the section, also with an empty value.
    bool ValueExists(std::string_view section, std::string_view key) const;
    // The value, or nothing when the key is missing.
    std::optional<std::string> FindString(std::string_view section, std::string_view key) const;
    // The value, or defaultValue when the key is missing (an empty value is returned as it is).
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // A whole number of at least 0: defaultValue when the key is missing or its value is blank.
    // Any other value raises ECrvntException naming the key, its section, sourceName and the value.
    uint32_t ReadCount(std::string_view section, std::string_view key, uint32_t defaultValue,
                       const std::string& sourceName) const;

    static constexpr size_t MaxFileSize = 16 * 1024 * 1024;
    static const size_t MaxLineLength;

private:
    using TSection = std::map<std::string, std::string>;
    std::map<std::string, TSection> Sections;
};

} // namespace crvnt

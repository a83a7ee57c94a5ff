// INI reading: the file is loaded whole, brought to UTF-8, cut into lines and handed to inih one
// line at a time through its stream interface. Feeding the lines ourselves lets the Windows rules
// apply where inih's own would differ: leading blanks are dropped before inih sees a line (inih
// would take an indented line as the continuation of the previous value), and a key line too long
// for inih's buffer is read whole (inih gets its key, the value is put in afterwards) instead of
// being split into two lines.

#include "data/IniFile.h"

#include "data/CrvntExceptions.h"
#include "platform/CodePage.h"
#include "platform/WideText.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace crvnt {

// inih needs room for CR, LF and the terminating NUL besides the line itself.
const size_t TIniFile::MaxLineLength = INI_MAX_LINE - 3;

namespace {

std::string Lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return result;
}

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\v\f\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// UTF-16 text after its byte order mark, to UTF-8. Unpaired surrogates become U+FFFD; an odd last
// byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        char32_t cp = unit(i);
        i += 2;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8CodePoint(out, cp);
    }
    return out;
}

// The file's text as UTF-8, without a byte order mark.
std::string ToUtf8(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return Utf16ToUtf8(bytes.substr(2), false);
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return Utf16ToUtf8(bytes.substr(2), true);
    }
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return Win1252ToUtf8(bytes);
}

// Lines without their line ends (CR LF, LF or a lone CR) and without leading blanks.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        size_t first = line.find_first_not_of(" \t\v\f");
        lines.push_back(first == std::string_view::npos ? std::string_view() : line.substr(first));
        pos = end;
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
        }
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
    }
    return lines;
}

using TSections = std::map<std::string, std::map<std::string, std::string>>;

// What inih makes of a value's text after the separator: blanks before it skipped, cut at an inline
// comment (a ";" after a blank), blanks after it dropped.
std::string ValueAsInihReadsIt(std::string_view raw) {
    const char* blanks = " \t\v\f\r\n";
    const size_t first = raw.find_first_not_of(blanks);
    raw = first == std::string_view::npos ? std::string_view() : raw.substr(first);
    for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == ';' && std::strchr(blanks, raw[i - 1]) != nullptr) {
            raw = raw.substr(0, i);
            break;
        }
    }
    return std::string(Trim(raw));
}

struct TLineFeed {
    const std::vector<std::string_view>* Lines = nullptr;
    TSections* Sections = nullptr;
    size_t Next = 0;
    size_t Overflow = 0; // the first line refused (1-based), 0: none
    // A key line longer than inih's buffer goes to inih as its key with a stand-in value, which
    // StoreValue replaces with the line's own value (inih calls it before it reads the next line).
    std::string StandIn;
    std::string LongValue;
    bool LongPending = false;
};

// The stand-in value of a long key line: a text no value of the file holds (its byte 0x1F is a
// control character, and the stand-in is only taken for the line it was made for).
constexpr std::string_view StandInValue = "\x1F<long value>\x1F";

// A line longer than inih's buffer: a comment is passed over, a key line is handed over as its key
// and a stand-in value; anything else (a section name of that length) is refused.
std::string_view LongLine(TLineFeed& feed, std::string_view line, size_t room) {
    if (line.front() == ';' || line.front() == '#') {
        return {};
    }
    if (line.front() == '[') {
        if (feed.Overflow == 0) {
            feed.Overflow = feed.Next;
        }
        return {};
    }
    const size_t separator = line.find_first_of("=:");
    if (separator != std::string_view::npos && separator > 0) {
        std::string_view key = line.substr(0, separator);
        // inih reads a key only up to an inline comment; one in the key makes the line unusable.
        if (ValueAsInihReadsIt(key) == Trim(key) && key.size() + 1 + StandInValue.size() <= room) {
            feed.StandIn = std::string(key) + "=" + std::string(StandInValue);
            feed.LongValue = ValueAsInihReadsIt(line.substr(separator + 1));
            feed.LongPending = true;
            return feed.StandIn;
        }
    }
    return {}; // a line inih could not use either: ignored
}

// inih's fgets-style reader: one prepared line per call.
char* ReadLine(char* buffer, int size, void* stream) {
    auto* feed = static_cast<TLineFeed*>(stream);
    if (feed->Next >= feed->Lines->size() || size <= 1) {
        return nullptr;
    }
    std::string_view line = (*feed->Lines)[feed->Next++];
    feed->LongPending = false;
    // inih reports keys only; section lines are noted here so that an empty section exists too.
    if (!line.empty() && line.front() == '[') {
        size_t close = line.find(']');
        if (close != std::string_view::npos) {
            (*feed->Sections)[Lower(Trim(line.substr(1, close - 1)))];
        }
    }
    const size_t room = static_cast<size_t>(size) - 1;
    if (line.size() > room) {
        line = LongLine(*feed, line, room);
    }
    if (!line.empty()) { // an empty view may have no data pointer at all
        std::memcpy(buffer, line.data(), line.size());
    }
    buffer[line.size()] = '\0';
    return buffer;
}

int StoreValue(void* user, const char* section, const char* name, const char* value) {
    auto* feed = static_cast<TLineFeed*>(user);
    std::string text = value != nullptr ? value : "";
    if (feed->LongPending && text == StandInValue) {
        text = feed->LongValue;
    }
    feed->LongPending = false;
    // The first occurrence of a section or key wins; emplace keeps what is there.
    (*feed->Sections)[Lower(Trim(section))].emplace(Lower(name), std::move(text));
    return 1;
}

std::string PathText(const std::string& path) {
    return Utf8ToWin1252(path);
}

} // namespace

TIniFile TIniFile::LoadFromFile(const std::string& fileName) {
    int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        throw ECrvntException(
            fmt::format("The INI file <{}> cannot be read: {}.", PathText(fileName), strerror(err)));
    }
    struct TCloser {
        int Fd;
        ~TCloser() { close(Fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw ECrvntException(fmt::format("The INI file <{}> is not an ordinary file.", PathText(fileName)));
    }
    std::string bytes;
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            throw ECrvntException(
                fmt::format("The INI file <{}> cannot be read: {}.", PathText(fileName), strerror(err)));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<size_t>(got));
        if (bytes.size() > MaxFileSize) {
            throw ECrvntException(
                fmt::format("The INI file <{}> is larger than {} bytes; it cannot be an INI file.",
                            PathText(fileName), MaxFileSize));
        }
    }
    return LoadFromText(bytes, fileName);
}

TIniFile TIniFile::LoadFromText(std::string_view text, const std::string& sourceName) {
    std::string utf8 = ToUtf8(text);
    std::vector<std::string_view> lines = SplitLines(utf8);
    TIniFile ini;
    TLineFeed feed;
    feed.Lines = &lines;
    feed.Sections = &ini.Sections;
    // The result only counts lines inih could not use; those are ignored, as the format allows.
    ini_parse_stream(ReadLine, &feed, StoreValue, &feed);
    if (feed.Overflow != 0) {
        throw ECrvntException(
            fmt::format("Line {} of the INI file <{}> is a section name longer than {} characters.",
                        feed.Overflow, PathText(sourceName), MaxLineLength));
    }
    return ini;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return Sections.count(Lower(Trim(section))) != 0;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindString(section, key).has_value();
}

std::optional<std::string> TIniFile::FindString(std::string_view section, std::string_view key) const {
    auto s = Sections.find(Lower(Trim(section)));
    if (s == Sections.end()) {
        return std::nullopt;
    }
    auto k = s->second.find(Lower(key));
    if (k == s->second.end()) {
        return std::nullopt;
    }
    return k->second;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    return FindString(section, key).value_or(defaultValue);
}

uint32_t TIniFile::ReadCount(std::string_view section, std::string_view key, uint32_t defaultValue,
                             const std::string& sourceName) const {
    const std::optional<std::string> value = FindString(section, key);
    if (!value)
        return defaultValue;
    const size_t first = value->find_first_not_of(" \t");
    if (first == std::string::npos)
        return defaultValue;
    const std::string digits = value->substr(first, value->find_last_not_of(" \t") + 1 - first);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw ECrvntException(fmt::format("The setting {} of section [{}] in <{}> is not a whole number of 0 "
                                          "or more: \"{}\"",
                                          key, section, PathText(sourceName), *value));
    return number;
}

} // namespace crvnt

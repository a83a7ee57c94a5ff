// Windows-1252 <-> UTF-8. The lower half and 0xA0-0xFF are the Latin-1 code points; 0x80-0x9F hold
// the typographic characters of the table below.

#include "platform/CodePage.h"

#include "platform/WideText.h"

#include <array>
#include <cstdint>

namespace crvnt {

namespace {

// Code points of the bytes 0x80-0x9F. Undefined positions keep their C1 control code point.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t ByteToCodePoint(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? HighControls[b - 0x80] : b;
}

// The byte for a code point, or -1 when Windows-1252 has none.
int CodePointToByte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

// One well-formed UTF-8 sequence at text[pos] (no surrogate numbers): its length, or 0.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp) {
    const size_t length = DecodeUtf8Sequence(text, pos, cp);
    return length == 0 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : length;
}

} // namespace

std::string Win1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c); // the lower half is the same byte in both
        } else {
            AppendUtf8CodePoint(out, ByteToCodePoint(b));
        }
    }
    return out;
}

std::string Utf8ToWin1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            out.push_back(text[pos++]);
            continue;
        }
        char32_t cp = 0;
        size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) {
            out.push_back(replacement);
            ++pos;
            continue;
        }
        int b = CodePointToByte(cp);
        out.push_back(b >= 0 ? static_cast<char>(b) : replacement);
        pos += length;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string SystemTextToWin1252(std::string_view text) {
    return IsValidUtf8(text) ? Utf8ToWin1252(text) : std::string(text);
}

} // namespace crvnt

#pragma once
// Wide text: the UTF-16 code units that wide string fields and wide memos store (little-endian on
// disk), and UTF-8, the form the engine's field access gives and takes.
//
// A damaged or foreign file can hold a surrogate that has no partner. So that every stored unit
// survives a read and a write unchanged, such a surrogate is given in UTF-8 as the three-byte form of
// its own number (ED A0 80 .. ED BF BF, the "generalized UTF-8" of lone surrogates). That form is not
// valid UTF-8: IsValidUtf8 (CodePage.h) refuses it, which is how the command line's JSON tells such
// values apart. A properly paired surrogate is always one four-byte sequence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crvnt {

// Appends the UTF-8 of a code point (a surrogate number in its three-byte form).
void AppendUtf8CodePoint(std::string& out, char32_t cp);

// Decodes the UTF-8 sequence at text[pos], surrogate numbers in their three-byte form included: its
// length, or 0 when it is malformed (overlong, truncated, above U+10FFFF).
size_t DecodeUtf8Sequence(std::string_view text, size_t pos, char32_t& cp);

// UTF-16 code units to UTF-8 (lone surrogates in their three-byte form). Never fails.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 (lone surrogates in their three-byte form accepted) to UTF-16 code units. Every byte of a
// malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Wide memo text: UTF-16LE bytes (an odd last byte is ignored) to UTF-8, and UTF-8 to UTF-16LE.
std::u16string Utf16LEBytesToUnits(std::string_view bytes);
std::string UnitsToUtf16LEBytes(std::u16string_view units);
std::string Utf16LEBytesToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LEBytes(std::string_view text);

// The number of leading units of units that fit in at most maxUnits without splitting a surrogate
// pair (a high surrogate whose low partner would be cut off is left out too).
size_t WideCutLength(std::u16string_view units, size_t maxUnits);

// Position of the first surrogate without a partner, or npos.
size_t FindUnpairedSurrogate(std::u16string_view units);

// The case mapping of one code unit used for wide text (letter case of fields, case-insensitive
// keys): the simple one-to-one mappings of Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian and
// the full-width Latin letters. Units without a mapping, surrogates included, stay as they are.
char16_t UpperWideUnit(char16_t c);
char16_t LowerWideUnit(char16_t c);

// The first character of UTF-8 text that Windows-1252 cannot hold: its byte position, or npos when
// every character fits. cp receives the character (U+FFFD for a malformed byte).
size_t FindNonWin1252(std::string_view utf8, char32_t& cp);

// "U+03A9" for 0x3A9.
std::string CodePointName(char32_t cp);

} // namespace crvnt

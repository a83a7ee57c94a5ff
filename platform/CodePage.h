#pragma once
// The ANSI code page of the tool: every engine text (table, field and index names, string field
// values, log and step texts, messages) is held as Windows-1252 bytes, and log files are written in
// it. The window and the command line speak UTF-8, so texts are converted here, at that boundary
// only.
//
// The five byte values that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control characters of the same number, so every byte string survives the round trip
// Win1252ToUtf8 -> Utf8ToWin1252 unchanged.

#include <string>
#include <string_view>

namespace crvnt {

// Windows-1252 bytes to UTF-8. Never fails.
std::string Win1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252. A character the code page does not have, and every byte of a malformed
// sequence, becomes replacement.
std::string Utf8ToWin1252(std::string_view text, char replacement = '?');

// Text from the system (a path, an error message of the C library or the file system) as engine text:
// converted when it is UTF-8, the native text of this platform; kept as it is otherwise (a
// single-byte locale, whose letters Windows-1252 mostly shares).
std::string SystemTextToWin1252(std::string_view text);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

} // namespace crvnt

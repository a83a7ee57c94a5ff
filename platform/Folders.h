#pragma once
// Folders and files as the tool sees them. The tool was designed around a desktop shell with
// per-user and all-users application-data folders, "\" as path delimiter and wildcard listings;
// here those are the XDG per-user data folder, a configurable common folder and "/", with the same
// rules: a folder returned "with its trailing delimiter" ends in exactly one "/".
//
// Paths are native byte strings (UTF-8 on this platform). None of these functions throws for an
// ordinary file-system failure: existence tests answer false, operations return false and, when
// asked, report the reason through a std::error_code.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace crvnt {

inline constexpr char PathDelim = '/';

// The path with exactly one trailing delimiter ("" becomes "/").
std::string IncludeTrailingPathDelimiter(std::string_view path);
// The path without any trailing delimiter ("/" becomes "").
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// The per-user application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the home folder from the password database when HOME is not set). Empty when
// none can be found. Returned without a trailing delimiter.
std::string GetUserAppDataFolder();
// The all-users application-data folder: $CRVNT_COMMON_APPDATA when set and not empty, else /var/lib.
// Returned without a trailing delimiter.
std::string GetCommonAppDataFolder();

// True when path names an existing folder (links followed). An empty path is no folder.
bool FolderExists(const std::string& path);
// True when path names an existing ordinary file (links followed); folders are not files.
bool FileExists(const std::string& path);
// Creates the folder and every missing parent. True when the folder exists afterwards.
bool ForceDirectories(const std::string& path, std::error_code* ec = nullptr);

// Wildcard match of one file name against a pattern, without regard to letter case: "*" stands for
// any run of characters (also none), "?" for exactly one character; "*.*" matches every name and a
// pattern ending in ".*" also matches the name without an extension. Characters are UTF-8 code
// points, so "?" takes one whole character; letter case is folded for A-Z.
bool MatchesFileMask(std::string_view name, std::string_view pattern);

// The names (without folder) of the ordinary files in folder that match pattern; folders, dot files
// (the hidden files of this platform) and anything that is not an ordinary file are left out. The
// names are sorted without regard to case. A folder that cannot be read gives no names.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern);
// The same, filling names (its earlier contents are replaced).
void ListFiles(const std::string& folder, std::string_view pattern, std::vector<std::string>& names);

// Copies an ordinary file. The copy is written beside the target under a temporary name and renamed
// over it only when complete, so a failed copy never damages an existing target. With failIfExists
// an existing target makes the copy fail.
bool FileCopy(const std::string& from, const std::string& to, bool failIfExists,
              std::error_code* ec = nullptr);
// Deletes an ordinary file (never a folder).
bool FileDelete(const std::string& path, std::error_code* ec = nullptr);
// Renames a file or folder. Fails when the new name exists already: nothing is ever replaced.
bool FileRename(const std::string& from, const std::string& to, std::error_code* ec = nullptr);

} // namespace crvnt

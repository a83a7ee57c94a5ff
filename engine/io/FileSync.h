#pragma once
// Making files and folder entries durable. A rewrite that switches files in with renames flushes the
// new files' bytes and then the folder (whose entries the renames change) before and after the
// switch, so that a power cut never leaves a name pointing at bytes that did not reach the disk.

#include <string>

namespace crvnt {

// Flushes a closed file's bytes to the disk (fsync). Failure raises the operating-system error for
// displayName (EEngineError::FromOS).
void SyncFile(const std::string& path, const std::string& displayName);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
void SyncFolder(const std::string& folder, const std::string& displayName);

// The folder part of a file path ("." for a bare name).
std::string FolderOf(const std::string& path);

} // namespace crvnt

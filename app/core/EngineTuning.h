#pragma once
// The engine's two process-wide settings as an installation sets them, in section [CheckAndRepair]
// of "Crvnt.INI" in the settings folder:
//
//   CacheMemoryMB  the memory of every table's caches together, in megabytes (default 64, at least 1)
//   WorkerThreads  threads of the engine's parallel loops (default 0: one per hardware thread;
//                  1: everything on one thread)
//
// A missing file or key keeps the default; a value that is not a whole number raises the error of
// the INI reader, naming the key, the section, the file and the value.

#include <string>

namespace crvnt {

struct TEngineSettings;

inline constexpr const char* CacheMemoryKey = "CacheMemoryMB";
inline constexpr const char* WorkerThreadsKey = "WorkerThreads";

// Reads the two keys from the settings file of settingsFolder into settings.
void ReadEngineTuning(const std::string& settingsFolder, TEngineSettings& settings);

} // namespace crvnt

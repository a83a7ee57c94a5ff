#include "app/core/EngineTuning.h"

#include "app/core/RepairBackup.h"
#include "data/IniFile.h"
#include "engine/io/EngineSettings.h"
#include "platform/Folders.h"

#include <algorithm>

namespace crvnt {

void ReadEngineTuning(const std::string& settingsFolder, TEngineSettings& settings) {
    const std::string file = IncludeTrailingPathDelimiter(settingsFolder) + "Crvnt.INI";
    if (!FileExists(file)) {
        return;
    }
    const TIniFile ini = TIniFile::LoadFromFile(file);
    const uint32_t megabytes = ini.ReadCount(RepairBackupSettingsSection, CacheMemoryKey,
                                             static_cast<uint32_t>(settings.CacheMemoryBudget >> 20), file);
    settings.CacheMemoryBudget = uint64_t{std::max<uint32_t>(megabytes, 1)} << 20;
    settings.WorkerCount =
        ini.ReadCount(RepairBackupSettingsSection, WorkerThreadsKey, settings.WorkerCount, file);
    settings.ApplyProcessWide();
}

} // namespace crvnt

// The engine's process-wide settings read from the installation's settings file: cache memory and
// worker threads, their defaults, and the error of a value that is not a whole number.
#include "app/core/EngineTuning.h"
#include "data/CrvntExceptions.h"
#include "engine/io/CacheBudget.h"
#include "engine/io/EngineSettings.h"
#include "engine/io/WorkerPool.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

using namespace crvnt;
using crvnt::test::TTestFolder;

namespace {

class EngineTuningTest : public ::testing::Test {
protected:
    void TearDown() override { TEngineSettings{}.ApplyProcessWide(); }
    TTestFolder Dir;
};

} // namespace

TEST_F(EngineTuningTest, SettingsFileSetsCacheMemoryAndWorkers) {
    struct TCase {
        const char* Text;
        uint64_t Budget;
        uint32_t Workers;
    };
    for (const TCase& c :
         {TCase{"[CheckAndRepair]\nCacheMemoryMB=16\nWorkerThreads=1\n", uint64_t{16} << 20, 1},
          TCase{"[checkandrepair]\ncachememorymb= 200 \nworkerthreads=3\n", uint64_t{200} << 20, 3},
          TCase{"[CheckAndRepair]\nCacheMemoryMB=0\n", uint64_t{1} << 20, 0},
          TCase{"[CheckAndRepair]\nCacheMemoryMB=\n", TCacheBudget::DefaultLimit, 0},
          TCase{"[Other]\nCacheMemoryMB=9\n", TCacheBudget::DefaultLimit, 0}}) {
        Dir.Write("settings/Crvnt.INI", c.Text);
        TEngineSettings settings;
        ReadEngineTuning(Dir / "settings", settings);
        EXPECT_EQ(settings.CacheMemoryBudget, c.Budget) << c.Text;
        EXPECT_EQ(settings.WorkerCount, c.Workers) << c.Text;
        EXPECT_EQ(TCacheBudget::Process().Limit(), c.Budget) << c.Text;
        if (c.Workers != 0) {
            EXPECT_EQ(TWorkerPool::Process().ThreadCount(), static_cast<int32_t>(c.Workers)) << c.Text;
        }
    }
    // Without the file the settings stay as they are.
    TEngineSettings settings;
    ReadEngineTuning(Dir / "none", settings);
    EXPECT_EQ(settings.CacheMemoryBudget, TCacheBudget::DefaultLimit);
    EXPECT_EQ(settings.WorkerCount, 0u);
}

TEST_F(EngineTuningTest, ValueThatIsNoWholeNumberIsNamed) {
    for (const char* bad : {"-1", "lots", "2.5"}) {
        Dir.Write("settings/Crvnt.INI", std::string("[CheckAndRepair]\nWorkerThreads=") + bad + "\n");
        TEngineSettings settings;
        try {
            ReadEngineTuning(Dir / "settings", settings);
            ADD_FAILURE() << bad;
        } catch (const ECrvntException& e) {
            EXPECT_NE(std::string(e.what()).find("WorkerThreads"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}

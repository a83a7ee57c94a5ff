// The engine's parallel loops give the same results and the same log whatever the number of worker
// threads: a damaged table large enough for every loop to be cut into shares is verified, repaired
// (with a full index rebuild) and optimized once with one thread and once with eight, from the same
// bytes, and the two runs must agree line for line and byte for byte.
#include "CorruptionHelpers.h"

#include "engine/io/ParallelFor.h"
#include "engine/io/WorkerPool.h"
#include "engine/table/TableEngine.h"

namespace crvnt::test {

namespace {

struct TOutcome {
    std::vector<std::string> Verify, Repair, VerifyAfter;
    std::vector<std::pair<std::string, int>> RepairSteps;
    std::string Dat, Idx, Blb;
};

} // namespace

class WorkerCountTest : public TRepairFixture {
protected:
    static constexpr int32_t Count = ParallelForMinShare * 12;

    void TearDown() override {
        Session.Engine().Settings().WorkerCount = 0;
        TWorkerPool::Process().SetThreadCount(0);
        TRepairFixture::TearDown();
    }

    // Parts with Count records: notes from empty to many blocks (46 data bytes each), every tenth
    // record deleted, and some records' bytes changed behind their checksums.
    void MakeLargeParts() {
        auto t = CreateTable(PartsDefinition());
        for (int i = 1; i <= Count; ++i) {
            char code[12];
            std::snprintf(code, sizeof code, "C%05d", i);
            TFieldValues values{{"Code", std::string(code)},
                                {"Qty", int64_t{(i * 3) % 7}},
                                {"Price", i * 1.5},
                                {"Label", "label part" + std::to_string(i % 97)}};
            const size_t noteLength = static_cast<size_t>((i * 37) % 300);
            if (noteLength > 0) {
                std::string notes;
                while (notes.size() < noteLength) {
                    notes += "word" + std::to_string((i + notes.size()) % 13) + " ";
                }
                values.emplace_back("Notes", notes.substr(0, noteLength));
            }
            AppendRecord(*t, values);
        }
        for (int64_t no = 10; no <= Count; no += 10) {
            ASSERT_TRUE(t->FindKey({no}));
            t->Delete();
        }
        t->Close();
        const TTableGeometry g = GeometryOf(*Db, Table);
        for (int32_t n = 7; n <= Count; n += 301) {
            const char changed = 'z';
            PatchFile(Dat(), g.FieldOffset(n, "Label") + 2, &changed, 1);
        }
    }

    TOutcome RunWith(uint32_t workers, const std::string& dat, const std::string& idx,
                     const std::string& blb) {
        WriteFile(Dat(), dat);
        WriteFile(Idx(), idx);
        WriteFile(Blb(), blb);
        Session.Engine().Settings().WorkerCount = workers;
        TOutcome o;
        o.Verify = Verify().Body();
        const TRun repair = Repair(true);
        o.Repair = repair.Body();
        o.RepairSteps = repair.Steps;
        TableComponent(Table)->OptimizeTable("ByQty", true);
        EXPECT_EQ(TWorkerPool::Process().ThreadCount(), static_cast<int32_t>(workers));
        o.VerifyAfter = Verify().Body();
        o.Dat = ReadFile(Dat());
        o.Dat.replace(63, 8, 8, '\0'); // LastUpdated, the time of the last header write
        o.Idx = ReadFile(Idx());
        o.Blb = ReadFile(Blb());
        return o;
    }

    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(WorkerCountTest, OneAndEightWorkersGiveTheSameLogsAndFiles) {
    MakeLargeParts();
    const std::string dat = ReadFile(Dat()), idx = ReadFile(Idx()), blb = ReadFile(Blb());
    const TOutcome one = RunWith(1, dat, idx, blb);
    const TOutcome eight = RunWith(8, dat, idx, blb);
    EXPECT_FALSE(one.Verify.empty()); // the damaged records are reported
    EXPECT_EQ(one.Verify, eight.Verify);
    EXPECT_EQ(one.Repair, eight.Repair);
    EXPECT_EQ(one.RepairSteps, eight.RepairSteps);
    EXPECT_TRUE(one.VerifyAfter.empty());
    EXPECT_EQ(one.VerifyAfter, eight.VerifyAfter);
    EXPECT_TRUE(one.Dat == eight.Dat);
    EXPECT_TRUE(one.Idx == eight.Idx);
    EXPECT_TRUE(one.Blb == eight.Blb);
}

} // namespace crvnt::test

// Randomized model test of the record operations: long random sequences of append, modify and delete
// on a table with BLOB fields, a full-text index, a unique and a non-unique secondary index, compared
// with an in-memory model after every step, then a structural check of the three files.
#include "TableTestSupport.h"

#include <map>
#include <random>

namespace crvnt::test {

namespace {

struct TRow {
    int64_t Code = 0;
    int64_t Group = 0;
    std::string Name;
    std::string Memo; // "" = null
    std::string Data; // "" = null
    bool operator==(const TRow&) const = default;
};

class TModelRun {
public:
    TModelRun(TEngineTable& table, uint32_t seed) : T(table), Rng(seed) {}

    void Step() {
        const int op = Pick(0, 99);
        if (op < 55 || Model.empty()) {
            Append();
        } else if (op < 80) {
            Modify();
        } else {
            Delete();
        }
        Compare();
    }

    std::map<int32_t, TRow> Model; // by record ID

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng); }

    std::string RandomText(int maxWords) {
        static const char* words[] = {"beam",  "brick",  "slab", "the", "mortar",
                                      "joist", "lintel", "and",  "tile"};
        std::string s;
        const int n = Pick(0, maxWords);
        for (int i = 0; i < n; ++i) {
            s += words[Pick(0, 8)];
            s += i % 3 == 2 ? ", " : " ";
        }
        return s;
    }

    std::string RandomBytes() {
        std::string s(static_cast<size_t>(Pick(0, 2) == 0 ? 0 : Pick(1, 300)), '\0');
        for (auto& c : s) {
            c = static_cast<char>(Pick(0, 3) == 0 ? Pick(0, 255) : 'a' + Pick(0, 2));
        }
        return s;
    }

    TRow RandomRow() {
        TRow r;
        r.Code = Pick(0, 150);
        r.Group = Pick(0, 5);
        r.Name = "N" + std::to_string(Pick(0, 999));
        r.Memo = RandomText(12);
        r.Data = RandomBytes();
        return r;
    }

    void Fill(const TRow& r) {
        T.FieldByName("Code").SetInteger(r.Code);
        T.FieldByName("Grp").SetInteger(r.Group);
        T.FieldByName("Name").SetString(r.Name);
        T.FieldByName("Memo").SetString(r.Memo);
        T.FieldByName("Data").SetBlob(r.Data);
    }

    bool CodeTaken(int64_t code, int32_t except) const {
        for (const auto& [id, row] : Model) {
            if (id != except && row.Code == code) {
                return true;
            }
        }
        return false;
    }

    void Append() {
        const TRow r = RandomRow();
        T.Append();
        Fill(r);
        if (CodeTaken(r.Code, 0)) {
            try {
                T.Post();
                ADD_FAILURE() << "duplicate code " << r.Code << " posted";
            } catch (const EEngineError& e) {
                EXPECT_EQ(e.ErrorCode, ERR_KEY_VIOLATION);
                EXPECT_EQ(e.ErrorIndexName, "ByCode");
            }
            T.Cancel();
            return;
        }
        T.Post();
        Model[T.RecordID()] = r;
    }

    int32_t RandomID() {
        auto it = Model.begin();
        std::advance(it, Pick(0, static_cast<int>(Model.size()) - 1));
        return it->first;
    }

    void Modify() {
        const int32_t id = RandomID();
        T.SetIndexName("");
        ASSERT_TRUE(T.FindKey({int64_t{id}}));
        TRow r = Model[id];
        T.Edit();
        switch (Pick(0, 4)) {
        case 0:
            r.Code = Pick(0, 150);
            T.FieldByName("Code").SetInteger(r.Code);
            break;
        case 1:
            r.Group = Pick(0, 5);
            T.FieldByName("Grp").SetInteger(r.Group);
            break;
        case 2:
            r.Memo = RandomText(12);
            T.FieldByName("Memo").SetString(r.Memo);
            break;
        case 3:
            r.Data = RandomBytes();
            T.FieldByName("Data").SetBlob(r.Data);
            break;
        default:
            r = RandomRow();
            Fill(r);
            break;
        }
        if (r.Code != Model[id].Code && CodeTaken(r.Code, id)) {
            EXPECT_THROW(T.Post(), EEngineError);
            T.Cancel();
            return;
        }
        T.Post();
        EXPECT_EQ(T.RecordID(), id); // the edited record stays current
        Model[id] = r;
    }

    void Delete() {
        const int32_t id = RandomID();
        T.SetIndexName("");
        ASSERT_TRUE(T.FindKey({int64_t{id}}));
        T.SetIndexName("ByCode"); // the current record is kept
        ASSERT_EQ(T.RecordID(), id);
        const int64_t code = Model[id].Code;
        T.Delete();
        Model.erase(id);
        // The next record in ByCode order is current now, or the last one when there is none.
        int32_t expected = 0;
        int64_t best = 0;
        int32_t last = 0;
        int64_t lastCode = -1;
        for (const auto& [rid, row] : Model) {
            if (row.Code > code && (expected == 0 || row.Code < best)) {
                expected = rid;
                best = row.Code;
            }
            if (row.Code > lastCode) {
                last = rid;
                lastCode = row.Code;
            }
        }
        if (Model.empty()) {
            EXPECT_TRUE(T.IsEmpty());
        } else {
            EXPECT_EQ(T.RecordID(), expected != 0 ? expected : last);
        }
    }

    TRow Read() {
        TRow r;
        r.Code = T.FieldByName("Code").AsInteger();
        r.Group = T.FieldByName("Grp").AsInteger();
        r.Name = T.FieldByName("Name").AsString();
        r.Memo = T.FieldByName("Memo").AsString();
        r.Data = T.FieldByName("Data").AsBlob();
        EXPECT_EQ(T.FieldByName("Memo").IsNull(), r.Memo.empty());
        return r;
    }

public:
    void Compare() {
        ASSERT_EQ(T.RecordCount(), static_cast<int64_t>(Model.size()));
        // ByCode order: unique codes ascending.
        std::map<int64_t, int32_t> byCode;
        for (const auto& [id, row] : Model) {
            byCode[row.Code] = id;
        }
        T.SetIndexName("ByCode");
        auto expected = byCode.begin();
        for (T.First(); !T.Eof(); T.Next()) {
            ASSERT_NE(expected, byCode.end());
            ASSERT_EQ(T.RecordID(), expected->second);
            ASSERT_EQ(Read(), Model[expected->second]) << "record ID " << expected->second;
            ++expected;
        }
        ASSERT_EQ(expected, byCode.end());
        // ByGrp order: group, then record ID (the suffix of a non-unique key).
        std::vector<std::pair<int64_t, int32_t>> byGroup;
        for (const auto& [id, row] : Model) {
            byGroup.emplace_back(row.Group, id);
        }
        std::sort(byGroup.begin(), byGroup.end());
        T.SetIndexName("ByGrp");
        size_t i = 0;
        for (T.First(); !T.Eof(); T.Next(), ++i) {
            ASSERT_LT(i, byGroup.size());
            ASSERT_EQ(T.RecordID(), byGroup[i].second);
        }
        ASSERT_EQ(i, byGroup.size());
    }

private:
    TEngineTable& T;
    std::mt19937 Rng;
};

} // namespace

using RecordModelTest = TTableTest;

TEST_F(RecordModelTest, RandomAppendsModifiesAndDeletesMatchTheModel) {
    TTableDefinition s{
        .Name = "Model",
        .Fields = {Field("Code", dtInteger), Field("Grp", dtSmallInt), Field("Name", dtString, 12),
                   Field("Memo", dtBlob, 0, stMemo), Field("Data", dtBlob)},
        .Indexes = {{.Name = "ByCode", .Fields = {"Code"}, .Unique = true}, Index("ByGrp", {"Grp"})},
        .TextIndexFields = {"Memo", "Name"},
        .IndexPageSize = 512, // small pages: many splits, merges and collapses
        .BlobBlockSize = 64}; // 46 data bytes a block: most values take a chain
    s.Fields[4].Compression = 6;
    for (uint32_t seed : {1u, 2u, 3u}) {
        s.Name = "Model" + std::to_string(seed);
        Db->CreateTable(s);
        {
            auto t = OpenTable(s.Name);
            TModelRun run(*t, seed);
            for (int step = 0; step < 200 && !::testing::Test::HasFatalFailure(); ++step) {
                run.Step();
            }
            t->Close();
            // The files read back the same after a close and a fresh open.
            t->Open();
            TModelRun check(*t, seed);
            check.Model = run.Model;
            check.Compare();
        }
        ExpectTableConsistent(*Db, s.Name);
    }
}

} // namespace crvnt::test

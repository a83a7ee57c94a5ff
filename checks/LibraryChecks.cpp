// The Library database checks: records outside any section, suppliers of no resource type, and
// item resource lines whose item is gone.

#include "checks/LibraryChecks.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "data/LibrarySchema.h"
#include "engine/table/EngineTable.h"

#include <fmt/format.h>
#include <stdexcept>

namespace crvnt {

namespace {

// Counters that number the records the repairs create, shown as "Ref" in the record and the log.
constexpr unsigned FirstSectionRef = 700;
constexpr unsigned FirstItemRef = 5000;

// Numbers are shown as the log's "%u" shows them: a negative number as its 32-bit unsigned form.
unsigned AsUnsigned(int32_t value) {
    return static_cast<uint32_t>(value);
}

int32_t ReadInt32(TEngineField& field) {
    return static_cast<int32_t>(field.AsInteger());
}

// The run's Sections lock table, open.
TEngineTable& LibSectionsTable(TCheckContext& ctx) {
    if (ctx.tblLibSections == nullptr)
        throw std::runtime_error("The check run provides no Sections table");
    if (!ctx.tblLibSections->Active())
        ctx.tblLibSections->Open();
    return *ctx.tblLibSections;
}

int StepCount(int64_t count) {
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

} // namespace

bool IsItemResourceTable(const std::string& tableName) {
    for (const char* name : ItemResourceTables)
        if (tableName == name)
            return true;
    return false;
}

bool IsResTypeCode(const std::string& code) {
    for (const char* resType : ResTypeCodes)
        if (code == resType)
            return true;
    return false;
}

void TSectionNumbers::Add(int32_t sectionID) {
    auto it = Position.find(sectionID);
    if (it != Position.end() && !Order[it->second].Removed)
        return;
    Position[sectionID] = Order.size();
    Order.push_back({sectionID, false});
    ++Held;
}

void TSectionNumbers::Remove(int32_t sectionID) {
    auto it = Position.find(sectionID);
    if (it == Position.end() || Order[it->second].Removed)
        return;
    Order[it->second].Removed = true;
    --Held;
}

std::vector<int32_t> TSectionNumbers::Numbers() const {
    std::vector<int32_t> numbers;
    numbers.reserve(Held);
    for (const auto& entry : Order)
        if (!entry.Removed)
            numbers.push_back(entry.SectionID);
    return numbers;
}

void CheckSectionRecords(TCheckContext& ctx, bool& ErrorsRemain) {
    const std::string heading = "Checking for Records not in any Section";
    RunLogicalCheck(ctx, heading, ErrorsRemain, {ctx.tbl2, ctx.tblLibSections}, [&] {
        TSectionNumbers numbers;
        unsigned ref = FirstSectionRef;

        // Every section number used by the records of the section-owned tables, in the order met.
        for (const TTableInfoRec& info : LibrarySchema::PhysicalCheckTables()) {
            if (CheckStopped(ctx))
                return;
            if (info.TableName == "Sections" || IsItemResourceTable(info.TableName))
                continue;
            TScratchTableUse table(ctx, info.TableName);
            TStepProgressGuard progress(ctx);
            ctx.StepProgressStart(heading + " - " + info.TableName, StepCount(table->RecordCount()));
            TEngineField& sectionID = table->FieldByName("SectionID");
            for (table->First(); !table->Eof(); table->Next()) {
                if (CheckStopped(ctx))
                    return;
                numbers.Add(ReadInt32(sectionID)); // a record without a section counts as section 0
                ctx.StepProgressStep();
            }
            table.Close();
        }

        // What remains has no Sections record.
        TEngineTable& sections = LibSectionsTable(ctx);
        TEngineField& existing = sections.FieldByName("SectionID");
        for (sections.First(); !sections.Eof(); sections.Next())
            numbers.Remove(ReadInt32(existing));
        if (numbers.Empty())
            return;

        if (!LogFinding(ctx, ErrorsRemain, fmt::format("There are {} missing sections", numbers.Count())))
            return;
        for (const int32_t number : numbers.Numbers()) {
            // A number above every number the table ever handed out was not made by the engine.
            if (number > sections.GetLastAutoIncValue()) {
                LogUnrepairable(
                    ctx, ErrorsRemain,
                    fmt::format("Unable to restore section ID {}: the value appears to be corrupt",
                                AsUnsigned(number)));
                continue;
            }
            const std::string name = fmt::format("(Ref {}) Check&Repair Added", ref++);
            sections.Append();
            sections.FieldByName("SectionID").SetInteger(number);
            sections.FieldByName("Name").SetString(name);
            sections.Post();
            LogRepaired(ctx, fmt::format("Created section <{}> (ID {})", name, AsUnsigned(number)));
        }
    });
}

void CheckSuppliers(TCheckContext& ctx, bool& ErrorsRemain) {
    const std::string heading = "Checking Supplier records";
    RunLogicalCheck(ctx, heading, ErrorsRemain, {ctx.tbl2}, [&] {
        TScratchTableUse table(ctx, "Supplier");
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart(heading, StepCount(table->RecordCount()));
        TEngineField& resType = table->FieldByName("ResType");
        TEngineField& name = table->FieldByName("Name");
        for (table->First(); !table->Eof(); table->Next()) {
            if (CheckStopped(ctx))
                return;
            const std::string code = resType.AsString();
            if (!IsResTypeCode(code)) {
                const std::string finding = fmt::format(
                    "Bad ResType '{}' for <{}>", code, AbbreviateText(name.AsString(), LogDescriptionLength));
                if (LogFinding(ctx, ErrorsRemain, finding)) {
                    table->Edit();
                    resType.SetString(ResTypeCodes[0]);
                    table->Post();
                    LogRepaired(ctx, "Supplier has been grouped under Materials suppliers");
                }
            }
            ctx.StepProgressStep();
        }
        table.Close();
    });
}

namespace {
// Every library item belongs to a section. A re-created item left without one would be reported by the
// next run's section check as a record in the missing section 0, so the repair would not converge: the
// item joins the library's first section (in SectionID order) when there is one.
void AssignFirstSection(TCheckContext& ctx, TEngineTable& items) {
    TEngineTable* sections = ctx.tblLibSections;
    if (sections == nullptr || !sections->Active()) {
        return;
    }
    sections->First();
    if (!sections->Eof()) {
        items.FieldByName("SectionID").SetInteger(sections->FieldByName("SectionID").AsInteger());
    }
}
} // namespace

void CheckOrphanItemResources(TCheckContext& ctx, bool& ErrorsRemain) {
    const std::string heading = "Checking for Orphan Item Resource Records";
    TEngineTable items;
    RunLogicalCheck(ctx, heading, ErrorsRemain, {ctx.tbl2, &items}, [&] {
        items.DatabaseName = ScratchTable(ctx).DatabaseName;
        items.TableName = "Items";
        items.Open();
        unsigned ref = FirstItemRef;

        for (const char* tableName : ItemResourceTables) {
            if (CheckStopped(ctx))
                return;
            TScratchTableUse table(ctx, tableName);
            TStepProgressGuard progress(ctx);
            ctx.StepProgressStart(fmt::format("Checking {} Table...", tableName),
                                  StepCount(table->RecordCount()));
            TEngineField& libItemID = table->FieldByName("LibItemID");
            TEngineField& description = table->FieldByName("Description");
            for (table->First(); !table->Eof(); table->Next()) {
                if (CheckStopped(ctx))
                    return;
                const int32_t itemID = ReadInt32(libItemID);
                if (!items.FindKey({int64_t{itemID}})) {
                    const std::string finding =
                        fmt::format("Orphan found in {} table : <{}>", tableName,
                                    AbbreviateText(description.AsString(), LogDescriptionLength));
                    if (LogFinding(ctx, ErrorsRemain, finding)) {
                        if (itemID > items.GetLastAutoIncValue()) {
                            LogUnrepairable(
                                ctx, ErrorsRemain,
                                fmt::format("Unable to restore item ID {}: the value appears to be corrupt",
                                            AsUnsigned(itemID)));
                        } else {
                            // The item comes back under its old number, so every line of it - in this
                            // table and the ones that follow - finds it again.
                            items.Append();
                            items.FieldByName("LibItemID").SetInteger(itemID);
                            items.FieldByName("Description")
                                .SetString(fmt::format(
                                    "(Ref: {}) Added for Orphan Resources by Check & Repair on {}", ref,
                                    NowText()));
                            items.FieldByName("Quantity").SetFloat(1.0);
                            AssignFirstSection(ctx, items);
                            items.Post();
                            LogRepaired(
                                ctx, fmt::format("Item (ref {}) Added to contain orphan resource(s)", ref));
                            ++ref;
                        }
                    }
                }
                ctx.StepProgressStep();
            }
            table.Close();
        }
        CloseTable(&items);
    });
    CloseQuietly(&items);
}

} // namespace crvnt

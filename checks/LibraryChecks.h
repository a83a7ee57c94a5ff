#pragma once
// The logical checks of the Library database, run in this order once the database has passed the
// physical integrity check:
//
//   CheckSectionRecords       every section number used by a library record has a Sections record;
//                             repairing re-creates a missing section under its old number
//   CheckSuppliers            every supplier's ResType is one of the resource type codes; repairing
//                             groups a bad one under the materials suppliers
//   CheckOrphanItemResources  every resource line of a library item has its item; repairing
//                             re-creates a missing item under its old number
//
// Each follows the logical check frame (see checks/CheckContext.h) and only ever sets ErrorsRemain.
// The checks read their tables through the run's scratch table tbl2, which the run has pointed at the
// Library database, and Sections through the run's lock table tblLibSections.

#include "checks/CheckContext.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace crvnt {

// The item-resource tables of the Library database, in resource type order.
inline constexpr const char* ItemResourceTables[4] = {"Item_M", "Item_L", "Item_P", "Item_S"};

// True when tableName is exactly one of "Item_M", "Item_L", "Item_P", "Item_S".
bool IsItemResourceTable(const std::string& tableName);
// True when code is exactly one of the resource type codes "M", "L", "P", "S" (case matters).
bool IsResTypeCode(const std::string& code);

// The section numbers used by library records, without repeats, in the order in which they were first
// met. Held while the section check runs; its size follows the number of distinct sections.
class TSectionNumbers {
public:
    // Appends the number unless it is already held.
    void Add(int32_t sectionID);
    // Removes the number when it is held.
    void Remove(int32_t sectionID);
    // The numbers held, in the order in which they were first added.
    std::vector<int32_t> Numbers() const;
    size_t Count() const { return Held; }
    bool Empty() const { return Held == 0; }

private:
    struct TEntry {
        int32_t SectionID;
        bool Removed;
    };
    std::vector<TEntry> Order;                    // first-met order, removed ones marked
    std::unordered_map<int32_t, size_t> Position; // number -> its entry in Order
    size_t Held = 0;
};

// "Checking for Records not in any Section".
void CheckSectionRecords(TCheckContext& ctx, bool& ErrorsRemain);
// "Checking Supplier records".
void CheckSuppliers(TCheckContext& ctx, bool& ErrorsRemain);
// "Checking for Orphan Item Resource Records".
void CheckOrphanItemResources(TCheckContext& ctx, bool& ErrorsRemain);

} // namespace crvnt

// Ordering sequences: finding and closing gaps and duplicates in the DisplayOrder of the items of a
// job, of the resources of an item and of the sub-job entries of a master job.
//
// A record set is read once into a list of (DisplayOrder, key) pairs, sorted by DisplayOrder, and the
// sorted position i is the record's rightful DisplayOrder i + 1. Only the records whose value differs
// are written, each found again by its key, so a sound set costs one read of its records and a set with
// one stray value costs one write. The list holds one record set, never a table.

#include "checks/SequenceChecks.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>

namespace crvnt {

std::vector<TDisplayOrderFix> PlanDisplayOrderSequence(std::vector<TCDORec>& records) {
    // Stable: records with equal DisplayOrder stay in the order read (the primary index order), so
    // the same damage is always renumbered the same way.
    std::stable_sort(records.begin(), records.end(),
                     [](const TCDORec& a, const TCDORec& b) { return a.DisplayOrder < b.DisplayOrder; });
    std::vector<TDisplayOrderFix> fixes;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto wanted = static_cast<int32_t>(i + 1);
        if (records[i].DisplayOrder != wanted)
            fixes.push_back({records[i].KeyValue, wanted});
    }
    return fixes;
}

} // namespace crvnt

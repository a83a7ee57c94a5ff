#pragma once
// The frame of one fault injection (FaultInjection.h), shared by its two halves: the logical faults
// (LogicalFaults.cpp), written through the table component, and the physical faults
// (PhysicalFaults.cpp), raw writes into the closed table files.
//
// The frame holds the session on which both demo databases are bound, the one stream of random
// numbers that every fault draws from in injection order (so that one seed always hits the same
// records), the fault being injected and the list of what was done.

#include "demo/DemoGenerator.h"
#include "demo/FaultInjection.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TFaultFrame {
public:
    TFaultFrame(const std::string& jobsFolder, const std::string& libraryFolder, const TFaultSet& faults,
                uint32_t seed);
    TFaultFrame(const TFaultFrame&) = delete;
    TFaultFrame& operator=(const TFaultFrame&) = delete;

    // Runs inject with fault as the current fault, when the set asked for holds it.
    void Inject(TFault fault, const std::function<void()>& inject);
    const TFaultInfo& CurrentInfo() const { return FaultInfo(Current); }

    // Records the current fault as injected into the table of its catalogue entry, or into table.
    void Note(const std::string& detail);
    void NoteIn(const std::string& table, const std::string& detail);
    // Raises the error for a demo too small for the current fault; need says what is missing.
    [[noreturn]] void TooSmall(const std::string& need) const;

    // A table of one of the databases, opened exclusively on the frame's session, with index as its
    // current index.
    std::unique_ptr<TEngineTable> Open(TDatabaseKind kind, const char* table, const std::string& index = "");
    const std::string& Folder(TDatabaseKind kind) const {
        return kind == dkJobs ? JobsFolder : LibraryFolder;
    }
    // The database of the current fault's catalogue entry.
    TDatabaseKind CurrentDatabase() const;

    TDemoRandom& Random() { return Rnd; }
    const std::vector<TInjectedFault>& Injected() const { return Done; }

private:
    TEngineSession Session;
    std::string JobsFolder, LibraryFolder;
    TFaultSet Faults;
    TDemoRandom Rnd;
    TFault Current = fkBadChecksum;
    std::vector<TInjectedFault> Done;
};

// The two halves, each in its fixed order: the logical faults first, then the physical ones.
void InjectLogicalFaults(TFaultFrame& frame);
void InjectPhysicalFaults(TFaultFrame& frame);

// Draws up to K items uniformly from a stream, keeping no more than K (reservoir sampling), so that
// choosing a record never takes memory in proportion to a table.
template <typename T> class TReservoir {
public:
    TReservoir(TDemoRandom& rnd, size_t k) : Rnd(rnd), K(k) {}
    void Offer(const T& item) {
        ++Seen;
        if (Items.size() < K) {
            Items.push_back(item);
            return;
        }
        const uint32_t j = Rnd.Below(static_cast<uint32_t>(std::min<uint64_t>(Seen, UINT32_MAX)));
        if (j < K)
            Items[j] = item;
    }
    std::vector<T> Items;

private:
    TDemoRandom& Rnd;
    size_t K;
    uint64_t Seen = 0;
};

} // namespace crvnt

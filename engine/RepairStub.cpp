// Placeholder for the maintenance operations of the cursor until verify/repair and optimize are
// built: both refuse with an engine error, so that callers see a clear message and nothing changes.
#include "engine/EngineCursor.h"

namespace crvnt {

namespace {
class ENotAvailable : public EEngineError {
public:
    ENotAvailable(const std::string& table, const std::string& what)
        : EEngineError(ERR_OS_UNKNOWN, table), Text(what + " of the table '" + table + "' is not available") {
    }
    const char* what() const noexcept override { return Text.c_str(); }

private:
    std::string Text;
};
} // namespace

bool TEngineCursor::RepairTable(bool, bool, bool, bool, bool, bool) {
    throw ENotAvailable(FTableName, "Verify and repair");
}

int32_t TEngineCursor::OptimizeTable(const std::string&, bool, bool) {
    throw ENotAvailable(FTableName, "Optimize");
}

} // namespace crvnt

#pragma once
// The texts of verify and repair: every message a run logs and the name of every progress step it
// reports, each in the form a verify run gives it and the form a repair run gives it. The tables
// below are the only place these texts are written; the run (TableRepair.cpp) and the header checks
// (DataHeaderRepair.cpp, IndexHeaderRepair.cpp, BlobHeaderRepair.cpp) name a message by its kind and
// hand over the values that fill its fields, and TRepairMessages formats it with fmt and sends it to
// the run's log sink.
//
// A text's fields ("{}") are filled in order with the values the caller passes; both forms of a
// message have the same fields. Most repair forms are the verify text followed by ", error fixed";
// the others say what repair did instead. A message that only repair gives has no verify form.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace crvnt {

// The messages, in the order a run meets them.
enum class TRepairMessage {
    // The run: start.
    RunStarted,
    // The data header, per field in the order of its checks, then the header values.
    FieldNameBlank,
    FieldNameFirstCharacter,
    FieldNameTooLong,
    FieldNameDuplicate,
    FieldTypeUnknown,
    FieldLengthTooLong,
    FieldLengthZero,
    FieldLengthNotAllowed,
    FieldDefaultValue,
    FieldMinimumValue,
    FieldMaximumValue,
    FieldDecimals,
    FieldOffset,
    FieldNumber,
    RecordLength,
    RecordsNotAligned,
    RecordCount,
    FreeRecordPointer,
    BlobFieldCount,
    Locale,
    IndexPageSize,
    // The index header: free-page pointer, index count, then per slot, then the full-text slot.
    FreePagePointer,
    IndexCount,
    PrimaryIndexDefinition,
    IndexNameBlank,
    IndexNameFirstCharacter,
    IndexNameTooLong,
    IndexNameDuplicate,
    KeyFieldNumber,
    KeyFieldType,
    KeySizeUnusable,
    KeySize,
    KeyFieldCount,
    KeyCompressionType,
    RootPagePointer,
    DataRootPagePointer,
    TextIndexDefinition,
    // The BLOB header.
    BlobBlocksNotAligned,
    BlobBlockCount,
    FreeBlobBlockPointer,
    // The full-text parameters.
    TextIndexParameters,
    // The record scan.
    RecordID,
    RecordChecksum,
    BlobOffsetIntoFile,
    BlobOffsetInFile,
    BlobBlockSize,
    BlobIntraBlockPointer,
    BlobRecursivePointer,
    BlobSizeMismatch,
    BlobCompressedData,
    RecordUnexpectedError,
    // The index rebuild.
    IndexesInvalid,
    RebuildRecordDeleted,
    RebuildUnexpectedError,
    IndexesFixed,
    // The counters.
    NextRecordID,
    NextAutoIncValue,
    TotalRecordCount,
    RecordCountAdjusted,
    // The run: end.
    RunCompleted,
};

struct TRepairMessageText {
    TRepairMessage Kind;
    const char* Verify; // nullptr: only repair gives the message
    const char* Repair;
};

// clang-format off
inline constexpr std::array RepairMessageTexts = {
    //                 kind                                   verify form / repair form
    TRepairMessageText{TRepairMessage::RunStarted,
        "Verification of table {} started at {}",
        "Repair of table {} started at {}"},

    TRepairMessageText{TRepairMessage::FieldNameBlank,
        "Invalid field name (blank) for field # {} in table header",
        "Invalid field name (blank) for field # {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldNameFirstCharacter,
        "Invalid field name (first character) for field {} in table header",
        "Invalid field name (first character) for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldNameTooLong,
        "Invalid field name (too long) for field {} in table header",
        "Invalid field name (too long) for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldNameDuplicate,
        "Invalid field name (duplicate) for field {} in table header",
        "Invalid field name (duplicate) for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldTypeUnknown,
        "Invalid field data type (Unknown) for field {} in table header",
        "Invalid field data type (Unknown) for field {} in table header, error cannot be fixed"},
    TRepairMessageText{TRepairMessage::FieldLengthTooLong, // name, length
        "Invalid field length for field {} in table header ({})",
        "Invalid field length for field {} in table header ({}), error fixed"},
    TRepairMessageText{TRepairMessage::FieldLengthZero, // name, length
        "Invalid field length for field {} in table header ({})",
        "Invalid field length for field {} in table header ({}), error cannot be fixed"},
    TRepairMessageText{TRepairMessage::FieldLengthNotAllowed,
        "Invalid field length for field {} in table header",
        "Invalid field length for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldDefaultValue,
        "Invalid default value for field {} in table header",
        "Invalid default value for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldMinimumValue,
        "Invalid minimum value for field {} in table header",
        "Invalid minimum value for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldMaximumValue,
        "Invalid maximum value for field {} in table header",
        "Invalid maximum value for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldDecimals,
        "Invalid field decimals for field {} in table header",
        "Invalid field decimals for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldOffset,
        "Invalid field offset for field {} in table header",
        "Invalid field offset for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::FieldNumber,
        "Invalid field number for field {} in table header",
        "Invalid field number for field {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::RecordLength,
        "Invalid physical record length in table header",
        "Invalid physical record length in table header, error fixed"},
    TRepairMessageText{TRepairMessage::RecordsNotAligned,
        "Physical records not aligned on even record size boundaries",
        "Physical records not aligned on even record size boundaries, error fixed"},
    TRepairMessageText{TRepairMessage::RecordCount,
        "Physical record count not correct",
        "Physical record count not correct, error fixed"},
    TRepairMessageText{TRepairMessage::FreeRecordPointer,
        "Invalid next free record pointer",
        "Invalid next free record pointer, error fixed"},
    TRepairMessageText{TRepairMessage::BlobFieldCount,
        "Invalid BLOB field count in table header",
        "Invalid BLOB field count in table header, error fixed"},

    TRepairMessageText{TRepairMessage::Locale, // stored locale ID
        "Invalid locale ID of {} in table header",
        "Invalid locale ID of {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::IndexPageSize,
        "Invalid index page size in table header",
        "Invalid index page size in table header, error fixed"},

    TRepairMessageText{TRepairMessage::FreePagePointer,
        "Invalid free index page pointer",
        "Invalid free index page pointer, error fixed"},
    TRepairMessageText{TRepairMessage::IndexCount,
        "Invalid index count of {} in table header",
        "Invalid index count of {} in table header, error fixed"},
    TRepairMessageText{TRepairMessage::PrimaryIndexDefinition,
        "Invalid primary index definition",
        "Invalid primary index definition, error fixed"},
    TRepairMessageText{TRepairMessage::IndexNameBlank,
        "Invalid index name (blank) for index {}",
        "Invalid index name (blank) for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::IndexNameFirstCharacter,
        "Invalid index name for index {}",
        "Invalid index name for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::IndexNameTooLong,
        "Invalid index name (too long) for index {}",
        "Invalid index name (too long) for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::IndexNameDuplicate,
        "Duplicate index name for index {}",
        "Duplicate index name for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::KeyFieldNumber, // field number, index name
        "Invalid field number {} in index {}",
        "Invalid field number {} in index {}, error fixed and field removed from index"},
    TRepairMessageText{TRepairMessage::KeyFieldType, // type name, index name
        "Invalid field type {} in index {}",
        "Invalid field type {} in index {}, error fixed and field removed from index"},
    TRepairMessageText{TRepairMessage::KeySizeUnusable, // key size, index name
        "Invalid key size of {} for index {}",
        "Invalid key size of {} for index {}, error fixed and index removed"},
    TRepairMessageText{TRepairMessage::KeySize, // stored key size, index name
        "Invalid key size of {} for index {}",
        "Invalid key size of {} for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::KeyFieldCount, // stored count, index name
        "Invalid key field count of {} for index {}",
        "Invalid key field count of {} for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::KeyCompressionType, // stored type, index name
        "Invalid key compression type of {} for index {}",
        "Invalid key compression type of {} for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::RootPagePointer,
        "Invalid root page pointer for index {}",
        "Invalid root page pointer for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::DataRootPagePointer,
        "Invalid data root page pointer for index {}",
        "Invalid data root page pointer for index {}, error fixed"},
    TRepairMessageText{TRepairMessage::TextIndexDefinition,
        "Invalid index definition for index {}",
        "Invalid index definition for index {}, error fixed"},

    TRepairMessageText{TRepairMessage::BlobBlocksNotAligned,
        "BLOB blocks not aligned on even block size boundaries",
        "BLOB blocks not aligned on even block size boundaries, error fixed"},
    TRepairMessageText{TRepairMessage::BlobBlockCount,
        "Physical BLOB block count not correct",
        "Physical BLOB block count not correct, error fixed"},
    TRepairMessageText{TRepairMessage::FreeBlobBlockPointer,
        "Invalid free BLOB block pointer in header",
        "Invalid free BLOB block pointer in header, error fixed"},

    TRepairMessageText{TRepairMessage::TextIndexParameters,
        "Invalid or corrupt text indexing parameters in index",
        "Invalid or corrupt text indexing parameters in index, error fixed"},

    TRepairMessageText{TRepairMessage::RecordID, // record ID, physical record number
        "Record ID {} for physical record # {} is invalid",
        "Record ID {} for physical record # {} is invalid, error fixed"},
    // The record messages from here on name the physical record number, then its record ID.
    TRepairMessageText{TRepairMessage::RecordChecksum,
        "Checksum for physical record # {} (logical record ID of {}) is invalid and the data is most likely corrupted",
        "Checksum for physical record # {} (logical record ID of {}) is invalid and the data is most likely corrupted, error fixed"},
    // The repair form has no space before the parenthesis: the logs have always shown it so.
    TRepairMessageText{TRepairMessage::BlobOffsetIntoFile,
        "Invalid BLOB offset into BLOB file for physical record # {} (logical record ID of {})",
        "Invalid BLOB offset into BLOB file for physical record # {}(logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobOffsetInFile,
        "Invalid BLOB offset in BLOB file for physical record # {} (logical record ID of {})",
        "Invalid BLOB offset in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobBlockSize,
        "Invalid block size in BLOB file for physical record # {} (logical record ID of {})",
        "Invalid block size in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobIntraBlockPointer,
        "Invalid intra-block pointer in BLOB file for physical record # {} (logical record ID of {})",
        "Invalid intra-block pointer in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobRecursivePointer,
        "Recursive intra-block pointer in BLOB file for physical record # {} (logical record ID of {})",
        "Recursive intra-block pointer in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobSizeMismatch,
        "BLOB size mismatch in BLOB file for physical record # {} (logical record ID of {})",
        "BLOB size mismatch in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::BlobCompressedData,
        "Invalid compressed BLOB data in BLOB file for physical record # {} (logical record ID of {})",
        "Invalid compressed BLOB data in BLOB file for physical record # {} (logical record ID of {}), error fixed"},
    TRepairMessageText{TRepairMessage::RecordUnexpectedError, // error text, record number, record ID
        "Unexpected error '{}' during verification for physical record # {} (logical record ID of {}), continuing with verification",
        "Unexpected error '{}' during repair for physical record # {} (logical record ID of {}), continuing with repair"},

    TRepairMessageText{TRepairMessage::IndexesInvalid,
        "Indexes do not match record data and are invalid",
        "Indexes do not match record data and are invalid, starting to fix indexes"},
    TRepairMessageText{TRepairMessage::RebuildRecordDeleted,
        nullptr,
        "Error rebuilding index keys for physical record # {} (logical record ID of {}), error fixed but physical record deleted"},
    TRepairMessageText{TRepairMessage::RebuildUnexpectedError, // error text, record number, record ID
        nullptr,
        "Unexpected error '{}' during rebuild of index keys for physical record # {} (logical record ID of {}), continuing with repair"},
    TRepairMessageText{TRepairMessage::IndexesFixed,
        nullptr,
        "Invalid indexes fixed"},

    TRepairMessageText{TRepairMessage::NextRecordID,
        "Invalid next available record ID of {}",
        "Invalid next available record ID of {}, error fixed"},
    TRepairMessageText{TRepairMessage::NextAutoIncValue,
        "Invalid next available auto-increment value of {}",
        "Invalid next available auto-increment value of {}, error fixed"},
    TRepairMessageText{TRepairMessage::TotalRecordCount,
        "Invalid total record count of {}",
        "Invalid total record count of {}, error fixed"},
    TRepairMessageText{TRepairMessage::RecordCountAdjusted,
        "Record count adjusted to reflect undeleted records",
        "Record count adjusted to reflect undeleted records"},

    TRepairMessageText{TRepairMessage::RunCompleted,
        "Verification of table {} completed at {}",
        "Repair of table {} completed at {}"},
};
// clang-format on

// The progress steps of a run.
enum class TRepairStep {
    Headers,
    Records,
    IndexData,
    IndexRebuild, // a rebuild the caller asked for
    IndexRepair,  // a rebuild because an index is wrong
};

struct TRepairStepText {
    TRepairStep Kind;
    const char* Verify; // nullptr: only repair has the step
    const char* Repair;
};

// clang-format off
inline constexpr std::array RepairStepTexts = {
    TRepairStepText{TRepairStep::Headers,      "Verifying headers",                      "Repairing headers"},
    TRepairStepText{TRepairStep::Records,      "Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data"},
    TRepairStepText{TRepairStep::IndexData,    "Verifying index data",                   "Repairing index data"},
    TRepairStepText{TRepairStep::IndexRebuild, nullptr,                                  "Rebuilding indexes"},
    TRepairStepText{TRepairStep::IndexRepair,  nullptr,                                  "Repairing indexes"},
};
// clang-format on

// The number of fields ("{}") in a text.
constexpr int RepairTextFieldCount(const char* text) {
    int n = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (p[0] == '{' && p[1] == '}') {
            ++n;
        }
    }
    return n;
}

// Every row stands at its kind's position, has a repair form, and both its forms have the same fields.
template <typename TRow, size_t N> constexpr bool RepairTextsWellFormed(const std::array<TRow, N>& rows) {
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(rows[i].Kind) != i || rows[i].Repair == nullptr ||
            (rows[i].Verify != nullptr &&
             RepairTextFieldCount(rows[i].Verify) != RepairTextFieldCount(rows[i].Repair))) {
            return false;
        }
    }
    return true;
}

static_assert(RepairTextsWellFormed(RepairMessageTexts) &&
                  RepairMessageTexts.size() == static_cast<size_t>(TRepairMessage::RunCompleted) + 1,
              "RepairMessageTexts must list every message once, in the order of TRepairMessage");
static_assert(RepairTextsWellFormed(RepairStepTexts) &&
                  RepairStepTexts.size() == static_cast<size_t>(TRepairStep::IndexRepair) + 1,
              "RepairStepTexts must list every step once, in the order of TRepairStep");

// Thrown when a verify run asks for a message only repair gives: a fault of the caller.
[[noreturn]] void ThrowNoVerifyForm(const char* repairText);

// Message K in its verify or repair form, its fields filled with args in order. The text and the
// types of args are checked when the call is compiled.
template <TRepairMessage K, typename... A>
std::string FormatRepairMessage(bool verifyOnly, const A&... args) {
    constexpr TRepairMessageText row = RepairMessageTexts[static_cast<size_t>(K)];
    static_assert(sizeof...(A) == RepairTextFieldCount(row.Repair), "wrong number of values for the message");
    if (!verifyOnly) {
        return fmt::format(fmt::format_string<const A&...>(row.Repair), args...);
    }
    if constexpr (row.Verify != nullptr) {
        return fmt::format(fmt::format_string<const A&...>(row.Verify), args...);
    } else {
        ThrowNoVerifyForm(row.Repair);
    }
}

// The name of a progress step in its verify or repair form.
const char* RepairStepName(TRepairStep step, bool verifyOnly);

using TRepairLog = std::function<void(const std::string& message)>;

// A message as a log line: a name read from a damaged header may hold control bytes (NULs above all),
// which would cut or break the line in the saved log; each becomes "?".
std::string PrintableLogLine(std::string message);

// The messages of one run: formatted in the run's form and sent to its log sink, when it has one.
// The run and its header checks share one, so that every message goes out the same way, in the
// order the checks meet them.
class TRepairMessages {
public:
    TRepairMessages(bool verifyOnly, TRepairLog sink) : Verifying(verifyOnly), Sink(std::move(sink)) {}

    // Logs message K with its fields filled from args.
    template <TRepairMessage K, typename... A> void Log(const A&... args) {
        ++Logged;
        if (Sink) {
            Sink(PrintableLogLine(FormatRepairMessage<K>(Verifying, args...)));
        }
    }

    bool VerifyOnly() const { return Verifying; }
    // The number of messages logged so far (whether or not a sink took them).
    size_t Count() const { return Logged; }

private:
    const bool Verifying;
    TRepairLog Sink;
    size_t Logged = 0;
};

} // namespace crvnt

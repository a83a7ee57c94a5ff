#include "engine/io/EngineError.h"

#include <cerrno>
#include <fmt/format.h>

namespace crvnt {

namespace {

struct TCodeText {
    uint16_t Code;
    const char* Text;
};

// Code texts exactly as the engine reports them.
constexpr TCodeText CodeTexts[] = {
    {8705, "Beginning of table '%s' unexpectedly encountered"},
    {8706, "End of table '%s' unexpectedly encountered"},
    {8708, "Record has been changed or deleted by another user, session, or table cursor in the table '%s'"},
    {8709, "No current record in the table '%s'"},
    {8710, "Record not found in the table '%s'"},
    {8711, "End of BLOB field in the table '%s' reached prematurely"},
    {8961, "Header information corrupt in the table '%s'"},
    {8962, "Data record buffers corrupt in the table '%s'"},
    {8963, "BLOB block buffers corrupt in the table '%s'"},
    {8965, "Index page buffers corrupt in the table '%s'"},
    {9217, "Error reading from the table or backup file '%s'"},
    {9218, "Error writing to the table or backup file '%s'"},
    {9477, "Maximum record size exceeded in the table '%s'"},
    {9479, "The table '%s' is full and cannot contain any more data"},
    {9480, "The database '%s' is full and cannot contain any more tables"},
    {9487, "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields "
           "in an index exceeded in the table '%s'"},
    {9492, "Maximum or minimum limits on number of fields exceeded in the table '%s'"},
    {9498, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'"},
    {9729, "Duplicate key found in the index '%s' of the table '%s'"},
    {9730, "The value for the field '%s' in the table '%s' is below the minimum allowable value"},
    {9731, "The value for the field '%s' in the table '%s' is above the maximum allowable value"},
    {9732, "A value must be provided for the field '%s' in the table '%s'"},
    {9985, "Invalid field number or name '%s' specified for the table '%s'"},
    {10022, "Invalid secondary index name '%s' specified for the table '%s'"},
    {10026, "Invalid key size specified in the index '%s' for the table '%s'"},
    {10029, "Invalid BLOB length in the table '%s'"},
    {10030, "Invalid BLOB handle for the table '%s' specified"},
    {10031, "The table '%s' is already in use"},
    {10221, "Cannot read lock the lock file for the database '%s'"},
    {10222, "Cannot read unlock the lock file for the database '%s'"},
    {10223, "Cannot write lock the lock file for the database '%s'"},
    {10224, "Cannot write unlock the lock file for the database '%s'"},
    {10225, "Cannot read lock the table '%s'"},
    {10226, "Cannot read unlock the table '%s'"},
    {10227, "Cannot write lock the table '%s'"},
    {10228, "Cannot write unlock the table '%s'"},
    {10229, "Transaction cannot lock the database '%s'"},
    {10230, "Transaction cannot unlock the database '%s'"},
    {10241, "Cannot lock the table '%s'"},
    {10242, "Cannot unlock the table or record in the table '%s'"},
    {10253, "The table '%s' must be opened exclusively"},
    {10258, "Cannot lock record in the table '%s'"},
    {10498, "Insufficient rights to the table '%s', a password is required"},
    {11010, "Table or backup file '%s' does not exist"},
    {11012, "Too many operating system files open while attempting to open the table '%s'"},
    {11013, "Access denied to table or backup file '%s'"},
    {11014, "Invalid operating system file handle for the table '%s'"},
    {11016, "There is insufficient operating system memory available for the current operation"},
    {11023, "Access denied to logical operating system device for the table '%s'"},
    {11025, "The table or backup file '%s' has been moved"},
    {11047, "An unknown operating system error %u occurred with the table or backup file '%s'"},
    {12035, "The table '%s' is not the correct version"},
    {12036, "The table or backup file '%s' is not valid"},
    {13060, "The table '%s' already exists"},
    {15001, "Error compressing data"},
    {15002, "Error uncompressing data"},
    {15878, "The locale support for the table '%s' is not available or installed"},
};

bool IsDatabaseCode(uint16_t code) {
    return code == 9480 || (code >= 10221 && code <= 10224) || code == 10229 || code == 10230;
}

// Fills the places of a code text. "%s" places take the names in the order the text mentions them:
// index or field first when the text names one before the table, then the table (or database).
std::string FillText(uint16_t code, const EEngineError& e) {
    std::string text = EngineErrorText(code);
    std::string out;
    out.reserve(text.size() + 64);
    int sIndex = 0;
    const bool twoNames = text.find("%s") != text.rfind("%s");
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
            if (text[i + 1] == 'u') {
                out += std::to_string(static_cast<unsigned>(e.OSErrorCode));
            } else {
                if (IsDatabaseCode(code)) {
                    out += e.ErrorDatabaseName;
                } else if (twoNames && sIndex == 0) {
                    out += !e.ErrorIndexName.empty() ? e.ErrorIndexName : e.ErrorFieldName;
                } else {
                    out += e.ErrorTableName;
                }
                ++sIndex;
            }
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

const char* EngineErrorText(uint16_t code) {
    for (const auto& ct : CodeTexts) {
        if (ct.Code == code) {
            return ct.Text;
        }
    }
    return "An unknown error occurred";
}

uint16_t EngineCodeForOSError(int osError) {
    switch (osError) {
    case ENOENT:
    case ENOTDIR:
        return ERR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERR_TOO_MANY_FILES;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EWOULDBLOCK:
    case EROFS:
    case ETXTBSY:
        return ERR_ACCESS_DENIED;
    case EBADF:
        return ERR_INVALID_HANDLE;
    case ENOMEM:
        return ERR_OUT_OF_MEMORY;
    case ENODEV:
    case ENXIO:
        return ERR_INVALID_DEVICE;
    case EXDEV:
        return ERR_FILE_MOVED;
    default:
        return ERR_OS_UNKNOWN;
    }
}

bool IsTableDamage(const EEngineError& e) {
    switch (e.ErrorCode) {
    case ERR_HEADER_CORRUPT:
    case ERR_DATA_BUFFERS_CORRUPT:
    case ERR_BLOB_BUFFERS_CORRUPT:
    case ERR_INDEX_BUFFERS_CORRUPT:
    case ERR_INDEX_LIMITS:
    case ERR_FIELD_LIMITS:
    case ERR_BLOB_LIMITS:
    case ERR_INVALID_KEY_SIZE:
    case ERR_UNCOMPRESS:
    case ERR_LOCALE:
        return true;
    case ERR_READ:
        // Without a system error the read ran past the end of a file cut short; with one, the
        // device failed.
        return e.OSErrorCode == 0;
    default:
        return false;
    }
}

EEngineError::EEngineError(uint16_t code, std::string tableName, std::string indexName, std::string fieldName,
                           std::string databaseName, int osErrorCode)
    : std::runtime_error(""), ErrorCode(code), OSErrorCode(osErrorCode),
      ErrorDatabaseName(std::move(databaseName)), ErrorTableName(std::move(tableName)),
      ErrorFieldName(std::move(fieldName)), ErrorIndexName(std::move(indexName)) {
    ErrorMessage = FillText(code, *this);
    static_cast<std::runtime_error&>(*this) =
        std::runtime_error(fmt::format("Engine Error # {} {}", static_cast<unsigned>(code), ErrorMessage));
}

EEngineError EEngineError::FromOS(int osError, const std::string& fileOrTable) {
    if (osError == EISDIR) {
        return NotAFile(true, fileOrTable, {});
    }
    return EEngineError(EngineCodeForOSError(osError), fileOrTable, {}, {}, {}, osError);
}

} // namespace crvnt

namespace crvnt {

EEngineError EEngineError::NotAFile(bool folder, const std::string& table, const std::string& fileName) {
    // The unknown-error code stays (callers tell errors apart by code); only the words are better than
    // "An unknown operating system error 21 occurred".
    EEngineError e(ERR_OS_UNKNOWN, table, {}, {}, {}, folder ? EISDIR : EINVAL);
    const char* what = folder ? "is a folder" : "is not a regular file";
    e.ErrorMessage = fileName.empty() ? fmt::format("The table or backup file '{}' {}", table, what)
                                      : fmt::format("The table or backup file '{}' cannot be used: {} {}",
                                                    table, fileName, what);
    static_cast<std::runtime_error&>(e) = std::runtime_error(
        fmt::format("Engine Error # {} {}", static_cast<unsigned>(ERR_OS_UNKNOWN), e.ErrorMessage));
    return e;
}

} // namespace crvnt

#pragma once
// The engine's error object. Every engine failure is an EEngineError carrying a 16-bit code; callers
// tell failures apart by code only. The message is "Engine Error # <code> <code text>", the code text
// having its "%s" places filled with the names it speaks of, in the order it mentions them.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace crvnt {

// Codes the engine raises (values are binding: callers and logs test them).
enum : uint16_t {
    ERR_BOF = 8705,
    ERR_EOF = 8706,
    ERR_RECORD_CHANGED = 8708,
    ERR_NO_CURRENT_RECORD = 8709,
    ERR_RECORD_NOT_FOUND = 8710,
    ERR_END_OF_BLOB = 8711,
    ERR_HEADER_CORRUPT = 8961,
    ERR_DATA_BUFFERS_CORRUPT = 8962,
    ERR_BLOB_BUFFERS_CORRUPT = 8963,
    ERR_INDEX_BUFFERS_CORRUPT = 8965,
    ERR_READ = 9217,
    ERR_WRITE = 9218,
    ERR_MAX_RECORD_SIZE = 9477,
    ERR_TABLE_FULL = 9479,
    ERR_DATABASE_FULL = 9480,
    ERR_INDEX_LIMITS = 9487,
    ERR_FIELD_LIMITS = 9492,
    ERR_BLOB_LIMITS = 9498,
    ERR_KEY_VIOLATION = 9729,
    ERR_MIN_VALUE = 9730,
    ERR_MAX_VALUE = 9731,
    ERR_REQUIRED = 9732,
    ERR_INVALID_FIELD = 9985,
    ERR_INVALID_INDEX_NAME = 10022,
    ERR_INVALID_KEY_SIZE = 10026,
    ERR_INVALID_BLOB_LENGTH = 10029,
    ERR_INVALID_BLOB_HANDLE = 10030,
    ERR_TABLE_IN_USE = 10031,
    ERR_READ_LOCK_DB = 10221,
    ERR_READ_UNLOCK_DB = 10222,
    ERR_WRITE_LOCK_DB = 10223,
    ERR_WRITE_UNLOCK_DB = 10224,
    ERR_READ_LOCK_TABLE = 10225,
    ERR_READ_UNLOCK_TABLE = 10226,
    ERR_WRITE_LOCK_TABLE = 10227,
    ERR_WRITE_UNLOCK_TABLE = 10228,
    ERR_TRANS_LOCK_DB = 10229,
    ERR_TRANS_UNLOCK_DB = 10230,
    ERR_LOCK_TABLE = 10241,
    ERR_UNLOCK_TABLE = 10242,
    ERR_MUST_BE_EXCLUSIVE = 10253,
    ERR_LOCK_RECORD = 10258,
    ERR_PASSWORD_REQUIRED = 10498,
    ERR_FILE_NOT_FOUND = 11010,
    ERR_TOO_MANY_FILES = 11012,
    ERR_ACCESS_DENIED = 11013,
    ERR_INVALID_HANDLE = 11014,
    ERR_OUT_OF_MEMORY = 11016,
    ERR_INVALID_DEVICE = 11023,
    ERR_FILE_MOVED = 11025,
    ERR_OS_UNKNOWN = 11047,
    ERR_WRONG_VERSION = 12035,
    ERR_NOT_VALID = 12036,
    ERR_TABLE_EXISTS = 13060,
    ERR_COMPRESS = 15001,
    ERR_UNCOMPRESS = 15002,
    ERR_LOCALE = 15878,
};

class EEngineError : public std::runtime_error {
public:
    // General form: the names are stored and the code text is filled from them.
    EEngineError(uint16_t code, std::string tableName = {}, std::string indexName = {},
                 std::string fieldName = {}, std::string databaseName = {}, int osErrorCode = 0);

    uint16_t ErrorCode;
    int OSErrorCode;
    std::string ErrorDatabaseName;
    std::string ErrorTableName;
    std::string ErrorFieldName;
    std::string ErrorIndexName;
    std::string ErrorMessage; // the code text with its places filled
    int ErrorLine = 0;
    int ErrorColumn = 0;

    // Factories for the usual shapes of error.
    static EEngineError Table(uint16_t code, const std::string& table) { return EEngineError(code, table); }
    static EEngineError Index(uint16_t code, const std::string& index, const std::string& table) {
        return EEngineError(code, table, index);
    }
    static EEngineError Field(uint16_t code, const std::string& field, const std::string& table) {
        return EEngineError(code, table, {}, field);
    }
    static EEngineError Database(uint16_t code, const std::string& database) {
        return EEngineError(code, {}, {}, {}, database);
    }
    // Maps an operating-system error number (errno) of a file operation to its engine code. A folder
    // where a file belongs (EISDIR) is said in words, as NotAFile does.
    static EEngineError FromOS(int osError, const std::string& fileOrTable);
    // A table file that is a folder, or another kind of file that is not a regular file (a device, a
    // pipe, a socket), where a file of a table belongs: code 11047 with the system's error number for
    // it (EISDIR for a folder, EINVAL otherwise), and a message that says so in words: "The table or
    // backup file '<table>' cannot be used: <file name> is a folder" (or "is not a regular file").
    // fileName may be empty (the sentence then ends after "used": "...'<table>' is a folder").
    static EEngineError NotAFile(bool folder, const std::string& table, const std::string& fileName);
};

// The text of a code with its "%s"/"%u" places unfilled; "An unknown error occurred" for unknown codes.
const char* EngineErrorText(uint16_t code);

// The engine code for an errno value of a failed file operation.
uint16_t EngineCodeForOSError(int osError);

// True when the error says that a table's files are damaged (their headers, definitions, records,
// pages or blocks do not hold what the format allows, or a file is shorter than its header says),
// which a repair run can mend. Missing or locked files, passwords, versions, folders and other
// operating-system failures are not damage.
bool IsTableDamage(const EEngineError& e);

} // namespace crvnt

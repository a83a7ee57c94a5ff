#pragma once
// The engine's settings: the signature every table file carries, the names of the files a table and a
// database consist of, lock time-outs, the cache geometry of the three table files, and the two
// settings of the whole process: the memory of all caches together and the worker threads. The file
// objects take a const TEngineSettings& and read what they need from it; the data file applies the
// process-wide two each time a table opens (ApplyProcessWide).

#include "engine/io/EngineCrypto.h"

#include <cstdint>
#include <string>

namespace crvnt {

// The engine's own signature text; its MD5 digest is the FileSignature of every table file this
// engine writes. A file whose signature matches either this text's digest or the configured
// EngineSignature's digest is accepted.
inline constexpr const char* DefaultEngineSignature = "Corvanta Engine Signature";

// Format generation written into every header; 0..5 are older generations.
inline constexpr uint8_t EngineFormatVersion = 6;

struct TEngineSettings {
    std::string EngineSignature = DefaultEngineSignature;
    std::string LockFileName = "engine.lck";

    std::string TableDataExtension = ".dat";
    std::string TableIndexExtension = ".idx";
    std::string TableBlobExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk";
    std::string TableIndexBackupExtension = ".ibk";
    std::string TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup";
    std::string TableIndexUpgradeExtension = ".iup";
    std::string TableBlobUpgradeExtension = ".bup";

    // Waits for the lock-file locks of shared tables (seconds).
    uint32_t TableReadLockTimeout = 90;
    uint32_t TableWriteLockTimeout = 90;
    uint32_t TableTransLockTimeout = 90;
    uint32_t TableMaxReadLockCount = 100;

    // Cache geometry per open table: buffer size in bytes and the most buffers one file keeps (all
    // files together stay within CacheMemoryBudget).
    uint32_t MaxTableDataBufferSize = 32768;
    uint32_t MaxTableDataBufferCount = 8192;
    uint32_t MaxTableIndexBufferSize = 65536;
    uint32_t MaxTableIndexBufferCount = 8192;
    uint32_t MaxTableBlobBufferSize = 32768;
    uint32_t MaxTableBlobBufferCount = 8192;

    // The memory of every open table's caches together, in bytes, for the whole process
    // (CacheBudget.h); at least 1 MB.
    uint64_t CacheMemoryBudget = uint64_t{64} << 20;
    // Threads of the engine's parallel loops (checksums, encryption, BLOB copying), the caller's
    // included: 0 one per hardware thread, 1 every loop on the caller's thread alone.
    uint32_t WorkerCount = 0;

    // Limits beyond which a table is full (error 9479). Record and block numbers are signed 32-bit
    // on disk, so neither can pass INT32_MAX; the file size limit can be lowered for testing.
    int32_t MaxTableRecords = 2147483646;
    uint64_t MaxTableFileSize = uint64_t{1} << 46;

    // MD5 of the configured signature text.
    TMD5Digest SignatureDigest() const { return MD5Of(EngineSignature); }
    // MD5 of the engine's default signature text.
    static TMD5Digest DefaultSignatureDigest() { return MD5Of(std::string(DefaultEngineSignature)); }
    // Whether a stored 16-byte FileSignature belongs to this engine.
    bool AcceptsSignature(const uint8_t* signature) const;
    // Whether a file with this stored VersionNum and FileSignature opens: 0 when it does, 12035 for an
    // older format, 12036 for a newer one or a signature of another engine.
    uint16_t VersionFault(uint8_t versionNum, const uint8_t* signature) const;
    // Sets the process's cache budget and worker pool from CacheMemoryBudget and WorkerCount.
    void ApplyProcessWide() const;
};

} // namespace crvnt

// Builds the blank-database zips with libzip: a blank database of the current structure is created
// in a private temporary folder, its files are packed (the index file under the member name
// TableName + ".IDX"), and the folder is removed again.

#include "demo/BlankZips.h"

#include "data/CrvntExceptions.h"
#include "data/InstallPaths.h"
#include "engine/io/EngineSettings.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdlib.h> // mkdtemp
#include <system_error>

namespace crvnt {

namespace {

// A private scratch folder beside a file being made (its name + ".tables-XXXXXX"), removed with
// everything in it when the object goes. Beside, not in the system's temporary folder: whatever
// makes an installation's files leaves nothing outside the installation, even when it is killed.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& besideFile) {
        std::string pattern = besideFile + ".tables-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw ECrvntException("Unable to create a folder for the blank databases beside <" + besideFile +
                                  ">: " + std::generic_category().message(errno));
        Path = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string Path;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ECrvntException("Unable to read <" + path + ">");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ECrvntException("Unable to read <" + path + ">");
    return bytes;
}

std::string ZipErrorText(zip_t* archive) {
    zip_error_t* error = zip_get_error(archive);
    const char* text = error != nullptr ? zip_error_strerror(error) : nullptr;
    return text != nullptr ? text : "unknown zip error";
}

std::string ZipOpenErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// An archive opened for reading, closed (without writing) on every way out.
class TZipReader {
public:
    explicit TZipReader(const std::string& path) {
        int code = 0;
        Archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (Archive == nullptr)
            throw ECrvntException("Unable to open zip <" + path + ">: " + ZipOpenErrorText(code));
    }
    ~TZipReader() { zip_discard(Archive); }
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    zip_t* Archive = nullptr;
};

// An archive being written; discarded (nothing written) unless Close succeeds.
class TZipWriter {
public:
    explicit TZipWriter(const std::string& path) : Path(path) {
        int code = 0;
        Archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (Archive == nullptr)
            throw ECrvntException("Unable to create zip <" + path + ">: " + ZipOpenErrorText(code));
    }
    ~TZipWriter() {
        if (Archive != nullptr)
            zip_discard(Archive);
    }
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    void Add(const std::string& memberName, const std::string& bytes) {
        // libzip reads the source when the archive is closed: it gets a copy of its own to free.
        void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (copy == nullptr)
            throw ECrvntException("Out of memory while writing zip <" + Path + ">");
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(Archive, copy, bytes.size(), 1);
        if (source == nullptr) {
            std::free(copy);
            throw ECrvntException("Unable to add " + memberName + " to zip <" + Path +
                                  ">: " + ZipErrorText(Archive));
        }
        if (zip_file_add(Archive, memberName.c_str(), source, ZIP_FL_ENC_GUESS) < 0) {
            zip_source_free(source);
            throw ECrvntException("Unable to add " + memberName + " to zip <" + Path +
                                  ">: " + ZipErrorText(Archive));
        }
    }

    void Close() {
        if (zip_close(Archive) != 0)
            throw ECrvntException("Unable to write zip <" + Path + ">: " + ZipErrorText(Archive));
        Archive = nullptr;
    }

private:
    std::string Path;
    zip_t* Archive = nullptr;
};

} // namespace

const char* BlankZipName(TDatabaseKind kind) {
    return kind == dkJobs ? "BlankJobs.zip" : "BlankLibrary.zip";
}

std::string BlankIndexMemberName(const std::string& tableName) {
    return tableName + ".IDX";
}

void BuildBlankZip(TDatabaseKind kind, const std::string& zipPath) {
    TTempFolder temp(zipPath);
    CreateBlankDatabase(kind, skCurrent, temp.Path);

    const TEngineSettings& settings = TTableEngine::Instance().Settings();
    const std::string tempZip = zipPath + ".tmp";
    {
        TZipWriter zip(tempZip);
        try {
            for (const auto& spec : BlankTableDefinitions(kind, skCurrent)) {
                const std::string base = IncludeTrailingPathDelimiter(temp.Path) + spec.Name;
                zip.Add(spec.Name + settings.TableDataExtension,
                        ReadWholeFile(base + settings.TableDataExtension));
                zip.Add(BlankIndexMemberName(spec.Name), ReadWholeFile(base + settings.TableIndexExtension));
                if (FileExists(base + settings.TableBlobExtension))
                    zip.Add(spec.Name + settings.TableBlobExtension,
                            ReadWholeFile(base + settings.TableBlobExtension));
            }
            zip.Close();
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove(tempZip, ec);
            throw;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tempZip, zipPath, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tempZip, ignored);
        throw ECrvntException("Unable to write zip <" + zipPath + ">: " + ec.message());
    }
}

void InstallBlankZips(const std::string& folder) {
    std::error_code ec;
    if (!ForceDirectories(folder, &ec))
        throw ECrvntException("Unable to create the blank database zip folder <" + folder +
                              ">: " + ec.message());
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    BuildBlankZip(dkJobs, dir + BlankZipName(dkJobs));
    BuildBlankZip(dkLibrary, dir + BlankZipName(dkLibrary));
}

void InstallBlankZips(const TInstallPaths& installation) {
    InstallBlankZips(installation.GetDBZipsFolder());
}

std::vector<std::string> ZipMemberNames(const std::string& zipPath) {
    TZipReader zip(zipPath);
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip.Archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.Archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr)
            throw ECrvntException("Unable to read zip <" + zipPath + ">: " + ZipErrorText(zip.Archive));
        names.emplace_back(name);
    }
    return names;
}

std::string ReadZipMember(const std::string& zipPath, const std::string& memberName) {
    TZipReader zip(zipPath);
    const zip_int64_t index = zip_name_locate(zip.Archive, memberName.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        throw ECrvntException(memberName + " is not present in zip <" + zipPath + ">");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.Archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0)
        throw ECrvntException("Unable to read " + memberName + " from zip <" + zipPath +
                              ">: " + ZipErrorText(zip.Archive));
    zip_file_t* file = zip_fopen_index(zip.Archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        throw ECrvntException("Unable to read " + memberName + " from zip <" + zipPath +
                              ">: " + ZipErrorText(zip.Archive));
    std::string bytes(static_cast<size_t>(st.size), '\0');
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        throw ECrvntException("Unable to read " + memberName + " from zip <" + zipPath + ">");
    return bytes;
}

} // namespace crvnt

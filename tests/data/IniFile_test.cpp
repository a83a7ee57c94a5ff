#include "data/IniFile.h"

#include "data/CrvntExceptions.h"
#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

using test::TTestFolder;

TEST(IniFile, SectionsAndKeysWithoutRegardToCase) {
    TIniFile ini = TIniFile::LoadFromText("[Settings]\n"
                                          "JobsDB=/data/Jobs\n"
                                          "[INSTALLSETTINGS]\n"
                                          "databasedirectory = /srv/db \n");
    EXPECT_EQ(ini.FindString("settings", "JOBSDB"), "/data/Jobs");
    EXPECT_EQ(ini.FindString("InstallSettings", "DatabaseDirectory"), "/srv/db");
    EXPECT_TRUE(ini.SectionExists("SETTINGS"));
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_EQ(ini.FindString("Settings", "DatabaseDirectory"), std::nullopt)
        << "keys belong to their section";
}

TEST(IniFile, PresentEmptyValueIsNotAMissingKey) {
    TIniFile ini = TIniFile::LoadFromText("[Settings]\nNetworkRoot=\nLibDB =   \n[Empty]\n");
    EXPECT_TRUE(ini.ValueExists("Settings", "NetworkRoot"));
    EXPECT_EQ(ini.ReadString("Settings", "NetworkRoot", "default"), "");
    EXPECT_EQ(ini.ReadString("Settings", "LibDB", "default"), "");
    EXPECT_FALSE(ini.ValueExists("Settings", "JobsDB"));
    EXPECT_EQ(ini.ReadString("Settings", "JobsDB", "default"), "default");
    EXPECT_EQ(ini.ReadString("Missing", "JobsDB", "default"), "default");
    EXPECT_TRUE(ini.SectionExists("Empty")) << "a section without keys exists";
}

TEST(IniFile, WindowsLineRules) {
    TIniFile ini = TIniFile::LoadFromText("top=before any section\r\n"
                                          "; a comment line\r\n"
                                          "# another\r\n"
                                          "[ Settings ]\r\n"
                                          "JobsDB=/first\r\n"
                                          "   LibDB=/indented is a key of its own\r"
                                          "not a key line\n"
                                          "[broken section\n"
                                          "jobsdb=/second\n"
                                          "\t NetworkRoot = /with spaces/  \n"
                                          "[settings]\n"
                                          "JobsDB=/third\n"
                                          "Extra=merged\n"
                                          "Path=/a=b\n");
    EXPECT_EQ(ini.ReadString("", "top", ""), "before any section");
    EXPECT_EQ(ini.ReadString("Settings", "JobsDB", ""), "/first") << "the first value of a key wins";
    EXPECT_EQ(ini.ReadString("Settings", "LibDB", ""), "/indented is a key of its own");
    EXPECT_EQ(ini.ReadString("Settings", "NetworkRoot", ""), "/with spaces/");
    EXPECT_EQ(ini.ReadString("Settings", "Extra", ""), "merged") << "a repeated section adds its new keys";
    EXPECT_EQ(ini.ReadString("Settings", "Path", ""), "/a=b");
    EXPECT_FALSE(ini.ValueExists("Settings", "not a key line"));
}

TEST(IniFile, InlineCommentsFollowTheReader) {
    // inih takes text after a blank and ";" as a comment; a ";" inside a word stays.
    TIniFile ini = TIniFile::LoadFromText("[Settings]\nJobsDB=/data/Jobs ; old folder\nLibDB=/data/Lib;2\n");
    EXPECT_EQ(ini.ReadString("Settings", "JobsDB", ""), "/data/Jobs");
    EXPECT_EQ(ini.ReadString("Settings", "LibDB", ""), "/data/Lib;2");
}

TEST(IniFile, EncodingsBecomeUtf8) {
    struct TCase {
        std::string Bytes;
        const char* Description;
    };
    const std::string expected = "/donn\xC3\xA9"
                                 "es/Jobs";
    const TCase cases[] = {
        {"[Settings]\nJobsDB=/donn\xC3\xA9"
         "es/Jobs\n",
         "UTF-8"},
        {"\xEF\xBB\xBF[Settings]\nJobsDB=/donn\xC3\xA9"
         "es/Jobs\n",
         "UTF-8 with byte order mark"},
        {"[Settings]\nJobsDB=/donn\xE9"
         "es/Jobs\n",
         "Windows-1252"},
        {std::string("\xFF\xFE[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0J\0o\0b\0s\0D\0B\0=\0/"
                     "\0d\0o\0n\0n\0\xE9\0e\0s\0/\0J\0o\0b\0s\0",
                     64),
         "UTF-16 little endian"},
        {std::string("\xFE\xFF\0[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0J\0o\0b\0s\0D\0B\0=\0/"
                     "\0d\0o\0n\0n\0\xE9\0e\0s\0/\0J\0o\0b\0s",
                     64),
         "UTF-16 big endian"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TIniFile::LoadFromText(c.Bytes).ReadString("Settings", "JobsDB", "?"), expected)
            << c.Description;
    }
}

TEST(IniFile, AnyBytesParseWithoutFailing) {
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        noise.push_back(static_cast<char>((i * 7919 + 13) % 256));
        if (i % 60 == 0) {
            noise.push_back('\n');
        }
    }
    EXPECT_NO_THROW(TIniFile::LoadFromText(noise));
    EXPECT_NO_THROW(TIniFile::LoadFromText(std::string("[S]\nk=a\0b\n", 10)));
    EXPECT_EQ(TIniFile::LoadFromText(std::string("[S]\nk=a\0b\n", 10)).ReadString("S", "k", ""), "a");
}

TEST(IniFile, FilesAndTheirErrors) {
    TTestFolder folder;
    std::string file = folder.Write("Crvnt.INI", "[Settings]\r\nJobsDB=/data/Jobs\r\n");
    EXPECT_EQ(TIniFile::LoadFromFile(file).ReadString("Settings", "JobsDB", ""), "/data/Jobs");

    try {
        TIniFile::LoadFromFile(folder / "missing.ini");
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_EQ(e.Message(),
                  "The INI file <" + folder / "missing.ini" + "> cannot be read: No such file or directory.");
    }
    EXPECT_THROW(TIniFile::LoadFromFile(folder.Path()), ECrvntException);

    // Key lines of any length are read whole, by inih's rules (an inline comment ends the value);
    // long comment lines and lines without a key are passed over. Only a section line too long for
    // the reader is refused.
    const std::string longPath = "/" + std::string(TIniFile::MaxLineLength + 300, 'x');
    const TIniFile longLines = TIniFile::LoadFromText(
        "; " + std::string(TIniFile::MaxLineLength, 'c') + "\n[Settings]\nJobsDB=" + longPath +
        "\n  LibDB = " + longPath + "  ;old " + longPath + "\n" +
        std::string(TIniFile::MaxLineLength + 5, 'n') + "\nNetworkRoot=/net\n[Other]\nJobsDB=/elsewhere\n");
    EXPECT_EQ(longLines.ReadString("Settings", "JobsDB", ""), longPath);
    EXPECT_EQ(longLines.ReadString("Settings", "LibDB", ""), longPath);
    EXPECT_EQ(longLines.ReadString("Settings", "NetworkRoot", ""), "/net");
    EXPECT_EQ(longLines.ReadString("Other", "JobsDB", ""), "/elsewhere");
    std::string longFile =
        folder.Write("long.ini", "[Settings]\n[" + std::string(TIniFile::MaxLineLength + 10, 's') + "]\n");
    try {
        TIniFile::LoadFromFile(longFile);
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_EQ(e.Message(), "Line 2 of the INI file <" + longFile + "> is a section name longer than " +
                                   std::to_string(TIniFile::MaxLineLength) + " characters.");
    }
    // The longest line inih takes itself is read whole too.
    std::string value = "/" + std::string(TIniFile::MaxLineLength - 8, 'y');
    EXPECT_EQ(TIniFile::LoadFromText("[Settings]\n   JobsDB=" + value).ReadString("Settings", "JobsDB", ""),
              value);
}

} // namespace
} // namespace crvnt

#include "files/Paths.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
protected:
    TempDir m_dir;
    ProgramFolderScope m_programFolder{m_dir.Path()};
};

} // namespace

TEST(Paths, FileNameFromUrl)
{
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://host/ftp/SCDB/TW_ULDB.bin", "TW_ULDB.bin"},
        {"no-slash-at-all", "no-slash-at-all"},
        {"http://host/folder/", ""},
        {"http://host/a\\b.bin", "a\\b.bin"}, // a backslash is not a separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileNameFromUrl(c.url), c.name) << c.url;
}

// The names end the server's addresses too (net/DownloadAddresses).
TEST(Paths, TheDownloadedFilesNames)
{
    EXPECT_EQ(g_strUldbFile, "TW_ULDB.bin");
    EXPECT_EQ(g_strUldbNvFile, "TW_ULDB_NV.bin");
    EXPECT_EQ(g_strFirmwareFile, "KRM51app.bin");
    EXPECT_EQ(g_strArchiveFile, "RO_RES.rar");
    EXPECT_EQ(GetFirmwareFileName(), "KRM51app.bin");
}

TEST_F(PathsTest, StagingPathsCreateTheirFoldersOnTheWay)
{
    const std::string staging = m_dir / "UpdateData/";
    EXPECT_EQ(GetUpdateDataFolder(), staging);
    EXPECT_EQ(GetUpdateLockPath(), m_dir / "UpdateData.lock"); // beside it
    EXPECT_FALSE(fs::exists(staging));                         // naming the folder creates nothing

    EXPECT_EQ(GetUldbPath(true), staging + "TW_ULDB.bin");
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_FALSE(fs::exists(staging + "SCDB"));

    EXPECT_EQ(GetUldbNvPath(false), staging + "SCDB/TW_ULDB_NV.bin");
    EXPECT_TRUE(fs::is_directory(staging + "SCDB"));
    EXPECT_EQ(GetUldbPath(false), staging + "SCDB/TW_ULDB.bin");
    EXPECT_EQ(GetFirmwarePath(), staging + "KRM51app.bin");
    EXPECT_EQ(GetArchivePath(), staging + "RO_RES.rar");
}

TEST_F(PathsTest, EnsureFolderCreatesOneLevelAndAcceptsAFile)
{
    WriteTextFile(m_dir / "plain", "x");
    EXPECT_TRUE(EnsureFolder(m_dir / "plain"));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "plain"));
    EXPECT_TRUE(EnsureFolder(m_dir / "new"));
    EXPECT_TRUE(fs::is_directory(m_dir / "new"));
    EXPECT_FALSE(EnsureFolder(m_dir / "missing/deeper"));
    EXPECT_FALSE(PathExists(std::string(5000, 'a')));
}

TEST_F(PathsTest, AStagingFolderThatIsAFileYieldsPathsThatFailLater)
{
    WriteTextFile(m_dir / "UpdateData", "not a folder");
    EXPECT_EQ(GetUldbPath(false), m_dir / "UpdateData/SCDB/TW_ULDB.bin");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "UpdateData"));
}

#include "files/Paths.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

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

TEST_F(PathsTest, TheStagingFolderAndItsLockAreNamedWithoutBeingMade)
{
    const std::string staging = m_dir / "UpdateData/";
    const StagingPlace place = ChooseStagingFolder();
    EXPECT_EQ(place.folder, staging);
    EXPECT_FALSE(place.reason.empty());
    EXPECT_EQ(GetUpdateLockPath(place.folder), m_dir / "UpdateData.lock"); // beside it
    EXPECT_FALSE(fs::exists(staging));
}

// A program folder that is no place for the files sends them to the user's
// cache folder, named but not made (the run makes it on its walk down): one
// on a read-only file system (which refuses root too, with EROFS, where a
// folder's mode would not), and an installed program's, whoever runs it.
TEST(StagingChoice, AReadOnlyOrInstalledProgramFolderStagesInTheUsersCache)
{
    TempDir dir;
    const ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    const ScopedEnv state("XDG_STATE_HOME", (dir / "state").c_str());
    const std::string expected = dir / "cache/fenrow/UpdateData/";
    {
        fs::create_directories(dir / "usr/lib/fenrow");
        const ProgramFolderScope installed(dir / "usr/lib/fenrow/");
        const StagingPlace place = ChooseStagingFolder();
        EXPECT_EQ(place.folder, expected);
        EXPECT_EQ(place.base, dir / "cache/");
        EXPECT_EQ(place.reason, "the program is installed in " + dir / "usr/lib/fenrow/");
        EXPECT_NE(GetLogFolder(), dir / "usr/lib/fenrow/");
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a read-only file system";
    const std::string readOnly = dir / "read-only/";
    fs::create_directories(readOnly);
    ASSERT_EQ(::mount("fenrow-test", readOnly.c_str(), "tmpfs", MS_RDONLY, "mode=0700"), 0);
    {
        const ProgramFolderScope program(readOnly);
        const StagingPlace place = ChooseStagingFolder();
        EXPECT_EQ(place.folder, expected);
        EXPECT_EQ(place.reason, "the program's folder " + readOnly + " is not writable");
        EXPECT_NE(GetLogFolder(), readOnly);
    }
    ::umount2(readOnly.c_str(), MNT_DETACH);
    EXPECT_FALSE(fs::exists(dir / "cache")) << "the choice made a folder";
}

TEST_F(PathsTest, EnsureFolderCreatesOneLevelAndAcceptsAFile)
{
    WriteTextFile(m_dir / "plain", "x");
    EXPECT_TRUE(EnsureFolder(m_dir / "plain"));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "plain"));
    EXPECT_TRUE(EnsureFolder(m_dir / "new"));
    EXPECT_TRUE(fs::is_directory(m_dir / "new"));
    EXPECT_FALSE(EnsureFolder(m_dir / "missing/deeper"));
    // 5000 characters exceed the system's limit on a name, so the lookup itself fails; that has to
    // come back as false, not as an exception.
    EXPECT_FALSE(PathExists(std::string(5000, 'a')));
}

// A test that moves the program again inside a fixture that already moved it
// (one window run per language) gets the fixture's folder back afterwards.
TEST(ProgramFolderScope, ANestedScopeGivesTheOuterFolderBack)
{
    TempDir outer;
    TempDir inner;
    std::string folder;
    {
        const ProgramFolderScope outerScope(outer.Path());
        {
            const ProgramFolderScope innerScope(inner.Path());
            ASSERT_TRUE(GetProgramFolder(folder));
            EXPECT_EQ(folder, inner.Path());
        }
        ASSERT_TRUE(GetProgramFolder(folder));
        EXPECT_EQ(folder, outer.Path());
    }
    std::string executable;
    ASSERT_TRUE(GetExecutableFolder(executable));
    ASSERT_TRUE(GetProgramFolder(folder));
    EXPECT_EQ(folder, executable);
}

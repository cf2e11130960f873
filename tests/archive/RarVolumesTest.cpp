/*
 * Checks how the name of the next RAR volume is formed and how a set is listed from its first
 * volume. The sets come from the test writer in formats 4 and 5, first whole, then short of a
 * volume, then with stray files beside them.
 */
#include "archive/RarVolumes.h"

#include "support/NetFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(RarVolumes, FollowingNamesKeepTheirStyle)
{
    // The number keeps its width and the name its case: part09 gives part10, PART1 gives PART2. In
    // the old style .rar leads to .r00; after .r99 the result is empty, as for a name that is no
    // volume.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/RO_RES.part1.rar", "/d/RO_RES.part2.rar"},
        {"/d/RO_RES.part09.rar", "/d/RO_RES.part10.rar"},
        {"/d/RO_RES.part001.rar", "/d/RO_RES.part002.rar"},
        {"/d/RO_RES.PART1.RAR", "/d/RO_RES.PART2.RAR"},
        {"/d/RO_RES.rar", "/d/RO_RES.r00"},
        {"/d/RO_RES.r00", "/d/RO_RES.r01"},
        {"/d/RO_RES.r09", "/d/RO_RES.r10"},
        {"/d/RO_RES.r99", ""},
        {"/d/RO_RES.zip", ""},
    };
    for (const auto& [path, next] : cases)
        EXPECT_EQ(NextVolumeName(path), next) << path;
}

// The end block of every volume but the last says that another one follows;
// a set that lost a volume therefore names the missing one.
TEST(RarVolumes, AMissingVolumeIsNamedFromTheEndBlock)
{
    for (const char* format : {"4", "5"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        std::filesystem::create_directory(dir / "src");
        // 6000 bytes against volumes of 4000 make a set of two, which the size check below
        // confirms.
        WriteTextFile(dir / "src/big.bin", std::string(6000, 'v'));
        ASSERT_TRUE(WriteRar({"--format", format, "--volume-size", "4000", dir / "set.rar", dir / "src"}));
        std::vector<std::string> volumes =
            ListVolumes(std::string(format) == "5" ? dir / "set.part1.rar" : dir / "set.rar");
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_TRUE(EndBlockAnnouncesNextVolume(volumes[0]));
        EXPECT_FALSE(EndBlockAnnouncesNextVolume(volumes[1]));

        std::filesystem::remove(volumes[1]);
        // The removed volume still stands in the list, so a caller can tell which file is missing.
        EXPECT_EQ(ListVolumes(volumes[0]), volumes);

        ASSERT_TRUE(WriteRar({"--format", format, dir / "single.rar", dir / "src"}));
        // Named as a second volume would be in either style. The end block of single.rar announces
        // nothing, so neither file may get into the list.
        WriteTextFile(dir / "single.r00", "a stray file");
        WriteTextFile(dir / "single.part2.rar", "a stray file");
        EXPECT_EQ(ListVolumes(dir / "single.rar"), std::vector<std::string>{dir / "single.rar"});
    }
}

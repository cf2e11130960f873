// Copy and check on real volumes: FAT32 as the card has it, and a kernel
// file system where the full-volume error comes from the kernel itself.
#include "FileTaskFixture.h"
#include "support/FlowRun.h"
#include "support/ScratchVolume.h"

#include "engine/FinalTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated. The cast keeps the
// low eight bits of each generated number.
std::string RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

} // namespace

class CardVolumeTest : public FileTaskFixture {
protected:
    // Mounts the volume as the device root; false (the test skips) when it cannot be.
    bool UseVolume(ScratchVolume& volume)
    {
        if (!volume.Unavailable().empty())
            return false;
        RunContextOfFlow(m_flow).MoveDeviceRoot(volume.Root());
        return true;
    }
    void RunTask(CTask& task, int mode)
    {
        SetRunMode(m_flow, mode);
        task.Run();
    }
    void ExpectCopyFailedOnFullCard(const std::string& path, std::initializer_list<int> errors)
    {
        auto failed = MessagesOf(WM_COPY_FAILED);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(std::find(errors.begin(), errors.end(), CardFailureOf(failed[0]).error), errors.end())
            << "errno " << CardFailureOf(failed[0]).error;
        EXPECT_EQ(failed[0].text, path);
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_COPY_FAILED);
        EXPECT_EQ(ParamsOf(WM_COPY_END), (std::vector<LPARAM>{FALSE}));
        EXPECT_EQ(OwnedTask<CFileCopier>(m_flow).m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFinalTask)));
        EXPECT_FALSE(std::filesystem::exists(path)) << "a cut-off copy stays on the card";
    }
};

TEST_F(CardVolumeTest, RebuildCopiesAndChecksATreeOnFat32)
{
    ScratchVolume card(ScratchVolume::Kind::Fat32, 40 * 1024);
    if (!UseVolume(card))
        GTEST_SKIP() << card.Unavailable();
    std::map<std::string, std::string> staged = {
        {"TW_ULDB.bin", RandomBytes(70000, 1)},     {"TW_ULDB_NV.bin", RandomBytes(513, 2)},
        {"UpdateDB.exe", RandomBytes(200000, 3)},   {"RO_RES/a.bin", RandomBytes(1, 4)},
        {"RO_RES/img/b.bin", RandomBytes(4096, 5)}, {"RO_RES/img/big/c.bin", RandomBytes(1 << 20, 6)},
        {"RO_RES/img/big/empty.bin", ""},
    };
    for (const auto& [path, content] : staged)
        Stage(path, content);

    RunTask(OwnedTask<CFileCopier>(m_flow), UPDATE_MODE_REBUILD);
    EXPECT_TRUE(MessagesOf(WM_COPY_FAILED).empty());
    EXPECT_TRUE(OwnedTask<CFileCopier>(m_flow).m_bCopyOK);
    RunTask(OwnedTask<CFileComparisonTask>(m_flow), UPDATE_MODE_REBUILD);
    EXPECT_TRUE(MessagesOf(WM_CHECK_FAILED).empty());
    EXPECT_TRUE(OwnedTask<CFileComparisonTask>(m_flow).m_bCheckOK);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);

    EXPECT_TRUE(FilesUnder(Staged("")).empty());
    EXPECT_TRUE(FoldersUnder(Staged("")).empty());
    for (const auto& [path, content] : staged) {
        std::string onCard = path.starts_with("TW_") ? "SCDB/" + path : path;
        EXPECT_EQ(ReadTextFile(OnDevice(onCard)), content) << onCard;
    }
}

TEST_F(CardVolumeTest, AFullFat32CardFailsTheCopyWithItsErrno)
{
    ScratchVolume card(ScratchVolume::Kind::Fat32, 34 * 1024);
    if (!UseVolume(card))
        GTEST_SKIP() << card.Unavailable();
    Stage("KRM51app.bin", RandomBytes(40 << 20, 7));
    RunTask(OwnedTask<CFileCopier>(m_flow), UPDATE_MODE_FIRMWARE);
    // fusefat answers a write to a full volume with EPERM, not ENOSPC.
    ExpectCopyFailedOnFullCard(OnDevice("KRM51app.bin"), {ENOSPC, EPERM});
}

TEST_F(CardVolumeTest, AFullKernelVolumeFailsTheCopyWithEnospc)
{
    ScratchVolume card(ScratchVolume::Kind::Ext2, 4 * 1024);
    if (!UseVolume(card))
        GTEST_SKIP() << card.Unavailable();
    Stage("KRM51app.bin", RandomBytes(8 << 20, 8));
    RunTask(OwnedTask<CFileCopier>(m_flow), UPDATE_MODE_FIRMWARE);
    ExpectCopyFailedOnFullCard(OnDevice("KRM51app.bin"), {ENOSPC});
}

TEST_F(CardVolumeTest, ARunThatSucceededLeftItsDataOnTheDevice)
{
    ScratchVolume card(ScratchVolume::Kind::Fat32, 40 * 1024, /*kernelCache=*/false);
    if (!UseVolume(card))
        GTEST_SKIP() << card.Unavailable();
    size_t bytes = 0;
    std::map<std::string, std::string> staged;
    for (int i = 0; i < 60; ++i) {
        staged["RO_RES/set" + std::to_string(i % 4) + "/res" + std::to_string(i) + ".bin"] =
            RandomBytes(1000 + 997 * static_cast<size_t>(i), 100 + i);
    }
    staged["UpdateDB.exe"] = RandomBytes(300000, 10);
    staged["TW_ULDB.bin"] = RandomBytes(100000, 11);
    staged["TW_ULDB_NV.bin"] = RandomBytes(100000, 12);
    for (const auto& [path, content] : staged) {
        Stage(path, content);
        bytes += content.size();
    }
    ::sync();
    const DeviceCounters before = ReadDeviceCounters(card.SysfsFolder());

    RunTask(OwnedTask<CFileCopier>(m_flow), UPDATE_MODE_REBUILD);
    ASSERT_EQ(ParamsOf(WM_COPY_END), (std::vector<LPARAM>{TRUE}));
    const DeviceCounters afterCopy = ReadDeviceCounters(card.SysfsFolder());
    // What the loop device has written is in its image: every file's bytes
    // must be there when the copy says it is done (the check reads them back
    // after, and a sync would write what was still in memory).
    const std::string medium = ReadTextFile(card.Image());
    for (const auto& [path, content] : staged) {
        EXPECT_NE(std::search(medium.begin(), medium.end(),
                              std::boyer_moore_horspool_searcher(content.begin(), content.end())),
                  medium.end())
            << path << " was still in memory when the copy reported success";
    }
    RunTask(OwnedTask<CFileComparisonTask>(m_flow), UPDATE_MODE_REBUILD);
    ASSERT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
    const DeviceCounters afterRun = ReadDeviceCounters(card.SysfsFolder());

    EXPECT_GE((afterCopy.sectorsWritten - before.sectorsWritten) * 512, bytes)
        << "the data was still in memory when the copy reported success";
    // One flush for the run, not one per file.
    EXPECT_LE(afterRun.flushes - before.flushes, 4u);
}

// Stale pages of the copy: in the FUSE driver's file cache (kernel_cache)
// and in the block device's cache under it, or in the latter alone.
TEST_F(CardVolumeTest, TheCheckReadsTheCardNotTheCachedPages)
{
    for (bool kernelCache : {true, false}) {
        SCOPED_TRACE(kernelCache ? "file pages kept by the FUSE mount" : "file pages dropped at open");
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        const size_t failedBefore = MessagesOf(WM_CHECK_FAILED).size();
        ScratchVolume card(ScratchVolume::Kind::Fat32, 40 * 1024, kernelCache);
        if (!UseVolume(card))
            GTEST_SKIP() << card.Unavailable();
        std::string firmware = RandomBytes(12000, 9);
        Stage("KRM51app.bin", firmware);
        RunTask(OwnedTask<CFileCopier>(m_flow), UPDATE_MODE_FIRMWARE);
        ASSERT_TRUE(OwnedTask<CFileCopier>(m_flow).m_bCopyOK);
        ASSERT_EQ(ReadTextFile(OnDevice("KRM51app.bin")), firmware); // the pages are cached now

        // The card's copy goes bad in its last byte, in the image behind the
        // loop device; the caches still say otherwise.
        ASSERT_TRUE(OverwriteInImage(card.Image(), firmware, firmware.size() - 1,
                                     std::string(1, static_cast<char>(~firmware.back()))));
        ASSERT_EQ(ReadTextFile(OnDevice("KRM51app.bin")), firmware) << "the cached pages were not kept";

        RunTask(OwnedTask<CFileComparisonTask>(m_flow), UPDATE_MODE_FIRMWARE);
        auto failed = MessagesOf(WM_CHECK_FAILED);
        ASSERT_EQ(failed.size(), failedBefore + 1);
        EXPECT_EQ(failed.back().text, OnDevice("KRM51app.bin"));
        // Copied and flushed by this run, other bytes on the medium: the card lost them.
        EXPECT_EQ(CardFailureOf(failed.back()), (CardFailure{CardFault::LostData, 0}));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_CARD_LOST_DATA);
        EXPECT_TRUE(std::filesystem::exists(Staged("KRM51app.bin")));
    }
}

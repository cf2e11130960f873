// Another card at the detected card's root by the time a rebuild formats:
// the detected card taken out during the downloads and a second one mounted
// at the same place, on the helper's path (root, no desktop disk service: a
// card mounted by hand or through fusefat). Only the card detected may be
// formatted.
#include "faults/FaultRig.h"

#include "e2e/InProcessUpdate.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string BootSectorOf(const std::string& device)
{
    std::ifstream disk(device, std::ios::binary);
    std::string sector(512, '\0');
    disk.read(sector.data(), static_cast<std::streamsize>(sector.size()));
    return disk ? sector : std::string();
}

// The second card's disk as the first card's sysfs overlay shows it too, as
// the real /sys would show both.
void ShowInOverlay(const VirtualCard& card, const VirtualCard& into)
{
    const std::string name = fs::path(card.Device()).filename();
    fs::copy(card.Sysfs() + "/devices/virtual/block/" + name, into.Sysfs() + "/devices/virtual/block/" + name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& link : fs::directory_iterator(card.Sysfs() + "/dev/block"))
        fs::copy(link.path(), into.Sysfs() + "/dev/block/" + link.path().filename().string(),
                 fs::copy_options::copy_symlinks);
}

// The first card taken out, the second put in its place: unmounted from its
// own folder and mounted at the first card's root, as fusefat mounts cards here.
void SwapIn(const VirtualCard& detected, const VirtualCard& other)
{
    detected.Unmount();
    other.Unmount();
    const std::string place = detected.Root().substr(0, detected.Root().size() - 1);
    const auto mounted =
        RunCommand({"fusefat", "-o", "rw+,fsname=" + other.Device() + ",subtype=fusefat", other.Device(), place});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
}

class CardSwapped : public RigTest {};

} // namespace

TEST_F(CardSwapped, DuringTheDownloadsNothingIsFormattedAndTheRunSaysWhy)
{
    // A slow line, so that the swap lands while the archive's bytes come in.
    SampleMirror mirror({}, {"--rate", "1000000"});
    VirtualCard detected;
    VirtualCard other;
    PutMarker(other);
    ShowInOverlay(other, detected);
    const std::string otherBoot = BootSectorOf(other.Device());
    const std::string detectedBoot = BootSectorOf(detected.Device());
    bool swapped = false;
    InProcessUpdate update(mirror.Host(), mirror.CaFile(), detected.Sysfs(), [&](RecordedMessage& record) -> LRESULT {
        // Sent as the archive's transfer begins: the run waits for the swap.
        if (record.message == WM_DOWNLOAD_FILE && record.text == "RO_RES.rar" && !swapped) {
            swapped = true;
            SwapIn(detected, other);
        }
        return 0;
    });
    // The user agreed that the first card's files may go: only the card's
    // identity keeps the second card's.
    update.Request().foreignCardConfirmed = true;

    EXPECT_EQ(update.Run(UPDATE_MODE_REBUILD, detected.Root()), FLOW_RESULT_FORMAT_FAILED) << update.Log();
    ASSERT_TRUE(swapped) << update.Log();
    const auto done = update.Messages(WM_FORMAT_DONE);
    ASSERT_EQ(done.size(), 1u) << update.Log();
    EXPECT_EQ(done[0].lParam, FORMAT_ERROR_NOT_THE_CARD) << update.Log();
    EXPECT_EQ(FormatFailedText(FORMAT_ERROR_NOT_THE_CARD), "SD卡已不是偵測到的那一張，未格式化任何磁碟!");
    EXPECT_TRUE(Contains(update.Log(), "NotTheCard..Error " + detected.Root() + ": device ")) << update.Log();
    EXPECT_TRUE(update.Messages(WM_COPY_BEGIN).empty()) << "the run copied onto the second card";

    // The second card, still at the first one's root, as it was.
    EXPECT_EQ(ReadTree(detected.Root()), kMarkedCard);
    EXPECT_TRUE(BootSectorOf(other.Device()) == otherBoot) << "the second card was formatted";
    EXPECT_TRUE(BootSectorOf(detected.Device()) == detectedBoot) << "the detected card was written";

    // Each card back in its own place for the rig to take away.
    RunCommand({"umount", detected.Root()});
    detected.Mount();
    other.Mount();
}

#include "helper/FormatSteps.h"

#include "helper/CapacityProbe.h"
#include "helper/CardMount.h"
#include "helper/DeviceBlocks.h"
#include "helper/DeviceHolders.h"
#include "platform/ErrorName.h"
#include "platform/Process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct StatusLine {
    int status;
    const char* line;
};

constexpr std::array kStatusLines{
    StatusLine{FORMAT_ERROR_NO_VOLUME, "QueryVolumeInfo..Error"},
    StatusLine{FORMAT_ERROR_NOT_BLOCK_DEVICE, "BlockDevice..Error"},
    StatusLine{FORMAT_ERROR_NOT_REMOVABLE, "Removable..Error"},
    StatusLine{FORMAT_ERROR_SYSTEM_DISK, "SystemDisk..Error"},
    StatusLine{FORMAT_ERROR_UNMOUNT, "Unmount..Error"},
    StatusLine{FORMAT_ERROR_DEVICE_BUSY, "DeviceBusy..Error"},
    StatusLine{FORMAT_ERROR_NO_PROGRAM, "pService->ExecMethod..Error"},
    StatusLine{FORMAT_ERROR_REMOUNT, "Remount..Error"},
    StatusLine{FORMAT_ERROR_DEVICE_IN_USE, "DeviceInUse..Error"},
    StatusLine{FORMAT_ERROR_CARD_LOSES_DATA, "CardCapacity..Error"},
    // These two name what they are about: logged where they happen.
    StatusLine{FORMAT_ERROR_INTERRUPTED, nullptr},
    StatusLine{FORMAT_ERROR_DISK_CHANGED, nullptr},
};

int StatusOf(CardVerdict verdict)
{
    switch (verdict) {
    case CardVerdict::Safe:
        return 0;
    case CardVerdict::NotBlockDevice:
        return FORMAT_ERROR_NOT_BLOCK_DEVICE;
    case CardVerdict::NotRemovable:
        return FORMAT_ERROR_NOT_REMOVABLE;
    case CardVerdict::SystemDisk:
        return FORMAT_ERROR_SYSTEM_DISK;
    case CardVerdict::InUse:
        return FORMAT_ERROR_DEVICE_IN_USE;
    case CardVerdict::DiskChanged:
        return FORMAT_ERROR_DISK_CHANGED;
    }
    return FORMAT_ERROR_NOT_BLOCK_DEVICE;
}

std::string MiB(std::uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

CFormatSteps::CFormatSteps(CDriveSource source, LogFunction log) : m_source(std::move(source)), m_log(std::move(log))
{
}

void CFormatSteps::Log(const std::string& text) const
{
    if (m_log)
        m_log(text.c_str());
}

int CFormatSteps::Fail(int status) const
{
    for (const auto& known : kStatusLines) {
        if (known.status == status && known.line != nullptr)
            Log(known.line);
    }
    return status;
}

CCardSafety CFormatSteps::Safety() const
{
    return CCardSafety(m_source, m_strSwapTable);
}

bool CFormatSteps::ReadSnapshot(std::vector<MountEntry>& snapshot) const
{
    return ReadMountTable(m_source.MountTablePath(), snapshot);
}

int CFormatSteps::Prove(const CardNode& card, const std::vector<MountEntry>& snapshot) const
{
    SayWithoutDiskSequence(card);
    const int status = StatusOf(Safety().Prove(card, snapshot));
    if (status == FORMAT_ERROR_DISK_CHANGED)
        return DiskChanged(card);
    return Fail(status);
}

int CFormatSteps::DiskChanged(const CardNode& card) const
{
    Log("DiskChanged..Error " + card.path);
    return FORMAT_ERROR_DISK_CHANGED;
}

void CFormatSteps::SayWithoutDiskSequence(const CardNode& card) const
{
    if (!card.diskSequence)
        Log("DiskSequence..Unknown " + card.path);
}

int CFormatSteps::IsTheExpectedCard(const CardNode& card, const CardDisk& expected) const
{
    const auto numbers = [](unsigned major, unsigned minor) {
        return std::to_string(major) + ":" + std::to_string(minor);
    };
    std::string why;
    if (card.number != ::makedev(expected.major, expected.minor))
        why = "device " + numbers(::major(card.number), ::minor(card.number)) + ", detected " +
              numbers(expected.major, expected.minor);
    else if (expected.diskSequence && card.diskSequence != expected.diskSequence)
        why = "disk sequence number " + (card.diskSequence ? std::to_string(*card.diskSequence) : "none") +
              ", detected " + std::to_string(*expected.diskSequence);
    if (why.empty())
        return 0;
    Log("NotTheCard..Error " + card.path + ": " + why);
    return FORMAT_ERROR_NOT_THE_CARD;
}

int CFormatSteps::ProveRoot(const std::string& root, MountEntry& mount, CardNode& card, const CardDisk* expected) const
{
    const bool announcePass = expected != nullptr;
    std::vector<MountEntry> snapshot;
    ReadSnapshot(snapshot);
    auto found = root.empty() ? std::nullopt : CDriveSource::FindMountIn(snapshot, root);
    if (!found)
        return Fail(FORMAT_ERROR_NO_VOLUME);
    mount = *found;
    if (announcePass)
        Log("pEnumerator->Next..OK");
    // Only a node the mount can be trusted to stand on; a kernel file
    // system's node must still hold its superblock's number once open.
    const std::string node = CDriveSource::DeviceNodeOf(mount);
    if (node.empty() || Safety().Open(node, card) != CardVerdict::Safe ||
        (!CDriveSource::IsFuseMount(mount) && mount.major != 0 && card.number != ::makedev(mount.major, mount.minor)))
        return Fail(FORMAT_ERROR_NOT_BLOCK_DEVICE);
    // Minutes may have passed since the run detected the card: another disk
    // at its root is not even unmounted.
    if (expected != nullptr)
        if (int status = IsTheExpectedCard(card, *expected))
            return status;
    return Prove(card, snapshot);
}

int CFormatSteps::MakeFileSystem(const CardNode& card) const
{
    const unsigned sectors = SectorsPerCluster(ClusterSizeForDiskMB(DiskSizeMB(card.device)), card.device);
    // The very node the proof was made on, not a name looked up again: a node
    // or link swapped meanwhile cannot send the format elsewhere. mkfs.fat
    // opens it exclusively, which again refuses a device mounted meanwhile.
    std::string output;
    const ProcessResult mkfs = RunProcessWithFile(
        {m_strFormatProgram, "-F", "32", "-s", std::to_string(sectors), PassedFilePath()}, card.node.Get(), &output);
    if (!mkfs.started)
        return Fail(FORMAT_ERROR_NO_PROGRAM);
    if (mkfs.Succeeded())
        return 0;
    // What mkfs.fat said, a line each, with the device's own name: its own
    // status is no exit of ours.
    ReplaceAll(output, PassedFilePath(), card.path);
    if (mkfs.signal != 0)
        output += "\nkilled by " + CSignalHold::NameOf(mkfs.signal);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            Log(fs::path(m_strFormatProgram).filename().string() + ": " + line);
    }
    return FORMAT_PROGRAM_FAILED;
}

bool CFormatSteps::PutBackDeadProbe(const CardNode& card, CardBlocks& blocks, const CProbeJournal& journal) const
{
    const auto record = journal.Load();
    if (!record)
        return true;
    const auto putBack = CapacityProbe::PutBack(blocks, *record);
    if (putBack.error != 0) {
        Log("CapacityProbe..Kept " + journal.Path() + " (" + ErrorName(putBack.error) + ")");
        return false;
    }
    Log("CapacityProbe..Restored " + card.path + " " + std::to_string(putBack.blocks) + " blocks (" + journal.Path() +
        ")");
    journal.Remove();
    return true;
}

int CFormatSteps::ProbeCapacity(const CardNode& card) const
{
    DeviceBlocks blocks(card.node.Path());
    // Not a verdict on the card: mkfs.fat meets the same (a device held
    // meanwhile, a locked card that refuses every write).
    const auto skipped = [&](const std::string& why) {
        Log("CapacityProbe..Skipped " + card.path + " (" + why + ")");
        return 0;
    };
    if (blocks.OpenError() != 0)
        return skipped(ErrorName(blocks.OpenError()));
    if (!CCardSafety::IsTheDisk(card, blocks.Descriptor()))
        return DiskChanged(card);
    if (blocks.ReadOnly())
        return skipped(ErrorName(EROFS));
    const CProbeJournal journal(m_strJournalFolder, card.number);
    if (!PutBackDeadProbe(card, blocks, journal))
        return skipped("journal kept");
    const std::uint64_t size = blocks.Size();
    const auto start = std::chrono::steady_clock::now();
    const ProbeVerdict verdict =
        CapacityProbe::Probe(blocks, size, std::random_device{}() * 0x9E3779B97F4A7C15ull,
                             [&journal](const ProbeRecord& record) { return journal.Save(record); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (verdict.keepError != 0)
        return skipped("journal " + ErrorName(verdict.keepError));
    if (verdict.restored)
        journal.Remove();
    else
        Log("CapacityProbe..Kept " + journal.Path());
    const std::string spent =
        std::to_string(verdict.markers) + " markers over " + MiB(size) + ", " + std::to_string(took.count()) + " ms";
    if (verdict.Holds()) {
        Log("CapacityProbe..OK " + card.path + " (" + spent + ")");
        return 0;
    }
    if (verdict.error == EPERM || verdict.error == EROFS || verdict.error == EACCES)
        return skipped(ErrorName(verdict.error));
    if (verdict.error != 0)
        Log("CapacityProbe..Lost " + card.path + " " + ErrorName(verdict.error) + " (" + spent + ")");
    else
        Log("CapacityProbe..Lost " + card.path + " " + std::to_string(verdict.lost) + " markers, the first at " +
            MiB(verdict.firstLost) + ": the card holds less than it claims (" + spent + ")");
    return Fail(FORMAT_ERROR_CARD_LOSES_DATA);
}

int CFormatSteps::MayMakeFileSystem(const CardNode& card, CSignalHold& hold) const
{
    if (const int signal = hold.Arrived()) {
        Log("Interrupted..Error " + CSignalHold::NameOf(signal));
        return FORMAT_ERROR_INTERRUPTED;
    }
    // mkfs.fat opens the node anew: it must still lead to the proven disk
    // (held open, it cannot lead elsewhere on Linux; checked all the same).
    return CCardSafety::StillTheDisk(card) ? 0 : DiskChanged(card);
}

int CFormatSteps::Format(const std::string& root, const CardDisk& expected)
{
    MountEntry mount;
    CardNode card;
    if (int status = ProveRoot(root, mount, card, &expected))
        return status;

    CCardMount place(mount, card.path, card.number);
    place.ReadDriverOptions();
    if (!place.OpenPlace())
        return Fail(FORMAT_ERROR_UNMOUNT);
    // From the unmount until it is mounted again the card is ours to finish.
    CSignalHold hold;
    switch (place.Unmount()) {
    case CCardMount::Unmounted::Failed:
        return Fail(FORMAT_ERROR_UNMOUNT);
    case CCardMount::Unmounted::StillHeld:
        // Not mounted again: a second driver beside the lingering one would
        // write to the same device.
        return Fail(FORMAT_ERROR_DEVICE_BUSY);
    case CCardMount::Unmounted::Done:
        break;
    }

    int refused = ProbeCapacity(card);
    if (refused == 0)
        refused = MayMakeFileSystem(card, hold);
    // Another disk behind the node is not mounted at the card's place.
    if (refused == FORMAT_ERROR_DISK_CHANGED)
        return refused;
    if (refused != 0) {
        // The probe put back what it overwrote: the card goes back as it was.
        if (!place.Remount(m_strFuseProgram))
            Fail(FORMAT_ERROR_REMOUNT);
        return refused;
    }
    const int status = MakeFileSystem(card);
    // The old file system is most likely still there when mkfs.fat failed:
    // the card goes back either way.
    const bool mounted = place.Remount(m_strFuseProgram);
    if (!mounted)
        Fail(FORMAT_ERROR_REMOUNT);
    if (status == FORMAT_ERROR_NO_PROGRAM)
        return status;
    if (status == 0 && !mounted)
        return FORMAT_ERROR_REMOUNT;
    Log("pEnumerator->Next..Error");
    return status;
}

int CFormatSteps::FormatDevice(const std::string& path, const CardDisk& expected)
{
    Log("pEnumerator->Next..OK");
    std::vector<MountEntry> snapshot;
    // Without the mount table nothing tells whether the system stands on it.
    if (!ReadSnapshot(snapshot))
        return Fail(FORMAT_ERROR_SYSTEM_DISK);
    CardNode card;
    const CCardSafety safety = Safety();
    if (safety.Open(path, card) != CardVerdict::Safe)
        return Fail(FORMAT_ERROR_NOT_BLOCK_DEVICE);
    // The desktop's service unmounted what stood at the card's root: it must
    // be the card the run detected before anything is written to it.
    if (int status = IsTheExpectedCard(card, expected))
        return status;
    if (int status = Prove(card, snapshot))
        return status;
    if (safety.IsMounted(card, snapshot) || safety.IsClaimed(card))
        return Fail(FORMAT_ERROR_DEVICE_IN_USE);
    // Others that merely have it open: a probe that opened the device as the
    // desktop unmounted it soon lets go; a driver still serving it must not
    // write into the new file system.
    if (!WaitUntilNoProcessHolds(CCardSafety::NumbersWithin(card.device.sysfsPath), kDeviceReleaseTimeout))
        return Fail(FORMAT_ERROR_DEVICE_BUSY);
    // The desktop unmounted it: from the probe on the card is ours to finish.
    CSignalHold hold;
    if (int refused = ProbeCapacity(card))
        return refused;
    if (int refused = MayMakeFileSystem(card, hold))
        return refused;

    const int status = MakeFileSystem(card);
    if (status != FORMAT_ERROR_NO_PROGRAM)
        Log("pEnumerator->Next..Error");
    return status;
}

int CFormatSteps::FlushMedium(const std::string& root)
{
    MountEntry mount;
    CardNode card;
    if (int status = ProveRoot(root, mount, card, nullptr))
        return status;
    // BLKFLSBUF writes the device's dirty pages and drops the clean ones; the
    // fsync first also empties the disk's own write cache. Through the node
    // the checks were made on.
    const FileDescriptor device(::open(card.node.Path().c_str(), O_RDONLY | O_CLOEXEC));
    if (device.IsOpen() && !CCardSafety::IsTheDisk(card, device.Get()))
        return DiskChanged(card);
    if (!device.IsOpen() || ::fsync(device.Get()) != 0 || ::ioctl(device.Get(), BLKFLSBUF, 0) != 0) {
        Log("FlushDevice..Error " + card.path);
        return FORMAT_ERROR_FLUSH_FAILED;
    }
    return 0;
}

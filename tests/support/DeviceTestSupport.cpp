/*
 * Ties an update flow to a recording window and a run log, and turns an image file into a mounted
 * FAT32 card by way of mkfs.fat, losetup and fusefat. The card's constructor stops at the first
 * step that fails and leaves the mount point empty, so Ready() has to be asked before the card is
 * used. The loop device's number links the real node to its disk in the fixture's sysfs, which
 * lets a drive source read the real mount table and still find the disk there.
 */
#include "support/DeviceTestSupport.h"

#include "blockdev/DiskSequence.h"
#include "helper/DeviceHolders.h"
#include "platform/Process.h"
#include "support/FlowRun.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// WM_DEVICE_PROBE carries a root or a number of seconds: numbers stay small.
LRESULT ReadProbeRoot(RecordedMessage& record)
{
    // A value such as 30 is a count of seconds and must not be read as an address.
    if (record.message == WM_DEVICE_PROBE && record.lParam > 100000)
        record.text = reinterpret_cast<const char*>(record.lParam);
    return 0;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// The run folder is set before the log is opened, because LogTexts() reads Log.txt from that
// folder.
FlowHarness::FlowHarness() : window(ReadProbeRoot)
{
    flow.m_hWnd = window.Handle();
    KeepRunFilesIn(flow, runFolder.Path());
    OpenRunLog(flow);
}

// Closes the log while the members still exist; the run folder, declared first, is destroyed last.
FlowHarness::~FlowHarness()
{
    flow.m_log.Close();
}

std::vector<std::string> FlowHarness::LogTexts() const
{
    std::vector<std::string> texts;
    std::istringstream log(ReadTextFile(runFolder / "Log.txt"));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Keeps what follows the first tab. Without a tab, find gives npos, and npos + 1 wraps to
        // 0, so the whole line stays.
        texts.push_back(line.substr(line.find('\t') + 1));
    }
    return texts;
}

std::vector<RecordedMessage> FlowHarness::MessagesOf(UINT message) const
{
    std::vector<RecordedMessage> found;
    for (const auto& record : window.Messages()) {
        if (record.message == message)
            found.push_back(record);
    }
    return found;
}

std::string LoopCard::WhyUnavailable()
{
    if (::geteuid() != 0)
        return "real cards need root (losetup, mount)";
    if (::access("/dev/loop-control", F_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    if (::access("/dev/fuse", F_OK) != 0)
        return "no FUSE (/dev/fuse)";
    for (const char* program : {"losetup", "mkfs.fat", "fusefat"}) {
        if (FindProgram(program).empty())
            return std::string(program) + " is not installed";
    }
    return {};
}

LoopCard::LoopCard(std::uint64_t sizeMiB, bool removable, bool readOnly, const std::string& mountOptions)
{
    const std::string image = m_dir / "card.img";
    std::ofstream(image).close();
    // Growing the empty file gives the card its size without writing data: 64 << 20 is 67108864
    // bytes, or 64 MiB.
    fs::resize_file(image, sizeMiB << 20);
    if (!RunProcess({"mkfs.fat", "-F", "32", "-n", "OLDCARD", image}, nullptr).Succeeded())
        return;
    std::vector<std::string> losetup{"losetup", "-f", "--show"};
    if (readOnly)
        losetup.push_back("-r");
    losetup.push_back(image);
    std::string output;
    if (!RunProcess(losetup, &output).Succeeded())
        return;
    // Stored as soon as the device is attached, so that the destructor detaches it even when a
    // later step fails.
    m_device = Trimmed(output);
    struct stat info {};
    if (::stat(m_device.c_str(), &info) != 0)
        return;
    m_diskName = fs::path(m_device).filename().string();
    // sysfs counts in sectors of 512 bytes, 2048 to the MiB: a card of 64 MiB has 131072.
    m_sysfs.AddDisk(m_diskName, ::major(info.st_rdev), ::minor(info.st_rdev), "virtual", removable, sizeMiB * 2048);

    const std::string mountPoint = m_dir / "card";
    fs::create_directory(mountPoint);
    // Has to follow AddDisk, since it looks for the disk's folder by name.
    SetRemovable(removable);
    // fusefat writes only when given "rw+". The fsname option makes the mount table show the loop
    // device as the source, for example "rw+,fsname=/dev/loop3,subtype=fusefat".
    m_options = (readOnly ? "ro" : "rw+") + (",fsname=" + m_device + ",subtype=fusefat");
    if (!mountOptions.empty())
        m_options += "," + mountOptions;
    // Mount() reads this member, so it is set first and cleared again on failure.
    m_mountPoint = mountPoint;
    if (!Mount()) {
        m_mountPoint.clear();
        return;
    }
    if (!readOnly)
        WriteTextFile(OldFile(), "the old card\n");
}

// Takes things down in reverse: the mark while its device is still attached, then the mount, then
// the loop device. MNT_DETACH removes the mount even when a file on it is still open.
LoopCard::~LoopCard()
{
    m_mark.reset();
    if (!m_mountPoint.empty() && IsMounted())
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    // A device still held by the FUSE driver is freed when the driver lets go.
    if (!m_device.empty())
        RunProcess({"losetup", "-d", m_device});
}

// Without MNT_DETACH a card in use makes this fail. The FUSE driver may outlive the unmount for a
// moment, so up to ten seconds are given for it to let go of the device.
bool LoopCard::Unmount() const
{
    struct stat info {};
    constexpr std::chrono::milliseconds kDriverEnd{10000};
    return ::umount2(m_mountPoint.c_str(), 0) == 0 && ::stat(m_device.c_str(), &info) == 0 &&
           WaitUntilNoProcessHolds({info.st_rdev}, kDriverEnd);
}

bool LoopCard::Mount() const
{
    return RunProcess({"fusefat", "-o", m_options, m_device, m_mountPoint}).Succeeded();
}

bool LoopCard::IsMounted() const
{
    return CDriveSource().FindMount(m_mountPoint).has_value();
}

std::string LoopCard::MountedSource() const
{
    auto mount = CDriveSource().FindMount(m_mountPoint);
    return mount ? mount->source + " " + mount->fsType : std::string();
}

std::string LoopCard::BootSector() const
{
    std::ifstream device(m_device, std::ios::binary);
    std::string sector(512, '\0');
    device.read(sector.data(), static_cast<std::streamsize>(sector.size()));
    // A read of fewer than 512 bytes sets the stream's fail state and gives an empty string, never
    // a partial sector.
    return device ? sector : std::string();
}

void LoopCard::SetRemovable(bool removable)
{
    for (const auto& entry : fs::recursive_directory_iterator(m_sysfs.SysfsRoot() + "/devices")) {
        if (entry.path().filename() == m_diskName)
            WriteTextFile((entry.path() / "removable").string(), removable ? "1\n" : "0\n");
    }
    // The old mark goes first: assigning straight over it would create the new one while the old
    // one still existed.
    m_mark.reset();
    if (removable)
        m_mark = std::make_unique<RemovableMark>(m_device);
}

CDriveSource LoopCard::Source() const
{
    return CDriveSource(CDriveSource::kDefaultMountTable, m_sysfs.SysfsRoot());
}

CardDisk DetectedCardOf(const std::string& device)
{
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    const auto block = CDriveSource().BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
    // The sequence number stays empty when the drive source does not know the device; the device
    // number is given all the same.
    return CardDisk{::major(info.st_rdev), ::minor(info.st_rdev),
                    block ? SysfsDiskSequence(block->diskSysfsPath) : std::nullopt};
}

// The format helper once it has begun on a card: signals that would end it
// in the middle of its capacity probe, a kill that it cannot hold back, and
// another disk behind the card's device number, each at the exact moment a
// preloaded adversary (tests/support/probe-adversary.c) picks, on a real loop
// device that the real /sys calls removable.
#include "support/DeviceTestSupport.h"
#include "support/LoopDisk.h"
#include "support/SeamScopes.h"

#include "device/VolumeFormatter.h"
#include "helper/FormatSteps.h"
#include "helper/ProbeJournal.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

std::string Checksum(const std::string& path)
{
    std::string sum;
    RunProcess({"sha256sum", path}, &sum);
    return sum.substr(0, sum.find(' '));
}

// An unmounted FAT32 card on a loop device over an image of its own, marked
// removable in the real /sys, with a second image beside it for a swap.
class ImageCard {
public:
    ImageCard()
    {
        for (const char* name : {"card.img", "other.img"}) {
            const std::string image = m_dir / name;
            WriteSparseFile(image, 64 << 20);
            if (!RunProcess({"mkfs.fat", "-F", "32", "-n", name[0] == 'c' ? "CARD" : "OTHER", image}, nullptr)
                     .Succeeded())
                return;
        }
        m_disk = std::make_unique<LoopDisk>(Image(), true);
    }

    bool Ready() const { return m_disk && m_disk->Ready(); }
    const std::string& Device() const { return m_disk->Device(); }
    std::string Image() const { return m_dir / "card.img"; }
    std::string OtherImage() const { return m_dir / "other.img"; }
    std::string AdversaryLog() const { return m_dir / "adversary.log"; }
    CProbeJournal Journal() const { return CProbeJournal(CProbeJournal::kDefaultFolder, m_disk->Number()); }

private:
    TempDir m_dir;
    std::unique_ptr<LoopDisk> m_disk;
};

struct HelperRun {
    ProcessResult ended;
    std::vector<std::string> lines;
    int Status() const { return FormatStatusOfExit(ended.exitCode); }
};

// fenrow-format --device DEV as the program runs it (root here), with the
// adversary preloaded and told what to do.
HelperRun RunWithAdversary(const ImageCard& card, const std::string& action, int at)
{
    const std::vector<std::pair<std::string, std::string>> settings{
        {"LD_PRELOAD", FENROW_PROBE_ADVERSARY},    {"FENROW_PROBE_DEVICE", card.Device()},
        {"FENROW_PROBE_ACTION", action},           {"FENROW_PROBE_AT", std::to_string(at)},
        {"FENROW_PROBE_IMAGE", card.OtherImage()}, {"FENROW_PROBE_LOG", card.AdversaryLog()}};
    std::list<ScopedEnv> adversarySettings;
    for (const auto& [name, value] : settings)
        adversarySettings.emplace_back(name.c_str(), value.c_str());
    std::string output;
    HelperRun run;
    run.ended = RunProcess({CVolumeFormatter::DefaultHelperProgram(), "--card",
                            CardArgument(DetectedCardOf(card.Device())), "--device", card.Device()},
                           &output);
    adversarySettings.clear();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

class FormatHelperHoldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef FENROW_SANITIZED
        GTEST_SKIP() << "the adversary cannot be preloaded before the sanitizer's runtime";
#endif
        const std::string why = LoopCard::WhyUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!card.Ready())
            GTEST_SKIP() << "no loop device could be made and marked removable";
        before = Checksum(card.Image());
    }

    ImageCard card;
    std::string before;
};

} // namespace

// A Ctrl-C and a closed terminal in the middle of the probe: the helper does
// not die there (which left markers on the card), it puts the probe's blocks
// back, formats nothing and says why; in a session of its own, the caller's
// terminal would not have reached it at all.
TEST_F(FormatHelperHoldTest, SignalsInTheProbeLeaveTheCardAsItWas)
{
    const HelperRun run = RunWithAdversary(card, "signals", 3);
    const std::string adversary = ReadTextFile(card.AdversaryLog());
    ASSERT_NE(adversary.find("SIGINT and SIGHUP sent"), std::string::npos) << adversary << Joined(run.lines);
    EXPECT_NE(adversary.find("session: own"), std::string::npos) << adversary;
    EXPECT_EQ(run.ended.signal, 0) << "the helper died of the signal\n" << Joined(run.lines);
    EXPECT_EQ(run.Status(), FORMAT_ERROR_INTERRUPTED) << Joined(run.lines);
    EXPECT_TRUE(Contains(run.lines, "CapacityProbe..OK " + card.Device())) << Joined(run.lines);
    // Whichever of the two it takes in first.
    EXPECT_TRUE(Contains(run.lines, "Interrupted..Error SIGINT") || Contains(run.lines, "Interrupted..Error SIGHUP"))
        << Joined(run.lines);
    EXPECT_FALSE(Contains(run.lines, "pEnumerator->Next..Error")) << "mkfs.fat ran\n" << Joined(run.lines);
    EXPECT_EQ(Checksum(card.Image()), before) << "the card's bytes changed";
    EXPECT_FALSE(card.Journal().Load()) << "the probe's journal stayed behind";
}

// The one thing no process can hold back: a kill in the middle of the probe
// leaves markers on the card and what they overwrote in the journal; the next
// run puts it back (and says so) before its own probe.
TEST_F(FormatHelperHoldTest, WhatAKilledProbeOverwroteIsPutBackByTheNextRun)
{
    const HelperRun killed = RunWithAdversary(card, "kill", 5);
    ASSERT_EQ(killed.ended.signal, SIGKILL) << Joined(killed.lines);
    ASSERT_NE(Checksum(card.Image()), before) << "no marker reached the card";
    const auto record = card.Journal().Load();
    ASSERT_TRUE(record) << "no journal at " << card.Journal().Path();
    EXPECT_GE(record->offsets.size(), 5u);
    struct stat info {};
    ASSERT_EQ(::stat(card.Journal().Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(CProbeJournal::kDefaultFolder, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The next run, whose mkfs.fat fails: what is on the card then is what
    // the put back and its own probe left.
    std::vector<std::string> lines;
    CFormatSteps steps(CDriveSource(), [&lines](const char* line) { lines.emplace_back(line); });
    steps.m_strFormatProgram = FindSystemProgram("false");
    EXPECT_EQ(steps.FormatDevice(card.Device(), DetectedCardOf(card.Device())), 1) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "CapacityProbe..Restored " + card.Device() + " 5 blocks")) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "CapacityProbe..OK " + card.Device())) << Joined(lines);
    EXPECT_EQ(Checksum(card.Image()), before) << "the card did not get its blocks back\n" << Joined(lines);
    EXPECT_FALSE(card.Journal().Load()) << "the journal was not removed";
}

// Another disk behind the card's major:minor by the time the probe opens it
// (a loop device bound to another image: its disk sequence number is new):
// refused, neither disk written. The helper holds the card's device open from
// its proof on, which alone keeps the kernel from giving its numbers to
// another disk: the adversary closes that open first, as a kernel that did
// not keep them would.
TEST_F(FormatHelperHoldTest, AnotherDiskBehindTheSameDeviceNumberIsRefused)
{
    const std::string otherBefore = Checksum(card.OtherImage());
    const HelperRun run = RunWithAdversary(card, "swap", 0);
    const std::string adversary = ReadTextFile(card.AdversaryLog());
    ASSERT_NE(adversary.find("disk swapped"), std::string::npos) << adversary << Joined(run.lines);
    EXPECT_EQ(run.Status(), FORMAT_ERROR_DISK_CHANGED) << Joined(run.lines);
    EXPECT_TRUE(Contains(run.lines, "DiskChanged..Error " + card.Device())) << Joined(run.lines);
    EXPECT_EQ(Checksum(card.OtherImage()), otherBefore) << "the other disk was written";
    EXPECT_EQ(Checksum(card.Image()), before) << "the card was written";
}

#include "e2e/E2eRig.h"
#include "support/DriveFixture.h"
#include "support/HangDeadline.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"
#include "update/StoppedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// OpenSSL takes its trusted certificates from this variable. Each mirror keeps a CA file in its
// own work folder, so a run must get the trust of the very server it is pointed at.
std::vector<std::string> MirrorTrust(const SampleMirror& mirror)
{
    return {"SSL_CERT_FILE=" + mirror.CaFile()};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(CliEndToEnd, BadArgumentsTouchNothing)
{
    CliRun cli;
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"paint"},
                                                                  {"points", "--drive"},
                                                                  {"points", "--host", "a b"},
                                                                  {"--list", "points"},
                                                                  {"points", "--watch"}}) {
        auto result = cli.Run(args);
        EXPECT_EQ(result.status, 64) << result.output;
        EXPECT_TRUE(Contains(result.output, "fenrow-cli:")) << result.output;
    }
    EXPECT_FALSE(cli.HasLog());
    auto help = cli.Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.output, "points|firmware|rebuild"));
    auto version = cli.Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "fenrow-cli " FENROW_PROJECT_VERSION "\n");
}

TEST(CliEndToEnd, ExitStatusAndTextsFollowTheResult)
{
    std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror;
    SampleMirror empty([](const std::string& root) { fs::remove_all(root + "/ftp"); });
    VirtualCard card;
    CliRun cli;
    auto common = [&](const SampleMirror& server, const std::string& sysfs) {
        return std::vector<std::string>{"--host", server.Host(), "--drive", card.Root(), "--sysfs", sysfs};
    };

    auto listed = cli.Run({"--list", "--sysfs", card.Sysfs()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(Contains(listed.output, card.Root())) << listed.output;
    // A size even where the file system reports none (fusefat): the block device's.
    EXPECT_FALSE(Contains(listed.output, "\t0 B\t")) << listed.output;
    // In the units of the question before a format: 64 MiB are 67.1 MB.
    EXPECT_TRUE(Contains(listed.output, " MB\tvfat") || Contains(listed.output, " MB\tfuse")) << listed.output;

    auto args = common(mirror, card.Sysfs());
    args.push_back("points");
    auto done = cli.Run(args, MirrorTrust(mirror));
    EXPECT_EQ(done.status, 0) << done.output;
    for (const char* line :
         {"SD卡確認中", "檔案下載中", "檔案複製中", "檔案檢查中", "更新結束", "更新完畢，請重新啟動測數速器!"})
        EXPECT_TRUE(Contains(done.output, line)) << line << "\n" << done.output;

    TempDir noOverlay;
    args = common(mirror, noOverlay.Path());
    args.push_back("points");
    auto noCard = cli.Run(args, MirrorTrust(mirror));
    EXPECT_EQ(noCard.status, 2);
    EXPECT_TRUE(Contains(noCard.output, "更新結束"));
    EXPECT_FALSE(Contains(noCard.output, "請")) << noCard.output; // no closing message

    args = common(empty, card.Sysfs());
    args.push_back("firmware");
    auto missing = cli.Run(args, MirrorTrust(empty));
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.output, "下載檔案錯誤，錯誤碼:404")) << missing.output;
    EXPECT_TRUE(Contains(missing.output, "請確認網路連線或請洽客服人員!"));

    args = common(mirror, card.Sysfs());
    args.push_back("rebuild");
    auto unconfirmed = cli.Run(args, MirrorTrust(mirror)); // no terminal and no --yes
    EXPECT_EQ(unconfirmed.status, 64);
    EXPECT_TRUE(fs::exists(card.Root() + "SCDB/TW_ULDB.bin")); // not formatted
}

TEST(CliEndToEnd, ListWatchPrintsACardThatGoesAndComesBackAsItHappens)
{
    std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    VirtualCard card;
    ChildProcess watch({CliPath(), "--list", "--watch", "--sysfs", card.Sysfs()});
    // The listing comes after the watch has started: nothing falls between.
    auto listed = watch.ReadLineWithin(std::chrono::seconds(10));
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->starts_with(card.Root() + "\t")) << *listed;

    card.Unmount();
    // The first line has shown that the watch is running, so this second measures the report alone
    // and not the program's start.
    auto removed = watch.ReadLineWithin(std::chrono::seconds(1));
    ASSERT_TRUE(removed.has_value()) << "no line within a second";
    EXPECT_EQ(*removed, "removed\t" + card.Root());

    card.Mount();
    auto added = watch.ReadLineWithin(std::chrono::seconds(1));
    ASSERT_TRUE(added.has_value()) << "no line within a second";
    EXPECT_TRUE(added->starts_with("added\t" + card.Root() + "\t")) << *added;
    EXPECT_FALSE(watch.ReadLineWithin(std::chrono::milliseconds(200)).has_value()) << "one line per event";
}

TEST(CliEndToEnd, WithoutAReadyCardItSaysWhy)
{
    DriveFixture machine;
    machine.AddDisk("fenrowtestsys", 8, 224, "pci", false);
    machine.AddDisk("fenrowtestusbdisk", 8, 208, "usb", false);
    machine.AddDisk("fenrowtestcard", 8, 240, "usb", true);
    const std::string fixed = machine.AddMount("fixed", "/dev/fenrowtestsys", "ext4", 8, 224);
    const std::string usbDisk = machine.AddMount("usb disk", "/dev/fenrowtestusbdisk", "exfat", 8, 208);
    CliRun cli;
    const std::vector<std::string> fake{"--mount-table", machine.MountTable(), "--sysfs", machine.SysfsRoot()};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), fake.begin(), fake.end());
        return cli.Run(args);
    };

    auto none = run({"--list"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output,
              "fenrow-cli: no removable volume is mounted (connect the card and check that it is mounted)\n");

    // A card whose folder is gone does not answer: a reader without its card.
    const std::string card = machine.AddMount("card", "/dev/fenrowtestcard", "vfat", 8, 240);
    fs::remove(card);
    const std::string folder = machine.Dir() / "folder/";
    fs::create_directories(folder);
    struct Case {
        std::string drive;
        std::string why;
    } cases[] = {
        {machine.Dir() / "nowhere/", "no such mount point: " + machine.Dir() / "nowhere/"},
        {folder, "not a mount point: " + folder + " (a folder, but no volume is mounted there"},
        {fixed, "not removable: " + fixed},
        {usbDisk, "not removable: " + usbDisk},
        {card, "not ready: " + card},
    };
    for (const auto& c : cases) {
        auto result = run({"points", "--drive", c.drive});
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, "更新結束")) << result.output;
        EXPECT_TRUE(Contains(result.output, "fenrow-cli: no card was updated: " + c.why)) << result.output;
    }
    auto listed = run({"--list"});
    EXPECT_TRUE(Contains(listed.output, card)) << listed.output;
    EXPECT_FALSE(Contains(listed.output, "no removable volume")) << listed.output;

    // Without --drive the card taken is named before the run.
    auto taken = run({"points"});
    EXPECT_EQ(taken.status, 2) << taken.output;
    const size_t named = taken.output.find("fenrow-cli: no --drive given: using the removable volume " + card + "\t");
    EXPECT_NE(named, std::string::npos) << taken.output;
    EXPECT_LT(named, taken.output.find("SD卡確認中")) << taken.output;
}

TEST(CliEndToEnd, ASecondRunFromTheSameFolderIsRefusedAndTouchesNothing)
{
    // The first run stalls on its first download, inside its run.
    HttpTestServer server;
    // Both files stall, so whichever is asked for first holds the run there.
    for (const char* file : {"ftp/SCDB/TW_ULDB.bin", "ftp/SCDB/TW_ULDB_NV.bin"}) {
        server.AddFile(file, "points");
        server.AddFile(std::string(file) + ".fault", "stall-head");
    }
    DriveFixture machine;
    machine.AddDisk("fenrowtestcard", 8, 240, "usb", true);
    const std::string card = machine.AddMount("card", "/dev/fenrowtestcard", "vfat", 8, 240);
    CliRun cli;
    const std::vector<std::string> args{
        "points",  "--host",           server.Host(), "--drive", card, "--mount-table", machine.MountTable(),
        "--sysfs", machine.SysfsRoot()};
    // cli.Run would wait for the program to end, so the first run is started as a child instead,
    // from the same folder that cli.Run uses below.
    std::vector<std::string> firstCommand{cli.App() + "fenrow-cli"};
    firstCommand.insert(firstCommand.end(), args.begin(), args.end());
    ChildProcess first(firstCommand);
    // Looks every 50 ms for at most 30 seconds. A request at the server proves that the first run
    // is well inside its work before the second one starts.
    for (int waited = 0; server.Requests().empty() && waited < 30000; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(server.Requests().empty()) << "the first run never asked for its files";
    const std::string firstLog = cli.Log();
    ASSERT_TRUE(Contains(firstLog, "Detecting the disk!")) << firstLog;
    const auto staged = ReadTree(cli.Staging());

    // The second command has another mode and names neither the server nor the fixture's tables.
    // It still gets 75 and not the 2 of a missing card, so the refusal comes before the card is
    // looked for.
    for (const auto& command : {args, std::vector<std::string>{"firmware", "--drive", card}}) {
        auto second = cli.Run(command);
        EXPECT_EQ(second.status, 75) << second.output;
        EXPECT_TRUE(Contains(second.output, "fenrow-cli: another update is running from this program folder"))
            << second.output;
        EXPECT_FALSE(Contains(second.output, "SD卡確認中")) << "nothing ran";
    }
    // The first run is still alive and may add lines, so only the part read earlier is compared.
    EXPECT_EQ(cli.Log().substr(0, firstLog.size()), firstLog) << "the running update's log was not recreated";
    EXPECT_EQ(ReadTree(cli.Staging()), staged);
    // The one request is the first run's stalled download; the refused runs sent none.
    EXPECT_EQ(server.Requests().size(), 1u);
}

namespace {

// The output without its progress lines, whose rates depend on the moment.
std::string WithoutProgressLines(const std::string& output)
{
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("  "))
            kept += line + "\n";
    return kept;
}

} // namespace

// Only the messages follow the user's language: the log keeps the program's
// own texts, and the Chinese locale shows what the C locale shows.
TEST(CliEndToEnd, APointsUpdateSpeaksTheUsersLanguageAndLogsTheSameInEach)
{
    std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror;
    VirtualCard card;
    struct Run {
        std::string output;
        std::string log;
    };
    auto update = [&](const char* lang) {
        CliRun cli; // each run downloads afresh, so that the logs can be compared
        std::vector<std::string> environment = MirrorTrust(mirror);
        environment.insert(environment.end(), {std::string("LANG=") + lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
        auto result =
            cli.Run({"points", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()}, environment);
        EXPECT_EQ(result.status, 0) << lang << "\n" << result.output;
        return Run{result.output, LogWithoutStamps(cli.Log())};
    };
    const Run english = update("en_US.UTF-8");
    const Run chinese = update("zh_TW.UTF-8");
    const Run plain = update("C");

    for (const char* line : {"Looking for the SD card\n", "Downloading files\n", "Copying files\n", "Checking files\n",
                             "Update finished\n", "Update complete. Please restart the speed-camera detector!\n"})
        EXPECT_TRUE(Contains(english.output, line)) << line << "\n" << english.output;
    const bool ascii = std::all_of(english.output.begin(), english.output.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_TRUE(ascii) << "a text left untranslated:\n" << english.output;

    EXPECT_EQ(WithoutProgressLines(chinese.output),
              "SD卡確認中\n檔案下載中\n檔案複製中\n資料寫入SD卡中，請勿拔出SD卡...\n"
              "檔案檢查中\n更新結束\n更新完畢，請重新啟動測數速器!\n");
    EXPECT_EQ(WithoutProgressLines(plain.output), WithoutProgressLines(chinese.output));

    EXPECT_NE(english.log.find("Detecting the disk!"), std::string::npos) << english.log;
    EXPECT_EQ(english.log, chinese.log);
    EXPECT_EQ(plain.log, chinese.log);
}

// Ctrl-C stops a run as closing the window does: the archive cut in its
// download keeps its record, so the next run asks only for the rest (206),
// and the log's last line says the run was stopped.
TEST(CliEndToEnd, CtrlCStopsTheRunAndTheNextRunResumesTheCutDownload)
{
    std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // A slow line: the archive (about 420 KB) takes seconds to come.
    SampleMirror mirror({}, {"--rate", "100000"});
    VirtualCard card;
    CliRun cli;
    const std::vector<std::string> check{"check",     "--host",  mirror.Host(), "--drive",
                                         card.Root(), "--sysfs", card.Sysfs()};
    std::vector<std::string> command{"/usr/bin/env", "SSL_CERT_FILE=" + mirror.CaFile(), "/bin/sh",
                                     "-c",           "exec \"$0\" \"$@\" 2>&1",          cli.App() + "fenrow-cli"};
    command.insert(command.end(), check.begin(), check.end());
    ChildProcess first(command);
    // The plain progress lines come one per tenth: the second one of the
    // archive is well inside its transfer.
    std::string output;
    int archiveLines = 0;
    while (archiveLines < 2) {
        const auto line = first.ReadLineWithin(std::chrono::seconds(60));
        ASSERT_TRUE(line.has_value()) << "the archive's download never got going:\n" << output;
        output += *line + "\n";
        if (line->starts_with("  RO_RES.rar "))
            ++archiveLines;
    }
    const auto stopAsked = std::chrono::steady_clock::now();
    first.Signal(SIGINT);
    const auto status = first.WaitForExit(std::chrono::seconds(60));
    ExpectNoHang("stop after Ctrl-C", std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(2));
    ASSERT_TRUE(status.has_value()) << "still running a minute after Ctrl-C";
    for (auto line = first.ReadLineWithin(std::chrono::seconds(5)); line;
         line = first.ReadLineWithin(std::chrono::seconds(5)))
        output += *line + "\n";
    EXPECT_EQ(*status, 130) << output;
    EXPECT_TRUE(Contains(output, "fenrow-cli: stopped by SIGINT before the update's end")) << output;
    const std::string log = cli.Log();
    // Cut in the download: the card was not written to, and the log says so.
    EXPECT_TRUE(log.ends_with(std::string(StoppedRunLogLine(CardAfterStop::Unchanged)) + "\r\n")) << log;
    const auto fullSize = fs::file_size(mirror.Root() + "/ftp/Ro_RES/RO_RES.rar");
    ASSERT_TRUE(fs::exists(cli.Staging() + "RO_RES.rar.download")) << "the cut download's record is gone";
    const auto kept = fs::file_size(cli.Staging() + "RO_RES.rar");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, fullSize);

    const auto second = cli.Run(check, MirrorTrust(mirror));
    EXPECT_EQ(second.status, 10) << second.output; // an empty card: every file missing
    const auto answers = mirror.Answers();
    const auto archive = std::find_if(answers.rbegin(), answers.rend(),
                                      [](const SampleMirror::Answer& answer) { return answer.path.ends_with(".rar"); });
    ASSERT_NE(archive, answers.rend());
    EXPECT_EQ(archive->status, 206);
    EXPECT_EQ(static_cast<unsigned long long>(archive->bytes), fullSize - kept);
}

// The usual rule, in a copy of the program with its catalogues beside it: a
// language without a catalogue reads English, mainland China Simplified
// Chinese, Taiwan and the C locale the program's own texts.
TEST(CliEndToEnd, EachLocaleReadsItsLanguageOrEnglish)
{
    CliRun cli;
    const struct {
        const char* lang;
        const char* stage;
    } cases[] = {
        {"de_DE.UTF-8", "Looking for the SD card\nUpdate finished\n"},
        {"fr_FR.UTF-8", "Looking for the SD card\nUpdate finished\n"},
        {"zh_CN.UTF-8", "SD卡确认中\n更新结束\n"},
        {"zh_SG.UTF-8", "SD卡确认中\n更新结束\n"},
        {"zh_TW.UTF-8", "SD卡確認中\n更新結束\n"},
        {"C", "SD卡確認中\n更新結束\n"},
    };
    TempDir nowhere;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const auto result = cli.Run({"points", "--drive", nowhere / "card/"},
                                    {std::string("LANG=") + c.lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_TRUE(result.output.starts_with(c.stage)) << result.output;
    }
}

// A mirror that offers HTTPS for every file: no request goes over plain
// HTTP, the log says for each file that it came over HTTPS, and the closing
// text has no word of plain HTTP.
TEST(CliEndToEnd, EveryFileComesOverHttpsWhereTheServerOffersIt)
{
    const std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const SampleMirror mirror;
    VirtualCard card;
    CliRun cli;
    const auto run =
        cli.Run({"rebuild", "--yes", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()},
                MirrorTrust(mirror));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const SampleMirror::Answer& answer : mirror.Answers())
        EXPECT_EQ(answer.scheme, "https") << answer.path;
    EXPECT_EQ(mirror.Answers().size(), 3u);
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB_NV.bin", "RO_RES.rar"})
        EXPECT_TRUE(Contains(cli.Log(), std::string(name) + " downloaded over HTTPS")) << name << "\n" << cli.Log();
    EXPECT_FALSE(Contains(run.output, "HTTP下載")) << run.output;
}

// A copy of the program runs the helper beside it, as root (pkexec for a
// user), only when nobody but root could have changed it: the helper's file
// and every folder above it root's and writable by no other account. Else
// the rebuild refuses before anything is unmounted, and says why.
TEST(CliEndToEnd, ACopyRunsNoHelperThatAnotherAccountCouldHaveChanged)
{
    std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror;
    VirtualCard card;
    fs::create_directory(card.Root() + "SCDB");
    WriteTextFile(card.Root() + "SCDB/TW_ULDB.bin", "the card as it was");
    struct Case {
        const char* what;
        std::function<void(const std::string& app)> spoil;
        std::string why; // after the helper's path
    } cases[] = {
        {"the helper is another user's",
         [](const std::string& app) { ::chown((app + "fenrow-format").c_str(), 4242, 4242); }, "belongs to uid 4242"},
        {"others may write the helper",
         [](const std::string& app) {
             fs::permissions(app + "fenrow-format", fs::perms::others_write, fs::perm_options::add);
         },
         "is writable by others (mode 0702)"},
        {"others may write the folder that holds it",
         [](const std::string& app) {
             fs::permissions(app, fs::perms::group_write | fs::perms::group_read | fs::perms::group_exec,
                             fs::perm_options::add);
         },
         "is writable by others (mode 0770)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun cli;
        c.spoil(cli.App());
        TempDir home; // a folder the program does not take for its own stages elsewhere
        std::vector<std::string> environment = MirrorTrust(mirror);
        environment.push_back("XDG_CACHE_HOME=" + home / "cache");
        environment.push_back("XDG_STATE_HOME=" + home / "state");
        auto refused =
            cli.Run({"--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs(), "--yes", "rebuild"},
                    environment);
        EXPECT_EQ(refused.status, 4) << refused.output;
        const std::string log = ReadTextFile(cli.HasLog() ? cli.App() + "Log.txt" : home / "state/fenrow/Log.txt");
        EXPECT_TRUE(Contains(log, "FormatHelper..Unsafe " + cli.App() + "fenrow-format: ")) << log;
        EXPECT_TRUE(Contains(log, c.why)) << log;
        EXPECT_EQ(ReadTextFile(card.Root() + "SCDB/TW_ULDB.bin"), "the card as it was");
    }
}

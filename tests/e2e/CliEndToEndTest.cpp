#include "e2e/E2eRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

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
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"paint"}, {"points", "--drive"}, {"points", "--host", "a b"}, {"--list", "points"},
             {"points", "--watch"}}) {
        auto result = cli.Run(args);
        EXPECT_EQ(result.status, 64) << result.output;
        EXPECT_TRUE(Contains(result.output, "fenrow-cli:")) << result.output;
    }
    EXPECT_FALSE(cli.HasLog());
    auto help = cli.Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.output, "points|firmware|rebuild"));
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

    auto args = common(mirror, card.Sysfs());
    args.push_back("points");
    auto done = cli.Run(args, MirrorTrust(mirror));
    EXPECT_EQ(done.status, 0) << done.output;
    for (const char* line : {"SD卡確認中", "檔案下載中", "檔案複製中", "檔案檢查中", "更新結束", "更新完畢，請重新啟動測數速器!"})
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
    auto removed = watch.ReadLineWithin(std::chrono::seconds(1));
    ASSERT_TRUE(removed.has_value()) << "no line within a second";
    EXPECT_EQ(*removed, "removed\t" + card.Root());

    card.Mount();
    auto added = watch.ReadLineWithin(std::chrono::seconds(1));
    ASSERT_TRUE(added.has_value()) << "no line within a second";
    EXPECT_TRUE(added->starts_with("added\t" + card.Root() + "\t")) << *added;
    EXPECT_FALSE(watch.ReadLineWithin(std::chrono::milliseconds(200)).has_value()) << "one line per event";
}

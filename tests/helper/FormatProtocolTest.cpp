// What fenrow-format and the program that runs it agree on: the helper's
// exit statuses, as its manual lists them for users and as the program reads
// them back.
#include "support/DeviceTestSupport.h"

#include "device/VolumeFormatter.h"
#include "helper/FormatProtocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The rows of the manual's EXIT STATUS section, ".B CODE NAME" each, by code;
// an entry of the section that is no such row comes back as code -1.
std::multimap<int, std::string> ManualExitStatuses()
{
    std::ifstream page(FENROW_FORMAT_MANUAL);
    std::multimap<int, std::string> rows;
    const std::regex row(R"(\.B ([0-9]+) ([A-Z_]+))");
    bool inSection = false, tagNext = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH"))
            inSection = line == ".SH \"EXIT STATUS\"";
        if (!inSection)
            continue;
        std::smatch match;
        if (tagNext && std::regex_match(line, match, row))
            rows.emplace(std::stoi(match[1]), match[2].str());
        else if (tagNext)
            rows.emplace(-1, line);
        tagNext = line == ".TP";
    }
    return rows;
}

std::multimap<int, std::string> ProtocolExitStatuses()
{
    std::multimap<int, std::string> exits;
    for (const FormatExit& exit : kFormatExits)
        exits.emplace(exit.code, exit.name);
    return exits;
}

} // namespace

TEST(FormatProtocol, TheManualListsEveryExitStatusUnderItsName)
{
    const auto manual = ManualExitStatuses();
    ASSERT_FALSE(manual.empty()) << "no exit statuses in " << FENROW_FORMAT_MANUAL;
    EXPECT_EQ(manual, ProtocolExitStatuses());
}

TEST(FormatProtocol, EachExitHasOneMeaningThatMkfsCannotGive)
{
    std::set<int> codes;
    std::set<std::string> names;
    for (const FormatExit& exit : kFormatExits) {
        EXPECT_TRUE(codes.insert(exit.code).second) << exit.code << " twice";
        EXPECT_TRUE(names.insert(exit.name).second) << exit.name << " twice";
        // mkfs.fat exits 1 for whatever it refuses; a shell reports one that
        // a signal ended as 128 + the signal.
        EXPECT_TRUE(exit.code == 0 || exit.code > 128 + 64) << exit.name;
        EXPECT_EQ(FormatStatusOfExit(exit.code), exit.formatStatus) << exit.name;
        if (exit.code == FORMAT_EXIT_USAGE)
            continue;
        // The helper's steps end with the status; main exits with its code.
        const FormatExit* back = FormatExitOfStatus(exit.formatStatus);
        ASSERT_NE(back, nullptr) << exit.name;
        EXPECT_EQ(back->code, exit.code) << exit.name;
    }
    // No exit for what the program alone decides.
    for (int status :
         {FORMAT_ERROR_NOT_AUTHORIZED, FORMAT_ERROR_NO_HELPER, FORMAT_STATUS_NOT_CONFIRMED, FORMAT_ERROR_UNSAFE_HELPER})
        EXPECT_EQ(FormatExitOfStatus(status), nullptr) << status;
}

// The program runs a stand-in at the helper's place that ends with a given
// status: what it makes of it, and what it logs besides.
TEST(FormatProtocol, TheProgramTakesTheHelpersExitsAndNoOtherForWhatTheyMean)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the helper's stand-in without elevation, as root";
    TempDir dir;
    const std::string standIn = dir / "fenrow-format";
    struct Case {
        int exit;
        int status;
        bool helperError; // "FormatHelper..Error" logged
    } cases[] = {
        {FORMAT_EXIT_DONE, 0, false},
        {FORMAT_EXIT_MKFS_FAILED, FORMAT_PROGRAM_FAILED, false},
        {FORMAT_EXIT_CARD_LOSES_DATA, FORMAT_ERROR_CARD_LOSES_DATA, false},
        {FORMAT_EXIT_NO_VOLUME, FORMAT_ERROR_NO_VOLUME, false},
        {FORMAT_EXIT_FLUSH_FAILED, FORMAT_ERROR_FLUSH_FAILED, false},
        // Not the helper this program runs: it would not take its arguments,
        // or it gives what mkfs.fat or a killed program would.
        {FORMAT_EXIT_USAGE, FORMAT_ERROR_NO_HELPER, true},
        {1, FORMAT_ERROR_NO_HELPER, true},
        {137, FORMAT_ERROR_NO_HELPER, true},
        {247, FORMAT_ERROR_NO_HELPER, true},
    };
    for (const auto& c : cases) {
        WriteTextFile(standIn, "#!/bin/sh\necho 'a line of its own'\nexit " + std::to_string(c.exit) + "\n");
        fs::permissions(standIn, fs::perms::owner_all);
        CVolumeFormatter formatter;
        formatter.m_strHelperProgram = standIn;
        formatter.m_detectedCard = CardIdentity{::makedev(7, 99), 12};
        std::vector<std::string> log;
        formatter.m_log = [&log](const char* line) { log.emplace_back(line); };
        EXPECT_EQ(formatter.FormatVolume(dir / "card/").status, c.status) << c.exit;
        EXPECT_EQ(formatter.m_hr, c.status) << c.exit;
        std::vector<std::string> expected{"a line of its own"};
        if (c.helperError)
            expected.push_back("FormatHelper..Error");
        EXPECT_EQ(log, expected) << c.exit;
        EXPECT_EQ(formatter.FlushMedium(dir / "card/"), c.status) << c.exit;
    }
}

TEST(FormatProtocol, TheCardArgumentReadsBackAsWritten)
{
    for (const CardDisk& card : {CardDisk{7, 3, 42}, CardDisk{259, 1048575, std::nullopt},
                                 CardDisk{8, 0, std::uint64_t{18446744073709551615u}}}) {
        const auto back = ParseCardArgument(CardArgument(card));
        ASSERT_TRUE(back) << CardArgument(card);
        EXPECT_EQ(back->major, card.major);
        EXPECT_EQ(back->minor, card.minor);
        EXPECT_EQ(back->diskSequence, card.diskSequence);
    }
    for (const char* text : {"", "7", "7:3", "7:3:", ":3:1", "7::1", "7:3:1:2", "7:3:-1", "-7:3:1", "7:3:0x10",
                             "7:3:None", " 7:3:1", "7:3:18446744073709551616"})
        EXPECT_FALSE(ParseCardArgument(text)) << text;
}

/*
 * Checks the log's file through what ends up on disk. A line is a fixed-length time stamp, the
 * text and CR LF, and the tests use these lengths to compute sizes and offsets instead of parsing.
 * Those that write a file point the program folder at a temporary one, open the log there, write,
 * and close it before reading the content back. The stamp is tested on its own, with fixed times.
 */
#include "engine/WriteLog.h"
#include "platform/ProgramFolder.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Builds a UTC time from calendar numbers. The tm fields count years from 1900 and months from 0,
// so March 2024 becomes 124 and 2.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone and make the
    // expected stamps depend on it.
    return timegm(&fields);
}

} // namespace

TEST(WriteLog, StampIsUtcPlusEightWithTheDateCarried)
{
    struct Case {
        std::time_t utc;
        const char* stamp;
    } cases[] = {
        {Utc(2024, 3, 1, 1, 15, 2), "[2024/03/01  09:15:02]\t"},
        {Utc(2024, 2, 29, 20, 30, 0), "[2024/03/01  04:30:00]\t"},  // leap day carries into March
        {Utc(2023, 2, 28, 16, 0, 0), "[2023/03/01  00:00:00]\t"},   // no leap day
        {Utc(2024, 4, 30, 16, 0, 0), "[2024/05/01  00:00:00]\t"},   // month end at 16:00 UTC
        {Utc(2024, 4, 30, 15, 59, 59), "[2024/04/30  23:59:59]\t"}, // one second earlier
        {Utc(2024, 12, 31, 16, 0, 0), "[2025/01/01  00:00:00]\t"},  // year carry
    };
    for (const auto& c : cases) {
        std::string stamp = CWriteLog::FormatStamp(c.utc);
        EXPECT_EQ(stamp, c.stamp);
        // 23 bytes: the brackets, a 10-character date, two spaces, an 8-character time and the
        // tab. Other tests cut lines at this length.
        EXPECT_EQ(stamp.size(), CWriteLog::kStampLength);
    }
}

TEST(WriteLog, EachRunRecreatesTheLogBesideTheProgram)
{
    TempDir dir;
    ProgramFolderScope scope(dir.Path());
    WriteTextFile(dir / "Log.txt", "an old run\r\n");
    CWriteLog log;
    log.Open(GetLogFolder());
    EXPECT_EQ(log.Path(), dir / "Log.txt");
    log.Write("Detecting the disk!");
    log.Write("");
    log.Close();
    log.Write("after the close"); // dropped

    std::string content = ReadTextFile(dir / "Log.txt");
    // Two lines, 69 bytes: stamp, 19 bytes of text and CR LF, then stamp and CR LF for the empty
    // text.
    ASSERT_EQ(content.size(), 23u + 19u + 2u + 23u + 2u);
    EXPECT_EQ(content.find("an old run"), std::string::npos);
    EXPECT_EQ(content.substr(0, 1), "[");
    // Offset 22 is the tab that ends the first stamp, so this spans the tab, the text and its line
    // end.
    EXPECT_EQ(content.substr(22, 22), "\tDetecting the disk!\r\n");
    EXPECT_EQ(content.substr(content.size() - 3), "\t\r\n"); // an empty text: stamp and CR LF
}

// Whoever planted a link at the log's name before the run (or between the
// removal of the old log and the new one's creation) gets no file written.
TEST(WriteLog, ALinkAtTheLogsNameLeadsNowhere)
{
    TempDir dir;
    TempDir elsewhere;
    ProgramFolderScope scope(dir.Path());
    WriteTextFile(elsewhere / "settings", "someone's settings\n");
    std::filesystem::create_symlink(elsewhere / "settings", dir / "Log.txt");
    CWriteLog log;
    log.Open(GetLogFolder());
    log.Write("Detecting the disk!");
    log.Close();
    EXPECT_EQ(ReadTextFile(elsewhere / "settings"), "someone's settings\n");
    // The link itself is replaced by a regular file, which takes the line, while the file it
    // pointed to keeps its content.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "Log.txt"));
    EXPECT_NE(ReadTextFile(dir / "Log.txt").find("Detecting the disk!"), std::string::npos);
}

TEST(WriteLog, LongLinesAreCutAtACharacterBoundary)
{
    TempDir dir;
    ProgramFolderScope scope(dir.Path());
    CWriteLog log;
    log.Open(GetLogFolder());
    std::string ascii(2000, 'a');
    std::string chinese;
    // The character takes 3 bytes in UTF-8, so 400 of them make 1200 bytes, more than a line
    // holds.
    for (int i = 0; i < 400; ++i)
        chinese += "檔";
    log.Write(ascii.c_str());
    log.Write(chinese.c_str());
    log.Close();

    std::string content = ReadTextFile(dir / "Log.txt");
    auto firstEnd = content.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // 23 bytes of stamp, 974 of text and 2 of line end make 999.
    EXPECT_EQ(firstEnd + 2, CWriteLog::kLineSize - 1); // 974 bytes of text
    std::string second = content.substr(firstEnd + 2);
    std::string text = second.substr(CWriteLog::kStampLength, second.size() - CWriteLog::kStampLength - 2);
    // 974 / 3 leaves 2 bytes over, and these are dropped rather than written as half a character.
    EXPECT_EQ(text.size(), 972u); // 324 whole characters, not 974 bytes
    EXPECT_EQ(text, chinese.substr(0, 972));
}

TEST(WriteLog, LinesFromManyThreadsNeverInterleave)
{
    TempDir dir;
    ProgramFolderScope scope(dir.Path());
    CWriteLog log;
    log.Open(GetLogFolder());
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads start.
        writers.emplace_back([&log, t] {
            std::string text(100, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i)
                log.Write(text.c_str());
        });
    }
    for (auto& writer : writers)
        writer.join();
    log.Close();
    std::string content = ReadTextFile(dir / "Log.txt");
    const size_t lineLength = CWriteLog::kStampLength + 100 + 2;
    // 4 writers with 200 lines each, 125 bytes a line: 100000 bytes. A lost or cut line would
    // change the total.
    ASSERT_EQ(content.size(), 800 * lineLength);
    for (size_t at = 0; at < content.size(); at += lineLength) {
        std::string body = content.substr(at + CWriteLog::kStampLength, 100);
        // The order of the threads' lines is left open; a body must only consist of one thread's
        // letter throughout.
        EXPECT_EQ(body, std::string(100, body[0]));
        EXPECT_EQ(content.substr(at + lineLength - 2, 2), "\r\n");
    }
}

TEST(WriteLog, AFolderThatCannotHoldTheLogLeavesNoLog)
{
    TempDir dir;
    // The slash at the end matters, as the file name is appended directly below. The folder is
    // never created.
    std::string missing = dir / "no-such-folder/";
    ProgramFolderScope scope(missing);
    CWriteLog log;
    log.Open(GetLogFolder());
    EXPECT_FALSE(log.IsOpen());
    log.Write("goes nowhere");
    log.Close();
    struct stat info {};
    // stat fails, so Open made neither the folder nor the file.
    EXPECT_NE(::stat((missing + "Log.txt").c_str(), &info), 0);
}

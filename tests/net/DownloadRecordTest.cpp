#include "net/DownloadRecord.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace {

DownloadRecord Sample()
{
    DownloadRecord record;
    record.url = "http://127.0.0.1:8765/ftp/Ro_RES/RO_RES.rar";
    record.length = 48213504;
    record.kept = 48213504;
    record.etag = "\"5f3a1c-2dfa000\"";
    record.lastModified = "Tue, 03 Mar 2026 10:00:00 GMT";
    record.date = "Tue, 03 Mar 2026 10:00:05 GMT";
    record.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    return record;
}

bool SameRecord(const DownloadRecord& a, const DownloadRecord& b)
{
    return a.url == b.url && a.length == b.length && a.kept == b.kept && a.etag == b.etag &&
           a.lastModified == b.lastModified && a.date == b.date && a.sha256 == b.sha256;
}

// The record's own check over text (without a check line), as the program
// writes it: a record whose one field was changed still passes its check.
std::string Resummed(std::string text)
{
    if (const auto at = text.find("check="); at != std::string::npos)
        text.erase(at);
    std::uint64_t sum = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        sum ^= byte;
        sum *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, sum);
    return text + "check=" + hex + "\n";
}

std::string WithField(std::string text, const std::string& key, const std::string& value)
{
    const auto at = text.find("\n" + key + "=") + 1;
    text.replace(at, text.find('\n', at) - at, key + "=" + value);
    return Resummed(text);
}

class DownloadRecords : public ::testing::Test {
protected:
    // The downloaded file itself is never created in these tests; its path only serves to name the
    // record beside it.
    std::string File() const { return m_dir / "RO_RES.rar"; }
    std::string RecordFile() const { return DownloadRecord::PathFor(File()); }

    TempDir m_dir;
};

} // namespace

TEST_F(DownloadRecords, AWrittenRecordReadsBackAndIsReplacedWhole)
{
    const DownloadRecord record = Sample();
    ASSERT_TRUE(record.Write(File()));
    EXPECT_EQ(RecordFile(), File() + ".download");
    std::optional<DownloadRecord> read = DownloadRecord::Read(File());
    ASSERT_TRUE(read);
    EXPECT_TRUE(SameRecord(*read, record));

    // Written over the first record: the cleared ETag must read back empty, not as the value from
    // before.
    DownloadRecord onlyADate = Sample();
    onlyADate.etag.clear();
    ASSERT_TRUE(onlyADate.Write(File()));
    read = DownloadRecord::Read(File());
    ASSERT_TRUE(read);
    EXPECT_TRUE(SameRecord(*read, onlyADate));
    EXPECT_FALSE(std::filesystem::exists(RecordFile() + ".new"));

    DownloadRecord::Forget(File());
    EXPECT_FALSE(std::filesystem::exists(RecordFile()));
    EXPECT_FALSE(DownloadRecord::Read(File()));
}

// A record cut short anywhere, or with any one byte changed, is no record.
TEST_F(DownloadRecords, ACutOrChangedRecordIsNoRecord)
{
    ASSERT_TRUE(Sample().Write(File()));
    const std::string whole = ReadTextFile(RecordFile());
    // The longest cut drops just the last byte, so even a record that lacks only its end must be
    // refused.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        WriteTextFile(RecordFile(), whole.substr(0, length));
        EXPECT_FALSE(DownloadRecord::Read(File())) << "cut at " << length;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::string changed = whole;
        // Flipping one bit guarantees a different byte, often a plausible one: '0' becomes '4', so
        // a changed length still reads as a number and checking the syntax alone would not catch
        // it.
        changed[at] = static_cast<char>(changed[at] ^ 0x04);
        WriteTextFile(RecordFile(), changed);
        EXPECT_FALSE(DownloadRecord::Read(File())) << "byte " << at << " changed";
    }
    // In turn: an empty file, an extra line, the record twice over, a file far larger than a
    // record, and NUL bytes, whose count is given because a literal would end at the first.
    const std::string others[] = {
        "", whole + "more=1\n", whole + whole, std::string(70000, 'x'), std::string("\0\0\0\0", 4),
    };
    for (const std::string& text : others) {
        WriteTextFile(RecordFile(), text);
        EXPECT_FALSE(DownloadRecord::Read(File())) << text.substr(0, 40);
    }
    // The untouched text is accepted again, so the refusals above came from the changes and not
    // from rewriting the file.
    WriteTextFile(RecordFile(), whole);
    EXPECT_TRUE(DownloadRecord::Read(File()));
}

// A length that is not plain decimal digits makes the record none, and never
// an exception; nor does an SHA-256 that is not 64 lower-case hex digits, nor
// a record of the earlier version, which had no SHA-256.
TEST_F(DownloadRecords, ARecordWithAMalformedFieldIsNoRecord)
{
    const std::string whole = Sample().Text();
    struct Case {
        const char* key;
        std::string value;
    } cases[] = {
        {"length", "+48213504"},
        {"length", "-1"},
        {"length", " 48213504"},
        {"length", "48213504 "},
        {"length", "4.8e7"},
        {"length", "1e3"},
        {"length", "0x2dfa000"},
        {"length", "48213504abc"},
        {"length", "abc"},
        {"length", ""},
        {"length", "9999999999999999999999"},
        {"kept", "-1"},
        {"kept", "+1"},
        {"kept", "1e3"},
        {"kept", " 1"},
        {"kept", "48213505"}, // more than the whole file
        {"sha256", ""},
        {"sha256", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
        {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0"},
        {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        WriteTextFile(RecordFile(), WithField(whole, c.key, c.value));
        std::optional<DownloadRecord> read;
        EXPECT_NO_THROW(read = DownloadRecord::Read(File()));
        EXPECT_FALSE(read);
    }
    // The same record with its fields as written reads back: only the field decides.
    WriteTextFile(RecordFile(), WithField(whole, "length", "48213504"));
    EXPECT_TRUE(DownloadRecord::Read(File()));

    // Version 1, as the earlier program wrote it (its own check right).
    std::string older = whole;
    older.replace(older.find("record 2"), 8, "record 1");
    for (const char* key : {"sha256=", "kept="})
        older.erase(older.find(key), older.find('\n', older.find(key)) - older.find(key) + 1);
    WriteTextFile(RecordFile(), Resummed(older));
    EXPECT_FALSE(DownloadRecord::Read(File()));
}

// A link planted under the record's name, or under the name it is written
// to first, is neither read nor written through: the file it leads to stays.
TEST_F(DownloadRecords, ARecordIsNeverReadOrWrittenThroughALink)
{
    TempDir elsewhere;
    const std::string outside = elsewhere / "unrelated";
    ASSERT_TRUE(Sample().Write(File()));
    std::filesystem::rename(RecordFile(), outside); // a good record, but not in its place
    for (const std::string& planted : {RecordFile(), RecordFile() + ".new"}) {
        SCOPED_TRACE(planted);
        const std::string before = ReadTextFile(outside);
        std::filesystem::remove(RecordFile());
        std::filesystem::create_symlink(outside, planted);
        if (planted == RecordFile()) {
            EXPECT_FALSE(DownloadRecord::Read(File()));
        }
        DownloadRecord changed = Sample();
        changed.length = 1;
        changed.kept = 1;
        ASSERT_TRUE(changed.Write(File()));
        EXPECT_EQ(ReadTextFile(outside), before);
        EXPECT_FALSE(std::filesystem::is_symlink(RecordFile()));
        EXPECT_EQ(DownloadRecord::Read(File())->length, 1);
        std::filesystem::remove(planted);
    }
}

// A value that would break the line structure is never written; the old
// record stays as it was.
TEST_F(DownloadRecords, AValueThatALineCannotCarryIsNotWritten)
{
    ASSERT_TRUE(Sample().Write(File()));
    // The first value would smuggle in a second length line. The last has its size given so that
    // the NUL inside is kept.
    for (const std::string& etag :
         {std::string("\"a\"\nlength=1"), std::string("\"a\r\""), std::string("\"a\0\"", 4)}) {
        DownloadRecord record = Sample();
        record.etag = etag;
        EXPECT_FALSE(record.Write(File()));
    }
    std::optional<DownloadRecord> read = DownloadRecord::Read(File());
    ASSERT_TRUE(read);
    EXPECT_TRUE(SameRecord(*read, Sample()));
    // Into a folder that does not exist: nothing, and no trace.
    EXPECT_FALSE(Sample().Write(m_dir / "missing/RO_RES.rar"));
}

// Only a strong ETag, or a Last-Modified a second or more before the answer's
// Date, may ask for the rest of a file.
TEST_F(DownloadRecords, TheValidatorThatMayResumeAFile)
{
    // A strong ETag wins over the date. With a weak one the Last-Modified counts, but not when it
    // equals the Date: the file could have changed again within that second. Without a readable
    // Date there is nothing to compare with, and the result is empty.
    struct Case {
        const char* etag;
        const char* lastModified;
        const char* date;
        const char* expected;
    } cases[] = {
        {"\"abc\"", "Tue, 03 Mar 2026 10:00:00 GMT", "Tue, 03 Mar 2026 10:00:05 GMT", "\"abc\""},
        {"W/\"abc\"", "Tue, 03 Mar 2026 10:00:00 GMT", "Tue, 03 Mar 2026 10:00:01 GMT",
         "Tue, 03 Mar 2026 10:00:00 GMT"},
        {"W/\"abc\"", "Tue, 03 Mar 2026 10:00:00 GMT", "Tue, 03 Mar 2026 10:00:00 GMT", ""},
        {"", "Tue, 03 Mar 2026 10:00:00 GMT", "", ""},
        {"", "Tue, 03 Mar 2026 10:00:00 GMT", "not a date", ""},
        {"W/\"abc\"", "", "Tue, 03 Mar 2026 10:00:05 GMT", ""},
    };
    for (const Case& c : cases) {
        DownloadRecord record = Sample();
        record.etag = c.etag;
        record.lastModified = c.lastModified;
        record.date = c.date;
        EXPECT_EQ(record.RangeValidator(), c.expected) << c.etag << " / " << c.lastModified << " / " << c.date;
    }
}

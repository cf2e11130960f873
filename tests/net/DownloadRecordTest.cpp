/*
 * Writes download records into a temporary folder, reads them back, and checks which are refused
 * and which validator a record offers for resuming. The tests start from one sample record and
 * change single fields or bytes of it, so a refusal can be traced to that change.
 */
#include "net/DownloadRecord.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Its ETag is strong and its Last-Modified lies five seconds before its Date, so either could
// serve as the validator.
DownloadRecord Sample()
{
    DownloadRecord record;
    record.url = "http://127.0.0.1:8765/ftp/Ro_RES/RO_RES.rar";
    record.length = 48213504;
    record.etag = "\"5f3a1c-2dfa000\"";
    record.lastModified = "Tue, 03 Mar 2026 10:00:00 GMT";
    record.date = "Tue, 03 Mar 2026 10:00:05 GMT";
    return record;
}

// Compares the fields that Sample() sets. A field added to the record needs adding here too, or
// the round trip would not notice its loss.
bool SameRecord(const DownloadRecord& a, const DownloadRecord& b)
{
    return a.url == b.url && a.length == b.length && a.etag == b.etag && a.lastModified == b.lastModified &&
           a.date == b.date;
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

// What a download may take of the disk: never more than the ceiling (lowered
// here through FENROW_DOWNLOAD_CEILING), and never a file the staging
// folder's file system has no room for.
#include "net/DownloadRecord.h"
#include "net/HttpDownload.h"

#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr long long kCeiling = 100000;

class DownloadLimits : public ::testing::Test {
protected:
    int Download(const std::string& path, const std::string& local, DownloadOutcome* outcome = nullptr)
    {
        return DownloadFile(m_server.Url(path), local, nullptr, {}, outcome, m_errors.Show());
    }

    HttpTestServer m_server;
    ScopedEnv m_ceiling{"FENROW_DOWNLOAD_CEILING", std::to_string(kCeiling).c_str()};
    TempDir m_dir;
    ErrorRecorder m_errors;
};

// A tmpfs of 1 MiB mounted for the test: a staging folder that fills.
class SmallVolume {
public:
    SmallVolume()
    {
        m_mounted = ::geteuid() == 0 && ::mount("fenrow-test", m_dir.Path().c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallVolume()
    {
        if (m_mounted)
            ::umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::string Root() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    bool m_mounted = false;
};

} // namespace

// Over the ceiling by its Content-Length (libcurl's own limit and the check
// before the body): DOWNLOAD_TOO_LARGE, the kept file untouched, nothing
// shown; at the ceiling exactly, the file. A body without a length, however
// long (a server that never stops), ends before its first byte is written,
// refused for the missing length.
TEST_F(DownloadLimits, NoDownloadGrowsPastTheCeiling)
{
    m_server.AddFile("nolength.bin", std::string(static_cast<std::size_t>(kCeiling) + 1, 'n'));
    m_server.AddFile("nolength.bin.fault", "no-length");
    enum class After { OldFile, Empty, Whole };
    struct Case {
        const char* path;
        int result;
        After after;
    } cases[] = {
        {"/large/100001", DOWNLOAD_TOO_LARGE, After::OldFile},
        {"/large/5000000000", DOWNLOAD_TOO_LARGE, After::OldFile},
        {"/endless", DOWNLOAD_NO_CONTENT_LENGTH, After::Empty},
        {"/nolength.bin", DOWNLOAD_NO_CONTENT_LENGTH, After::Empty},
        {"/large/100000", 200, After::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string local = m_dir / "RO_RES.rar";
        WriteTextFile(local, "yesterday's archive");
        DownloadOutcome outcome;
        EXPECT_EQ(Download(c.path, local, &outcome), c.result);
        const std::uintmax_t sizes[] = {19, 0, static_cast<std::uintmax_t>(kCeiling)};
        EXPECT_EQ(fs::file_size(local), sizes[static_cast<int>(c.after)]);
        if (c.result == DOWNLOAD_TOO_LARGE) {
            EXPECT_EQ(ReadTextFile(local), "yesterday's archive");
        }
        EXPECT_FALSE(fs::exists(DownloadRecord::PathFor(local)));
    }
    EXPECT_TRUE(m_errors.Texts().empty());
}

// The ceiling only ever goes down: a larger or unreadable value keeps FAT32's
// largest file.
TEST(DownloadCeilingValue, IsFat32sLargestFileUnlessLowered)
{
    constexpr long long kFat32Largest = 4LL * 1024 * 1024 * 1024 - 1;
    struct Case {
        const char* value;
        long long ceiling;
    } cases[] = {
        {nullptr, kFat32Largest}, {"", kFat32Largest},      {"1000", 1000},           {"0", kFat32Largest},
        {"-5", kFat32Largest},    {"1e3", kFat32Largest},   {"12abc", kFat32Largest}, {"99999999999", kFat32Largest},
        {"+1000", kFat32Largest}, {" 1000", kFat32Largest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        const ScopedEnv ceiling("FENROW_DOWNLOAD_CEILING", c.value);
        EXPECT_EQ(DownloadCeiling(), c.ceiling);
    }
}

// A length the staging folder's file system cannot hold is refused before
// the body, the kept file untouched; the room the replaced file gives back
// counts, and so does what a kept part already holds.
TEST_F(DownloadLimits, AFileThatCannotFitIsRefusedBeforeItsBody)
{
    const ScopedEnv noCeiling("FENROW_DOWNLOAD_CEILING", nullptr);
    SmallVolume volume;
    if (!volume.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string local = volume.Root() + "RO_RES.rar";
    WriteTextFile(local, "yesterday's archive");
    DownloadOutcome outcome;
    EXPECT_EQ(Download("/large/2000000", local, &outcome), DOWNLOAD_NO_SPACE);
    EXPECT_EQ(ReadTextFile(local), "yesterday's archive");
    EXPECT_EQ(outcome.neededBytes, 2000000);
    EXPECT_GE(outcome.freeBytes, 0);
    EXPECT_LT(outcome.freeBytes, 2000000);

    // 700 KB kept: another 700 KB fits only in place of it.
    ASSERT_EQ(Download("/large/700000", local), 200);
    EXPECT_EQ(Download("/large/700000", local), 200);
    EXPECT_EQ(fs::file_size(local), 700000u);
    EXPECT_TRUE(m_errors.Texts().empty());
}

// What the card check learns of a copy on the card, and the byte counts that
// copy and comparison report as they go.
#include "files/FileComparison.h"
#include "files/TreeTally.h"
#include "files/WholeFileCopy.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Verdict = CopyComparison::Verdict;

TEST(FilesEqual, ComparesLengthFirstThenEveryByte)
{
    TempDir dir;
    std::string block(3 * (1 << 20) + 17, 'a'); // more than one chunk, the last one short
    std::string lastDiffers = block;
    lastDiffers.back() = 'b';
    std::string firstChunkDiffers = block;
    firstChunkDiffers[5] = 'c';
    WriteTextFile(dir / "block", block);
    WriteTextFile(dir / "same", block);
    WriteTextFile(dir / "last", lastDiffers);
    WriteTextFile(dir / "early", firstChunkDiffers);
    WriteTextFile(dir / "short", block.substr(1));
    WriteTextFile(dir / "empty", "");
    // Reading 1 TiB would not end within the test's time: lengths that differ
    // must decide without a read.
    WriteSparseFile(dir / "tebibyte", off_t{1} << 40);
    WriteSparseFile(dir / "tebibyte+1", (off_t{1} << 40) + 1);
    // A folder opens and has a length, but reading it fails.
    std::filesystem::create_directory(dir / "folder");
    struct stat folder {};
    ASSERT_EQ(::stat((dir / "folder").c_str(), &folder), 0);
    ASSERT_GT(folder.st_size, 0);
    WriteTextFile(dir / "folder-sized", std::string(static_cast<size_t>(folder.st_size), 'f'));
    // The read error tells a pair that could not be compared from one that
    // differs.
    struct Case {
        const char* first;
        const char* second;
        bool equal;
        int readError;
    } cases[] = {
        {"block", "same", true, 0},
        {"block", "last", false, 0},
        {"block", "early", false, 0},
        {"block", "short", false, 0},
        {"short", "block", false, 0},
        {"tebibyte", "tebibyte+1", false, 0},
        {"folder-sized", "folder", false, EISDIR},
        {"folder", "folder-sized", false, EISDIR},
        {"empty", "missing", true, 0}, // a file that does not open is empty
        {"missing", "missing", true, 0},
        {"block", "missing", false, 0}, // gone: different, not unreadable
        {"missing", "block", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        int readError = -1;
        EXPECT_EQ(FilesEqual(dir / c.first, dir / c.second, {}, &readError), c.equal);
        EXPECT_EQ(readError, c.readError);
        EXPECT_EQ(FilesEqual(dir / c.first, dir / c.second), c.equal);
    }
}

TEST(CompareCopy, ReadsTheWholeCopyAndSaysHowItStands)
{
    TempDir dir;
    const std::string current(3 * 1024 * 1024 + 5, 'c'); // more than one chunk
    std::string lastByte = current;
    lastByte.back() = 'x';
    WriteTextFile(dir / "staged", current);
    WriteTextFile(dir / "empty staged", "");
    fs::create_directory(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    ::symlink("nowhere", (dir / "dangling").c_str());
    struct Case {
        const char* name;
        std::string staged;
        std::string copyContent; // written to dir/copy unless the copy is named below
        std::string copy;
        Verdict verdict;
        long long copyLength;
    } cases[] = {
        {"the same bytes", dir / "staged", current, "", Verdict::Same, static_cast<long long>(current.size())},
        {"the last byte differs", dir / "staged", lastByte, "", Verdict::Different,
         static_cast<long long>(current.size())},
        {"shorter", dir / "staged", current.substr(0, 1000), "", Verdict::Different, 1000},
        {"longer", dir / "staged", current + "more", "", Verdict::Different,
         static_cast<long long>(current.size() + 4)},
        {"empty", dir / "staged", "", "", Verdict::Different, 0},
        {"both empty", dir / "empty staged", "", "", Verdict::Same, 0},
        {"no such file", dir / "staged", "", dir / "absent", Verdict::Missing, -1},
        {"no such folder on its path", dir / "staged", "", dir / "absent/copy", Verdict::Missing, -1},
        {"a folder in its place", dir / "staged", "", dir / "folder", Verdict::Unreadable, -1},
        {"a FIFO in its place (not waited on)", dir / "staged", "", dir / "fifo", Verdict::Unreadable, -1},
        {"a link to nothing", dir / "staged", "", dir / "dangling", Verdict::Unreadable, -1},
        // A file that ends before the length its entry gives (4096 for every
        // sysfs attribute, which holds a line).
        {"ends before its length", dir / "staged", "", "/sys/kernel/mm/transparent_hugepage/enabled",
         Verdict::Unreadable, 4096},
        {"the staged file is gone", dir / "gone", current, "", Verdict::NotCompared, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.copy.starts_with("/sys") && !fs::exists(c.copy))
            continue; // no such attribute on this kernel
        std::string copy = c.copy;
        if (copy.empty()) {
            copy = dir / "copy";
            WriteTextFile(copy, c.copyContent);
        }
        long long reported = 0;
        const CopyComparison result = CompareCopy(c.staged, copy, [&](long long bytes) { reported += bytes; });
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.copyLength, c.copyLength);
        if (c.verdict == Verdict::Same || c.verdict == Verdict::Different) {
            EXPECT_EQ(reported, c.copyLength) << "every byte of the copy is read and counted";
        }
    }
}

namespace {

// Both ways of reading a copy back, as the check and the card check use them.
struct CopyReader {
    const char* name;
    bool (*same)(const std::string& staged, const std::string& copy);
} const kCopyReaders[] = {
    {"FilesEqual", [](const std::string& staged, const std::string& copy) { return FilesEqual(staged, copy); }},
    {"CompareCopy", [](const std::string& staged,
                       const std::string& copy) { return CompareCopy(staged, copy).verdict == Verdict::Same; }},
};

} // namespace

// Reading a copy back writes nothing to the card: its access time (on FAT
// a date in its folder entry) stays, so that no write is left for a later
// sync after the success message.
TEST(CopyReadBack, LeavesTheCopysAccessTimeAsItWas)
{
    TempDir dir;
    WriteTextFile(dir / "staged", "current");
    WriteTextFile(dir / "copy", "current");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const CopyReader& reader : kCopyReaders) {
        SCOPED_TRACE(reader.name);
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "copy").c_str(), old, 0), 0);
        EXPECT_TRUE(reader.same(dir / "staged", dir / "copy"));
        struct stat info {};
        ASSERT_EQ(::stat((dir / "copy").c_str(), &info), 0);
        EXPECT_EQ(info.st_atim.tv_sec, 1000000000); // a relatime mount would otherwise set it now
    }
}

// Only the owner may read without the access time: anyone else still reads
// the copy, and finds it the same.
TEST(CopyReadBack, AReaderWhoDoesNotOwnTheCopyStillReadsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read as another user";
    TempDir dir;
    WriteTextFile(dir / "staged", "current");
    WriteTextFile(dir / "copy", "current");
    for (const std::string& path : {dir.Path(), dir / "staged", dir / "copy"})
        ::chmod(path.c_str(), path == dir.Path() ? 0755 : 0644);
    for (const CopyReader& reader : kCopyReaders) {
        SCOPED_TRACE(reader.name);
        const pid_t child = ::fork();
        if (child == 0) {
            const bool same = ::setgid(65534) == 0 && ::setuid(65534) == 0 && reader.same(dir / "staged", dir / "copy");
            ::_exit(same ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy did not read as the same";
    }
}

TEST(ByteProgress, CopyAndComparisonCountEveryByteOnce)
{
    TempDir dir;
    const std::string content(2 * 1024 * 1024 + 3, 'b');
    WriteTextFile(dir / "source", content);
    long long written = 0;
    int calls = 0;
    ASSERT_EQ(CopyWholeFile(dir / "source", dir / "copy",
                            [&](long long bytes) {
                                written += bytes;
                                ++calls;
                            }),
              0);
    EXPECT_EQ(written, static_cast<long long>(content.size()));
    EXPECT_EQ(calls, 3) << "a report per chunk";
    long long compared = 0;
    EXPECT_TRUE(FilesEqual(dir / "source", dir / "copy", [&](long long bytes) { compared += bytes; }));
    EXPECT_EQ(compared, static_cast<long long>(content.size()));
}

TEST(TreeTally, CountsTheFilesAndBytesAtEveryDepth)
{
    TempDir dir;
    fs::create_directories(dir / "tree/a/b");
    fs::create_directories(dir / "tree/empty");
    WriteTextFile(dir / "tree/one", "1");
    WriteTextFile(dir / "tree/a/two", "22");
    WriteTextFile(dir / "tree/a/b/three", "333");
    ::symlink("/etc", (dir / "tree/a/link").c_str()); // counted as a file, not walked into
    const TreeTally tally = TallyTree(dir / "tree");
    EXPECT_EQ(tally.files, 4);
    EXPECT_EQ(tally.bytes, 6 + static_cast<long long>(std::string("/etc").size()));
    EXPECT_EQ(TallyTree(dir / "tree/a/b/three").bytes, 3);
    EXPECT_EQ(TallyTree(dir / "absent").files, 0);
}

/*
 * Runs the copy on real files and checks what arrives at the destination and what is returned: 0
 * on success, otherwise the errno value. A failed copy must also leave an existing destination
 * untouched and no partial file behind.
 */
#include "files/WholeFileCopy.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

TEST(WholeFileCopy, CopiesContentModeAndTime)
{
    TempDir dir;
    // The 17 bytes past 3 MiB make a short tail, and its distinct last byte shows whether the end
    // arrived intact.
    std::string content(3 * 1024 * 1024 + 17, 'x');
    content.back() = 'y';
    WriteTextFile(dir / "source", content);
    ::chmod((dir / "source").c_str(), 0640);
    // Access time comes first, modification time second; they differ so that a swap would show in
    // the check of st_mtim.
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ::utimensat(AT_FDCWD, (dir / "source").c_str(), times, 0);

    ASSERT_EQ(CopyWholeFile(dir / "source", dir / "copy"), 0);
    EXPECT_EQ(ReadTextFile(dir / "copy"), content);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "copy").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
}

TEST(WholeFileCopy, ReportsTheErrnoOfTheFailingCall)
{
    TempDir dir;
    WriteTextFile(dir / "source", "new");
    WriteTextFile(dir / "taken", "old");
    ::mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        std::string source;
        std::string destination;
        int error;
    } cases[] = {
        {dir / "source", dir / "taken", EEXIST},        // never overwrites
        {dir / "missing", dir / "copy1", ENOENT},       // no source
        {dir / "source", dir / "no/such/copy", ENOENT}, // no destination folder
        {dir / "folder", dir / "copy2", EISDIR},        // a folder is not a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        EXPECT_EQ(CopyWholeFile(c.source, c.destination), c.error);
    }
    EXPECT_EQ(ReadTextFile(dir / "taken"), "old");
    // A folder can be opened for reading and fails only at the read, so this checks that no empty
    // destination remains.
    EXPECT_FALSE(std::ifstream(dir / "copy2").good());
}

/*
 * Runs real commands such as sh, cat and test through RunProcess and RunProcessWithFile and judges
 * them by the ProcessResult or the captured output. Between them the tests hold the rules a caller
 * relies on: how an exit status or a signal comes back, that arguments pass through no shell, and
 * which open files a child gets to see.
 */
#include "platform/Process.h"
#include "platform/FileDescriptor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

TEST(RunProcess, ReportsTheExitStatus)
{
    EXPECT_TRUE(RunProcess({"true"}).Succeeded());
    const ProcessResult failed = RunProcess({"false"});
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_FALSE(failed.Succeeded());
    // $$ is the shell's own process number, so the shell kills itself; the result then carries
    // signal 9, SIGKILL, and still counts as started.
    const ProcessResult killed = RunProcess({"sh", "-c", "kill -KILL $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.signal, 9);
    EXPECT_FALSE(killed.Succeeded());
}

TEST(RunProcess, AProgramThatCannotBeFoundIsNotStarted)
{
    EXPECT_FALSE(RunProcess({"/nonexistent/mkfs.fat"}).started);
    EXPECT_FALSE(RunProcess({"fenrow-no-such-program"}).started);
    EXPECT_FALSE(RunProcess({}).started);
    EXPECT_EQ(FindProgram("fenrow-no-such-program"), "");
    EXPECT_EQ(FindProgram("sh").front(), '/');
}

TEST(RunProcess, ArgumentsReachTheProgramUnsplitAndUninterpreted)
{
    std::string output;
    // printf repeats its format for each argument and ends each with a bar, so the empty last
    // argument shows as the second bar of the closing pair.
    ASSERT_TRUE(RunProcess({"printf", "%s|", "My Card", "$(reboot)", "a;b", "*", ""}, &output).Succeeded());
    EXPECT_EQ(output, "My Card|$(reboot)|a;b|*||");
}

TEST(RunProcess, TheChildReadsNothingAndInheritsNoFiles)
{
    std::string output;
    ASSERT_TRUE(RunProcess({"cat"}, &output).Succeeded());
    EXPECT_EQ(output, "");

    TempDir dir;
    WriteTextFile(dir / "open.txt", "x");
    const int fd = ::open((dir / "open.txt").c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    // test exits with 1 when the path is missing; checking started as well keeps a failed start
    // from passing for a closed descriptor.
    const ProcessResult probe = RunProcess({"test", "-e", "/proc/self/fd/" + std::to_string(fd)});
    ::close(fd);
    EXPECT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, 1);
}

TEST(RunProcess, AHandedFileIsTheChildsDescriptor3WhateverItsNameLeadsToByThen)
{
    TempDir dir;
    WriteTextFile(dir / "card", "the checked file\n");
    // O_PATH and O_CLOEXEC, as the format helper opens a device node.
    const FileDescriptor checked(::open((dir / "card").c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(checked.IsOpen());
    // The open descriptor follows the file, not the name, so the child must read the moved file
    // although another now stands under "card".
    std::filesystem::rename(dir / "card", dir / "moved");
    WriteTextFile(dir / "card", "another file under the name\n");
    const FileDescriptor other(::open((dir / "moved").c_str(), O_RDONLY)); // without O_CLOEXEC
    ASSERT_GT(other.Get(), PASSED_FILE_DESCRIPTOR);

    std::string output;
    // The closing exit 0 makes the shell succeed when the probe finds nothing, so a leak shows in
    // the output alone.
    const std::string script =
        "cat " + PassedFilePath() + "; test -e /proc/$$/fd/" + std::to_string(other.Get()) + " && echo leaked; exit 0";
    ASSERT_TRUE(RunProcessWithFile({"sh", "-c", script}, checked.Get(), &output).Succeeded());
    EXPECT_EQ(output, "the checked file\n");
    EXPECT_EQ(PassedFilePath(), "/proc/self/fd/3");
    EXPECT_FALSE(RunProcessWithFile({"true"}, -1).started);
}

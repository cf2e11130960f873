#pragma once
// A flow whose staging folder and device root are temporary folders, with a
// window that records what the tasks report.
#include "support/DriveFixture.h"
#include "support/FlowRun.h"
#include "support/RecordingWindow.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class FileTaskFixture : public ::testing::Test {
protected:
    FileTaskFixture();
    ~FileTaskFixture() override;

    // The task of that class that the flow owns.
    template <typename Task>
    Task& TaskOf(const CRuntimeClass* cls)
    {
        return *static_cast<Task*>(m_flow.FindTask(cls));
    }

    // Writes a file under the staging folder or the device root, making the
    // folders on the way.
    void Stage(const std::string& relative, const std::string& content);
    void PutOnDevice(const std::string& relative, const std::string& content);
    // Where a run keeps the staged file: what the archive brings (the update
    // program, the resource tree) in the unpack folder, the rest in the
    // staging folder itself.
    std::string Staged(const std::string& relative) const;
    // The same by the name the user knows, as messages and the log name it.
    std::string StagedAsShown(const std::string& relative) const
    {
        return m_program / ("UpdateData/" + Staged(relative).substr(m_flow.GetDataFolder().size()));
    }
    std::string OnDevice(const std::string& relative) const { return m_flow.GetDeviceRoot() + relative; }

    // The messages of one kind, after every earlier post has arrived.
    std::vector<RecordedMessage> MessagesOf(UINT message);
    // lParam of each message of that kind, in order.
    std::vector<LPARAM> ParamsOf(UINT message);

    TempDir m_program;
    TempDir m_device;
    RecordingWindow m_window;
    // Set up as a run of the points mode on m_device.
    CFileUpdateTaskflow m_flow;
};

void WriteFileMakingFolders(const std::string& path, const std::string& content);
// Every file under a folder, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& folder);
std::vector<std::string> FoldersUnder(const std::string& folder);

// The flow's device root as the root of a card that the kernel mounted from
// a removable disk, on a fake machine (mount table and sysfs) that the run's
// looks at the card read. The card can be pulled in the middle of a task's
// work: its disk leaves sysfs a moment later while its mount stays, as when
// the kernel is still taking a pulled disk away.
class PullableCard {
public:
    // Many times what a quiet machine takes from the task's start to its
    // first look at the card after a failure (the pull lands after that
    // look), and a tenth of the task's settle (the pull lands within it).
    static constexpr std::chrono::milliseconds kPullAfter{200};

    PullableCard(CFileUpdateTaskflow& flow, const std::string& root);
    ~PullableCard();
    PullableCard(const PullableCard&) = delete;
    PullableCard& operator=(const PullableCard&) = delete;

    // The disk leaves sysfs kPullAfter from now, on a thread of its own.
    void PullSoon();

private:
    DriveFixture m_machine;
    std::thread m_puller;
};

// Makes a file that even root cannot delete or replace (the immutable flag),
// and lets it go again at the end of the test.
class UndeletableFile {
public:
    explicit UndeletableFile(const std::string& path);
    ~UndeletableFile();
    bool Active() const { return m_active; }

private:
    std::string m_path;
    bool m_active = false;
};

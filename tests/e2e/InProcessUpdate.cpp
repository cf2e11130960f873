/*
 * Runs update flows inside the test process and turns what they report into values a test can
 * check. The constructor prepares one request and a flow tied to the recording window; Run adds
 * mode and card, then blocks on the flow's thread. The message queries filter that window's
 * record.
 */
#include "e2e/InProcessUpdate.h"

#include "blockdev/DriveSource.h"
#include "support/FlowRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

InProcessUpdate::InProcessUpdate(const std::string& host, const std::string& caFile, const std::string& sysfs,
                                 RecordingWindow::Reaction reaction)
    : m_window(std::move(reaction))
{
    m_request.driveSource = CDriveSource(CDriveSource::kDefaultMountTable, sysfs);
    m_request.downloadHost = host;
    KeepRunFilesIn(m_request, m_app.Path());
    // The variable is process-wide, so an empty caFile must clear an inherited value.
    if (caFile.empty())
        unsetenv("SSL_CERT_FILE");
    else
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    m_flow = new CFileUpdateTaskflow;
    m_flow->m_hWnd = m_window.Handle();
}

InProcessUpdate::~InProcessUpdate()
{
    // Runs before the members are destroyed, so the window object and folder outlive the flow.
    m_window.Close();
    CTaskFlow::Destroy(m_flow);
}

int InProcessUpdate::Run(int mode, const std::string& drive)
{
    m_request.mode = mode;
    m_request.cardRoot = drive;
    EXPECT_EQ(m_flow->StartRun(m_request), CFileUpdateTaskflow::RunStart::Started);
    // Waits at most five minutes (300000 ms); a failed check here doesn't stop the result from
    // being read.
    EXPECT_EQ(WaitForSingleObject(m_flow->m_hThread, 300000), WAIT_OBJECT_0);
    return m_flow->GetResult();
}

std::vector<RecordedMessage> InProcessUpdate::Messages(UINT message) const
{
    std::vector<RecordedMessage> found;
    for (const auto& record : m_window.Messages()) {
        if (record.message == message)
            found.push_back(record);
    }
    return found;
}

std::vector<std::string> InProcessUpdate::ShownErrors() const
{
    std::vector<std::string> texts;
    for (const auto& record : Messages(WM_SHOW_ERROR))
        texts.push_back(record.text);
    return texts;
}

std::vector<std::string> InProcessUpdate::Stages() const
{
    std::vector<std::string> names;
    for (const auto& record : Messages(WM_TASK_STAGE))
        names.push_back(record.text);
    return names;
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const auto& line : lines) {
        // Tab and CRLF reject lines that merely begin with the text.
        size_t found = log.find("\t" + line + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
        at = found;
    }
}

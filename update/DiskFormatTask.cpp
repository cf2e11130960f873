#include "update/DiskFormatTask.h"

#include "engine/FinalTask.h"
#include "update/FileCounterTask.h"
#include "update/FileUpdateTaskflow.h"

#include <cstdio>

IMPLEMENT_RUNTIME_CLASS(CDiskFormatTask, CTask)

void CDiskFormatTask::Prepare()
{
    m_nFormatStatus = 0;
    m_formatter.m_log = [this](const char* line) { Log(line); };
}

BOOL CDiskFormatTask::Run()
{
    CTask::Run();
    Log("Disk is formating!");
    Prepare();
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    const std::string root = flow != nullptr ? flow->GetDeviceRoot() : std::string();
    m_formatter.m_strVolume = root;
    const int status = m_formatter.FormatVolume(root, &m_nFormatStatus);
    if (m_nFormatStatus != 0) {
        if (flow != nullptr)
            flow->m_nResult = FLOW_RESULT_FORMAT_FAILED;
        char line[256];
        std::snprintf(line, sizeof line, "Failed to format the disk, the error code is %d", status);
        Log(line);
    }
    Notify(*this, FormatDoneNote{m_nFormatStatus});
    SelectNext();
    return 0;
}

void CDiskFormatTask::SelectNext()
{
    if (m_pFlow == nullptr)
        return;
    m_pNext = m_pFlow->FindTask(m_nFormatStatus != 0 ? RUNTIME_CLASS(CFinalTask) : RUNTIME_CLASS(CFileCounterTask));
}

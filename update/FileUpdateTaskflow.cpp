#include "update/FileUpdateTaskflow.h"

#include "files/Paths.h"
#include "update/Notifications.h"

IMPLEMENT_RUNTIME_CLASS(CFileUpdateTaskflow, CTaskFlow)

CFileUpdateTaskflow::CFileUpdateTaskflow()
{
    BuildTasks();
}

CFileUpdateTaskflow::~CFileUpdateTaskflow()
{
    // The worker reads this class's members: it must be gone before they are.
    EndWorker();
}

DWORD CFileUpdateTaskflow::Run()
{
    m_nResult = FLOW_RESULT_OK;
    m_log.Open();
    m_strDataFolder = GetUpdateDataFolder();
    SetCurrentTask(EntryTask());
    CTaskFlow::Run();
    m_bFinished = TRUE;
    // The window is gone by now; the log is where a cut-off run shows.
    if (m_bCutShort)
        Log("Update stopped before its end!");
    m_log.Close();
    return 0;
}

std::string CFileUpdateTaskflow::GetDeviceRoot() const
{
    return m_strDrive;
}

std::string CFileUpdateTaskflow::GetDeviceResFolder() const
{
    return m_strDrive + g_strResFolder;
}

std::string CFileUpdateTaskflow::GetDeviceScdbFolder() const
{
    return m_strDrive + g_strScdbFolder;
}

std::string CFileUpdateTaskflow::GetDeviceUpdateExePath() const
{
    return m_strDrive + g_strUpdateExe;
}

#include "update/UpdateRunRequest.h"

#include "platform/ProgramFolder.h"

UpdateRunRequest MakeRunRequest(UpdateRunRequest chosen)
{
    UpdateRunRequest request = std::move(chosen);
    request.stallSeconds = DownloadStallSeconds();
    request.downloadCeiling = DownloadCeiling();
    request.stopTimeoutMs = CTaskFlow::StopTimeoutMs();
    request.elevationCommand = ElevationProgram();
    request.staging = ChooseStagingFolder();
    request.logFolder = GetLogFolder();
    return request;
}

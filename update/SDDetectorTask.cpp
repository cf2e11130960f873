#include "update/SDDetectorTask.h"

#include "blockdev/DriveSource.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <algorithm>
#include <chrono>
#include <vector>

IMPLEMENT_RUNTIME_CLASS(CSDDetectorTask, CTask)

namespace {

constexpr DWORD kAbortPollMs = 50;

// Trailing slashes do not count, so "E:/" equals "E:", while a lone "/" keeps its slash. Letter
// case does count.
bool SameRoot(std::string a, std::string b)
{
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    while (b.size() > 1 && b.back() == '/')
        b.pop_back();
    return a == b;
}

} // namespace

BOOL CSDDetectorTask::Run()
{
    CTask::Run();
    Log("Detecting the disk!");
    m_nTimeout = RunOf(*this).Request().detectorTimeoutSeconds;
    DetectDevice();
    SelectNext();
    return 1;
}

void CSDDetectorTask::Reset()
{
    m_nTimeout = 0;
    m_bFound = FALSE;
    m_strWriteProtection.clear();
    m_strAccessRefusal.clear();
}

bool CSDDetectorTask::QueryVolume(const std::string& root)
{
    return RunOf(*this).Request().driveSource.QueryVolume(root);
}

std::uint64_t CSDDetectorTask::TickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CSDDetectorTask::Pause(DWORD milliseconds)
{
    // Sleeping in slices of kAbortPollMs lets an abort end the pause after about one slice; the
    // minimum trims the last slice to what is left.
    for (DWORD slept = 0; slept < milliseconds && !m_bAbort; slept += kAbortPollMs)
        Sleep(std::min(kAbortPollMs, milliseconds - slept));
}

bool CSDDetectorTask::WaitForVolume(const std::string& root)
{
    const std::uint64_t start = TickCount();
    if (QueryVolume(root))
        return true;
    for (;;) {
        // Whole seconds are compared, so a limit of 0 still allows retries: with instant queries
        // they run at 0, 500 and 1000 ms, and the wait ends once the count reaches 1.
        const std::uint64_t seconds = (TickCount() - start) / 1000;
        if (seconds > m_nTimeout || m_bAbort)
            return false;
        Pause(kQueryIntervalMs);
        if (m_bAbort)
            return false;
        // The count dates from before the pause, so the first note carries 0 seconds.
        Notify(*this, DeviceWaitNote{static_cast<long>(seconds)});
        if (QueryVolume(root))
            return true;
    }
}

void CSDDetectorTask::DetectDevice()
{
    m_bFound = FALSE;
    m_strWriteProtection.clear();
    m_strAccessRefusal.clear();
    CUpdateRunContext& run = RunOf(*this);
    run.Card().Close();
    const std::string picked = run.GetDeviceRoot();
    const CDriveSource source = run.Request().driveSource;
    const std::vector<std::string> roots = source.Roots();
    std::string found;
    for (const std::string& root : roots) {
        Notify(*this, DeviceProbeNote{0, root});
        if (m_bAbort)
            break;
        if (!picked.empty() && !SameRoot(root, picked))
            continue;
        if (source.DriveType(root) != DRIVE_REMOVABLE)
            continue;
        if (WaitForVolume(root)) {
            m_bFound = TRUE;
            m_strWriteProtection = source.WriteProtection(root);
            found = root;
            run.OpenCard(root);
            // Every mode but the card check writes to the card.
            m_strAccessRefusal = run.Card().AccessRefusal(run.GetMode() != UPDATE_MODE_CHECK);
            break;
        }
    }
    Notify(*this, DeviceStatusNote{m_bFound, found});
}

void CSDDetectorTask::SelectNext()
{
    CUpdateRunContext& run = RunOf(*this);
    const std::string drive = run.GetDeviceRoot();
    std::string line;
    TaskOutcome outcome = TaskOutcome::Failed;
    if (m_bFound && !m_strAccessRefusal.empty()) {
        // Its files could not be read or written: refuse it before the
        // downloads, rather than fail the copy after them.
        line = "device refused access:" + drive + " (" + m_strAccessRefusal + ")";
        run.SetResult(FLOW_RESULT_CARD_NOT_ACCESSIBLE);
        Notify(*this, DeviceStatusNote{FLOW_RESULT_CARD_NOT_ACCESSIBLE, drive});
    } else if (m_bFound && !m_strWriteProtection.empty() && run.GetMode() != UPDATE_MODE_CHECK) {
        // Every mode but the card check writes to the card: refuse it before
        // the downloads.
        line = "device is write-protected:" + drive + " (" + m_strWriteProtection + ")";
        run.SetResult(FLOW_RESULT_WRITE_PROTECTED);
        Notify(*this, DeviceStatusNote{FLOW_RESULT_WRITE_PROTECTED, drive});
    } else if (m_bFound) {
        line = "device is ready:" + drive + ".";
        outcome = TaskOutcome::Succeeded;
        Notify(*this, DeviceStatusNote{0, drive});
    } else {
        line = "device is not ready:" + drive;
        run.SetResult(FLOW_RESULT_DEVICE_NOT_READY);
        Notify(*this, DeviceStatusNote{FLOW_RESULT_DEVICE_NOT_READY, drive});
    }
    Log(line.c_str());
    m_pNext = NextTaskOf(*this, outcome);
}

#pragma once
// What a front end asks of one run of the update flow, in one value: the
// window, fenrow-cli, the automation path, the benchmarks and the tests build
// it and hand it to the flow when they start a run (CFileUpdateTaskflow::
// StartRun). The flow keeps it unchanged for the run; what the run learns on
// the way (where the card is mounted after a format) is the flow's run state.
// Everything the run writes outside the card goes where the request says.
//
// A request is a plain value: making one does nothing but fill in the
// built-in figures. What depends on the machine (where the run's files go,
// the limits the environment sets) is taken by MakeRunRequest, once per run.
#include "blockdev/DriveSource.h"
#include "device/VolumeFormatter.h"
#include "engine/TaskFlow.h"
#include "files/Paths.h"
#include "net/DownloadAddresses.h"
#include "net/HttpDownload.h"

#include <cstdint>
#include <string>

inline constexpr int UPDATE_MODE_POINTS = 0;
inline constexpr int UPDATE_MODE_FIRMWARE = 1;
inline constexpr int UPDATE_MODE_REBUILD = 2;
// Compares the card with the server's current files and writes nothing to it.
inline constexpr int UPDATE_MODE_CHECK = 3;

struct UpdateRunRequest {
    // How long a picked card's volume may keep failing the detection's query:
    // a card just inserted takes a moment to answer.
    static constexpr std::uint32_t kDetectorTimeoutSeconds = 3;

    int mode = UPDATE_MODE_POINTS;
    // The card the user picked (a mount point); empty: the first removable
    // volume that answers.
    std::string cardRoot;
    // The user agreed before the run that the card may be formatted although
    // it holds files that are not the detector's (the window's question,
    // fenrow-cli's question or --yes). Without it a rebuild formats only a
    // card that is empty or holds the detector's data when its turn comes.
    bool foreignCardConfirmed = false;
    // host[:port] of the download server (a mirror, a test server).
    std::string downloadHost = DefaultDownloadHost();
    // Where the run looks for the machine's volumes.
    CDriveSource driveSource;
    std::uint32_t detectorTimeoutSeconds = kDetectorTimeoutSeconds;

    // The run's limits, which travel with it: whatever the environment says
    // later, the whole run keeps these (see MakeRunRequest).
    // How long a download may stall before it fails (DownloadStallSeconds).
    long stallSeconds = kDownloadStallSeconds;
    // The largest file a download may bring, in bytes (DownloadCeiling).
    long long downloadCeiling = kLargestDownload;
    // How long stopping the run waits for its worker (CTaskFlow::StopTimeoutMs).
    DWORD stopTimeoutMs = CTaskFlow::kStopTimeoutMs;
    // The program that runs the format helper as root for a user
    // (ElevationProgram).
    std::string elevationCommand = kDefaultElevationProgram;

    // Where the run keeps what it downloads and unpacks (ending with '/'),
    // and why there, for the run's log; the lock of the run lies beside it:
    // the program's folder when it is private to this user, else the user's
    // cache folder. Empty until MakeRunRequest (or a test) names it; a run is
    // not started without it.
    StagingPlace staging;
    // The folder of the run's log (ending with '/'), by the same kind of
    // rule; empty until named, as the staging folder.
    std::string logFolder;
};

// The request of a run as the program makes it: what the front end chose
// (mode, card, host, drives, ...) with the staging and log folders chosen now
// by the program folder's rule (which may create them) and the limits read
// now from the environment, in place of whatever `chosen` held for those.
// A front end calls it for every run: the folder may have changed hands, and
// a window may stay open for days.
UpdateRunRequest MakeRunRequest(UpdateRunRequest chosen = UpdateRunRequest());

#pragma once
// What a front end asks of one run of the update flow, in one value: the
// window, fenrow-cli, the automation path, the benchmarks and the tests build
// it and hand it to the flow when they start a run (CFileUpdateTaskflow::
// StartRun). The flow keeps it unchanged for the run; what the run learns on
// the way (where the card is mounted after a format) is the flow's run state.
// Everything the run writes outside the card goes where the request says.
#include "blockdev/DriveSource.h"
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
    // How long a download may stall before it fails; taken when the request
    // is made, so that the whole run keeps one limit.
    long stallSeconds = DownloadStallSeconds();
    // Where the run keeps what it downloads and unpacks (ending with '/'),
    // and why there, for the run's log; the lock of the run lies beside it.
    // Chosen when the request is made: the program's folder when it is
    // private to this user, else the user's cache folder.
    StagingPlace staging = ChooseStagingFolder();
    // The folder of the run's log (ending with '/'), by the same kind of rule.
    std::string logFolder = GetLogFolder();
};

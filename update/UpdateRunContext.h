#pragma once
// What a task of the update flow sees of the run it works for: the request the
// run was started with (fixed for the run), the staging folder, the run's card
// (where it is now, whether it is still there, what this run wrote on it),
// and the run's result. The flow gives each of its tasks this much and
// no more; what the tasks report to the window goes through the notifications.
#include "device/CardSession.h"
#include "files/StagingRoot.h"
#include "files/TreeTally.h"
#include "update/Notifications.h" // the result codes
#include "update/UpdateRunRequest.h"

#include <string>

class CTask;

class CUpdateRunContext {
public:
    const UpdateRunRequest& Request() const { return RunRequest(); }
    // The mode lives in the request: nothing else keeps it.
    int GetMode() const { return RunRequest().mode; }

    // The card's root, ending with '/', and the paths on the card built from it.
    virtual std::string GetDeviceRoot() const = 0;
    virtual std::string GetDeviceResFolder() const = 0;
    virtual std::string GetDeviceScdbFolder() const = 0;
    virtual std::string GetDeviceUpdateExePath() const = 0;
    // The format left the card mounted here (where it was, or elsewhere):
    // the tasks after it work on this root, and the run's card is there.
    virtual void MoveDeviceRoot(const std::string& root) = 0;
    // The detection found the card mounted at root: the run's card from now
    // on (its identity and presence noted now), and the tasks after it work
    // on this root.
    virtual void OpenCard(const std::string& root) = 0;
    // The run's card; closed until the detection has found one (and after
    // a detection that found none). Whether a card was found is its being
    // open; what this run wrote on it, the copy notes there.
    virtual CardSession& Card() = 0;
    virtual const CardSession& Card() const = 0;

    // The staging folder of the run, ending with '/': while the run has it
    // open, the path through its descriptor (StagingRoot::Path).
    virtual std::string GetDataFolder() const = 0;
    // The staging folder as the run opened it, for what is made or removed
    // there without following a link.
    virtual const StagingRoot& Staging() const = 0;
    // Where the resource archive of this run is unpacked: the staging
    // folder's own unpack folder, ending with '/'.
    virtual std::string GetUnpackFolder() const = 0;
    // The staged files that the mode puts on the card, once the point data
    // is sorted into the staging folder's SCDB/: what the copy writes and
    // the check reads back.
    virtual TreeTally TallyStagedForCard() const = 0;

    // A failing task tells the run's result; a later failure overwrites it.
    virtual void SetResult(int result) = 0;

protected:
    ~CUpdateRunContext() = default;
    virtual const UpdateRunRequest& RunRequest() const = 0;
};

// The run of the update flow that owns the task; null for a task outside an
// update flow (a plain flow in the engine's own tests).
CUpdateRunContext* RunContextOf(const CTask& task);
// The same for the tasks of the update, which only ever run in an update
// flow: one that is not in one is a fault of the program, which stops there
// rather than write to a card nobody chose.
CUpdateRunContext& RunOf(const CTask& task);

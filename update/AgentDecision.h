#pragma once
// What the session agent (fenrow-agent) does about a card the desktop has
// just mounted, and what it offers once the card check has ended: one table,
// apart from the agent's bus, timers and notices, so that each row is tried
// on its own. Nothing here looks at a card or a bus; the agent gathers the
// facts and carries out the answer.
#include "update/CardCheckTally.h"

// What the agent knows of a card the moment the desktop mounts it.
struct InsertionFacts {
    // The card holds what the modes write at its root (SCDB/, UpdateDB.exe,
    // RO_RES/, KRM51app.bin): a card without them is never looked at further.
    bool detectorLayout = false;
    // Its disk's sequence number was met before: the same insertion mounted
    // again (the window's format mounts the card anew at another root).
    bool seenBefore = false;
    // The connection is metered (NetworkManager's Metered: yes or guess-yes):
    // the check downloads, so the user is asked before any request.
    bool metered = false;
    // A run of the window or of fenrow-cli holds the update lock.
    bool runLockBusy = false;
};

enum class InsertionStep {
    Ignore,            // not the detector's card, met before, or a run holds the lock
    AskBeforeChecking, // metered: check only once the user agrees
    Check,             // check the card now, read-only
};

InsertionStep StepForInsertion(const InsertionFacts& facts);

enum class CheckOffer {
    // The card is current, or nothing is known of it (the server did not
    // answer, the card went, the check gave way to the user's own run).
    Nothing,
    // Only point data is behind: Update point data / Later.
    UpdatePoints,
    // System data is behind or the card is damaged: a rebuild formats and
    // must ask first, so the window opens on the card (Open Fenrow / Later).
    OpenWindow,
};

// result: the card check's result code (FLOW_RESULT_*); tally: its files.
CheckOffer OfferAfterCheck(int result, const CardCheckTally& tally);

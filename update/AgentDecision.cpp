#include "update/AgentDecision.h"

#include "update/Notifications.h"

InsertionStep StepForInsertion(const InsertionFacts& facts)
{
    if (!facts.detectorLayout || facts.seenBefore || facts.runLockBusy)
        return InsertionStep::Ignore;
    return facts.metered ? InsertionStep::AskBeforeChecking : InsertionStep::Check;
}

CheckOffer OfferAfterCheck(int result, const CardCheckTally& tally)
{
    switch (result) {
    case FLOW_RESULT_CARD_OUTDATED:
        // A check that said outdated without naming a file is no ground to
        // offer anything narrower than the window.
        return !tally.notCurrent.empty() && tally.OnlyPointDataBehind() ? CheckOffer::UpdatePoints
                                                                        : CheckOffer::OpenWindow;
    case FLOW_RESULT_CARD_DAMAGED:
        return CheckOffer::OpenWindow;
    default:
        // Current (0), or the check could not tell (no server, no card, the
        // card went, a failed unpack, a stop): tried again at the next insertion.
        return CheckOffer::Nothing;
    }
}

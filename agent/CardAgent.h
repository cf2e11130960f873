#pragma once
// The agent's work: it follows the removable volumes that the desktop's disk
// service (UDisks) mounts, notices a detector's card by its layout once per
// insertion, checks it read-only (giving way to any run the user starts) and
// offers what the check calls for by a notification. It writes nothing to a
// card by itself: only the points update the user asks for from a notice
// does, and a rebuild is left to the window, which asks first.
#include "agent/AgentRun.h"
#include "agent/MeteredLine.h"
#include "agent/SessionNotices.h"
#include "blockdev/DriveSource.h"
#include "device/DriveWatch.h"
#include "update/AgentDecision.h"
#include "update/SeenInsertions.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CCardAgent {
public:
    struct Settings {
        CDriveSource source;
        // host[:port] of the download server; empty: the built-in one.
        std::string downloadHost;
        // The window program that Open Fenrow starts.
        QString windowProgram;
    };

    CCardAgent(Settings settings, CSessionNotices& notices, CMeteredLine& metered);
    ~CCardAgent();
    CCardAgent(const CCardAgent&) = delete;
    CCardAgent& operator=(const CCardAgent&) = delete;

    // Starts following the mount table; false when it cannot be watched.
    bool Start();

private:
    struct Card {
        std::string root;
        std::string label;
        unsigned long long bytes = 0;
        std::optional<std::uint64_t> diskSequence;
        dev_t number = 0;
    };
    enum class Asked { Check, UpdatePoints, OpenWindow };
    struct Offer {
        Card card;
        Asked asked;
    };

    void OnDrivesChanged();
    void OnMounted(const std::string& root);
    void OnUnmounted(const std::string& root);
    std::optional<Card> LookAt(const std::string& root, bool& detectorLayout) const;
    void Check(const Card& card);
    void OnChecked(const Card& card, const CAgentRun::Outcome& outcome);
    void AskBeforeChecking(const Card& card);
    void OfferAfter(const Card& card, CheckOffer offer, const CAgentRun::Outcome& outcome);
    void OnAction(uint id, const QString& key);
    void UpdatePoints(const Card& card);
    void OnUpdateProgress(const std::string& stage, int percent);
    void OnUpdated(const Card& card, const CAgentRun::Outcome& outcome);
    void OpenWindow(const Card& card);
    // The card at its root is still the one of that insertion.
    bool StillInserted(const Card& card) const;
    UpdateRunRequest RequestFor(int mode, const Card& card) const;
    void EndRun();
    void StartNextWaiting();
    QString CardName(const Card& card) const;

    // The context of the agent's own connections and deferred calls.
    QObject m_context;
    Settings m_settings;
    CSessionNotices& m_notices;
    CMeteredLine& m_metered;
    std::unique_ptr<CDriveWatch> m_watch;
    std::unique_ptr<QSocketNotifier> m_watchNotifier;
    CSeenInsertions m_seen;
    // One run at a time; cards mounted meanwhile wait for their turn.
    std::unique_ptr<CAgentRun> m_run;
    std::deque<std::string> m_waiting;
    // The notices that wait for an answer, by id.
    std::map<uint, Offer> m_offers;
    // The points update's notice, updated in place.
    uint m_progressNotice = 0;
};

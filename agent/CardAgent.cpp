/*
 * Turns mounts, unmounts and notice buttons into card checks, offers and updates. A mounted root
 * goes through OnMounted, which drops it, asks first or starts a check; the outcome of the check
 * may lead to an offer, and the offer's button to an update or the window. m_run is the gate:
 * while it is set, newly mounted roots queue in m_waiting, and EndRun clears it and takes the
 * next. m_offers ties a notice's id to the card and the question it was shown for.
 */
#include "agent/CardAgent.h"

#include "device/CardIdentity.h"
#include "device/UDisksCard.h"
#include "files/RunClaim.h"
#include "update/CardSurvey.h"
#include "update/StatusTexts.h"
#include "update/Translation.h"

#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace {

// The buttons' keys on a notice.
const QString kUpdateKey = QStringLiteral("update");
const QString kOpenKey = QStringLiteral("open");
const QString kCheckKey = QStringLiteral("check");
const QString kLaterKey = QStringLiteral("later");

void Say(const std::string& line)
{
    std::fprintf(stderr, "fenrow-agent: %s\n", line.c_str());
    std::fflush(stderr);
}

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

const char* OfferWord(CheckOffer offer)
{
    switch (offer) {
    case CheckOffer::UpdatePoints:
        return "points";
    case CheckOffer::OpenWindow:
        return "window";
    default:
        return "none";
    }
}

} // namespace

CCardAgent::CCardAgent(Settings settings, CSessionNotices& notices, CMeteredLine& metered)
    : m_settings(std::move(settings)), m_notices(notices), m_metered(metered)
{
    m_notices.OnAction([this](uint id, const QString& key) { OnAction(id, key); });
    m_notices.OnClosed([this](uint id) { m_offers.erase(id); });
}

CCardAgent::~CCardAgent()
{
    // The notices object is held by reference and may outlive the agent, so the handlers that
    // capture this are taken out first.
    m_notices.OnAction({});
    m_notices.OnClosed({});
}

bool CCardAgent::Start()
{
    m_watch = std::make_unique<CDriveWatch>(m_settings.source);
    if (m_watch->Fd() < 0)
        return false;
    // Declared after m_watch in the class, so it is destroyed before the watch whose descriptor it
    // listens on.
    m_watchNotifier = std::make_unique<QSocketNotifier>(m_watch->Fd(), QSocketNotifier::Read);
    QObject::connect(m_watchNotifier.get(), &QSocketNotifier::activated, &m_context, [this] { OnDrivesChanged(); });
    // The cards already in when the session starts were inserted before it:
    // each is met once, as if it came now.
    for (const std::string& root : m_watch->Roots())
        OnMounted(root);
    Say("watching the removable volumes");
    return true;
}

void CCardAgent::OnDrivesChanged()
{
    for (const DriveChange& change : m_watch->TakeChanges()) {
        if (change.added)
            OnMounted(change.root);
        else
            OnUnmounted(change.root);
    }
}

void CCardAgent::OnMounted(const std::string& root)
{
    // A root mounted during a run is only remembered; nothing on the card is read until
    // StartNextWaiting passes it in again.
    if (m_run) {
        m_waiting.push_back(root);
        return;
    }
    if (!UDisksCard::ForRoot(m_settings.source, root)) {
        Say("ignored " + root + " (not mounted by the desktop's disk service)");
        return;
    }
    bool detectorLayout = false;
    const std::optional<Card> card = LookAt(root, detectorLayout);
    if (!card) {
        Say("ignored " + root + " (no block device under it)");
        return;
    }
    InsertionFacts facts;
    facts.detectorLayout = detectorLayout;
    facts.seenBefore = !m_seen.FirstTime(card->diskSequence, card->number);
    // The same request a check would use is built here, so both look at the same staging folder. A
    // run can still take the lock after this look, which is why Check also handles a refused
    // start.
    facts.runLockBusy =
        CRunClaim::IsClaimed(RunClaimAt(GetRunClaimPath(RequestFor(UPDATE_MODE_CHECK, *card).staging.folder)));
    // The tests run left to right, so the blocking query to NetworkManager is made only for a
    // detector's card not met before.
    facts.metered = facts.detectorLayout && !facts.seenBefore && m_metered.IsMetered();
    switch (StepForInsertion(facts)) {
    case InsertionStep::Ignore:
        Say("ignored " + root +
            (!facts.detectorLayout ? " (not a detector's card)"
             : facts.seenBefore    ? " (this insertion was met before)"
                                   : " (a run holds the update lock)"));
        return;
    case InsertionStep::AskBeforeChecking:
        AskBeforeChecking(*card);
        return;
    case InsertionStep::Check:
        // A check nobody is told of is not worth its downloads.
        if (m_notices.Ask() == CSessionNotices::Server::Unreachable) {
            Say("ignored " + root + " (no notification server)");
            return;
        }
        Check(*card);
        return;
    }
}

// Drops a root that still waits and closes the notices about it, since their buttons would act on
// a card that is gone. A run already under way is not stopped here.
void CCardAgent::OnUnmounted(const std::string& root)
{
    std::erase(m_waiting, root);
    for (auto offer = m_offers.begin(); offer != m_offers.end();) {
        if (offer->second.card.root == root) {
            m_notices.Close(offer->first);
            offer = m_offers.erase(offer);
        } else {
            ++offer;
        }
    }
}

// When the root has no card identity this returns nothing and leaves detectorLayout as it was, so
// the caller sets it beforehand.
std::optional<CCardAgent::Card> CCardAgent::LookAt(const std::string& root, bool& detectorLayout) const
{
    const std::optional<CardIdentity> identity = CardIdentity::OfRoot(m_settings.source, root);
    if (!identity)
        return std::nullopt;
    const CardSurvey survey = SurveyCard(m_settings.source, root);
    detectorLayout = survey.holdsDetectorData;
    Card card;
    card.root = root;
    card.label = survey.label;
    card.bytes = survey.sizeBytes != 0 ? survey.sizeBytes : m_settings.source.VolumeBytes(root);
    card.diskSequence = identity->diskSequence;
    card.number = identity->number;
    return card;
}

void CCardAgent::Check(const Card& card)
{
    Say("checking " + card.root);
    // The progress call does nothing but has to be there: CAgentRun calls it without a test, and
    // an empty std::function would throw. The card is captured by value because the caller's copy
    // may be gone when the check ends.
    m_run = std::make_unique<CAgentRun>([](const std::string&, int) {},
                                        [this, card](const CAgentRun::Outcome& outcome) { OnChecked(card, outcome); });
    if (m_run->Start(RequestFor(UPDATE_MODE_CHECK, card), CFileUpdateTaskflow::RunTurn::GivesWay) !=
        CFileUpdateTaskflow::RunStart::Started) {
        // A run that did not start never calls its end, so it has to be released here; otherwise
        // later cards would wait for good.
        Say("ignored " + card.root + " (a run holds the update lock)");
        EndRun();
    }
}

void CCardAgent::OnChecked(const Card& card, const CAgentRun::Outcome& outcome)
{
    // EndRun only schedules the release. Both parameters live inside the run that is calling, so
    // they stay readable until control is back in the event loop.
    EndRun();
    // A check that gave way was cut short, so its result and tally are no ground for an offer.
    const CheckOffer offer = outcome.gaveWay ? CheckOffer::Nothing : OfferAfterCheck(outcome.result, outcome.tally);
    Say("checked " + card.root + ": result " + std::to_string(outcome.result) +
        (outcome.gaveWay ? ", gave way to a run of the user's" : "") + ", offer " + OfferWord(offer));
    OfferAfter(card, offer, outcome);
}

// The question is kept as an offer with Asked::Check. Its button leads through OnAction straight
// to Check, past OnMounted, so neither the insertion nor the connection is tested again.
void CCardAgent::AskBeforeChecking(const Card& card)
{
    const CSessionNotices::Server server = m_notices.Ask();
    if (server == CSessionNotices::Server::Unreachable) {
        Say("ignored " + card.root + " (no notification server)");
        return;
    }
    QString body = CardName(card) + QLatin1Char('\n') +
                   Text(Translated("目前的網路連線按流量計費，檢查SD卡會從網路下載更新資料。"));
    QStringList actions;
    if (server == CSessionNotices::Server::WithActions)
        actions = {kCheckKey, Text(Translated("檢查SD卡")), kLaterKey, Text(Translated("稍後"))};
    else
        body += QLatin1Char('\n') + Text(Filled(Translated("請開啟Fenrow並選擇%1。"), {card.root}));
    const uint id =
        m_notices.Show(0, Text(Translated("要檢查SD卡嗎?")), body, actions, CSessionNotices::Urgency::Normal);
    // Without an id or buttons no answer can come, so nothing is kept to wait for one.
    if (id != 0 && !actions.isEmpty())
        m_offers[id] = {card, Asked::Check};
    Say("asking before checking " + card.root + " (metered connection)");
}

void CCardAgent::OfferAfter(const Card& card, CheckOffer offer, const CAgentRun::Outcome& outcome)
{
    if (offer == CheckOffer::Nothing)
        return;
    // Asked anew, because the server may have gone or changed while the check ran.
    const CSessionNotices::Server server = m_notices.Ask();
    if (server == CSessionNotices::Server::Unreachable) {
        Say("no offer for " + card.root + " (no notification server)");
        return;
    }
    const bool points = offer == CheckOffer::UpdatePoints;
    const QString summary =
        points ? Text(Translated("SD卡上的測速點資料不是最新的")) : Text(Translated("SD卡需要重建系統資料"));
    QString body = CardName(card) + QLatin1Char('\n') + Text(CardCheckClosingText(outcome.result, outcome.tally));
    QStringList actions;
    if (server == CSessionNotices::Server::WithActions)
        actions = {points ? kUpdateKey : kOpenKey,
                   points ? Text(Translated("更新測速點資料")) : Text(Translated("開啟Fenrow")), kLaterKey,
                   Text(Translated("稍後"))};
    else
        body += QLatin1Char('\n') + Text(Filled(Translated("請開啟Fenrow並選擇%1。"), {card.root}));
    const uint id = m_notices.Show(0, summary, body, actions, CSessionNotices::Urgency::Normal);
    if (id != 0 && !actions.isEmpty())
        m_offers[id] = {card, points ? Asked::UpdatePoints : Asked::OpenWindow};
    Say("offered " + std::string(points ? "the points update" : "the window") + " for " + card.root +
        (actions.isEmpty() ? " (plain notice)" : ""));
}

void CCardAgent::OnAction(uint id, const QString& key)
{
    const auto found = m_offers.find(id);
    if (found == m_offers.end())
        return;
    // Copied because the erase destroys the entry. With the entry gone, a second press on the same
    // notice finds nothing and is dropped.
    const Offer offer = found->second;
    m_offers.erase(found);
    m_notices.Close(id);
    // A key that is none of the known ones is treated as Later.
    if (key == kLaterKey || (key != kUpdateKey && key != kOpenKey && key != kCheckKey)) {
        Say("later for " + offer.card.root);
        return;
    }
    // The notice stays up until it is answered and the card may be swapped meanwhile, so the
    // identity is read again before anything starts.
    if (!StillInserted(offer.card)) {
        Say("not acting on " + offer.card.root + " (the card is not the one offered any more)");
        m_notices.Show(0, Text(Translated("更新測速點資料")), Text(Translated("SD卡已被拔出或已更換，沒有更新。")), {},
                       CSessionNotices::Urgency::Normal);
        return;
    }
    switch (offer.asked) {
    case Asked::UpdatePoints:
        UpdatePoints(offer.card);
        return;
    case Asked::OpenWindow:
        OpenWindow(offer.card);
        return;
    case Asked::Check:
        if (m_run) {
            Say("not checking " + offer.card.root + " now (another run of the agent's goes on)");
            return;
        }
        Check(offer.card);
        return;
    }
}

void CCardAgent::UpdatePoints(const Card& card)
{
    if (m_run) {
        Say("not updating " + card.root + " now (another run of the agent's goes on)");
        return;
    }
    Say("updating " + card.root);
    m_run =
        std::make_unique<CAgentRun>([this](const std::string& stage, int percent) { OnUpdateProgress(stage, percent); },
                                    [this, card](const CAgentRun::Outcome& outcome) { OnUpdated(card, outcome); });
    // With RunTurn::Own the run's claim watch is not started, so this update does not give way as
    // a check does.
    const CFileUpdateTaskflow::RunStart start =
        m_run->Start(RequestFor(UPDATE_MODE_POINTS, card), CFileUpdateTaskflow::RunTurn::Own);
    if (start != CFileUpdateTaskflow::RunStart::Started) {
        Say("did not update " + card.root + " (another update runs)");
        m_notices.Show(
            0, Text(Translated("更新測速點資料")),
            Text(Translated("另一個更新正在使用本程式的資料夾，本次更新未執行。\n請等該更新結束後再試一次。")), {},
            CSessionNotices::Urgency::Normal);
        EndRun();
    }
}

void CCardAgent::OnUpdateProgress(const std::string& stage, int percent)
{
    QString body = Text(stage);
    if (percent >= 0)
        body += QStringLiteral(" %1%").arg(percent);
    // The first call passes 0 and opens a notice; later ones pass the id it returned and so update
    // it in place. A failed Show returns 0, and the next call then tries a new notice.
    m_progressNotice = m_notices.Show(m_progressNotice, Text(Translated("正在更新測速點資料")), body, {},
                                      CSessionNotices::Urgency::Low, percent);
}

void CCardAgent::OnUpdated(const Card& card, const CAgentRun::Outcome& outcome)
{
    EndRun();
    Say("updated " + card.root + ": result " + std::to_string(outcome.result));
    const char* closing = ClosingMessageFor(outcome.result);
    QString body = closing != nullptr ? QString::fromUtf8(closing) : QString();
    // On failure the run's own error text comes first and the general closing text follows on a
    // new line.
    if (outcome.result != FLOW_RESULT_OK && !outcome.statusText.empty())
        body = Text(outcome.statusText) + (body.isEmpty() ? QString() : QLatin1Char('\n') + body);
    if (body.isEmpty()) {
        m_notices.Close(m_progressNotice);
    } else {
        m_notices.Show(
            m_progressNotice, Text(Translated("更新測速點資料")), CardName(card) + QLatin1Char('\n') + body, {},
            outcome.result == FLOW_RESULT_OK ? CSessionNotices::Urgency::Normal : CSessionNotices::Urgency::Critical);
    }
    // Cleared so that the next update opens its own notice instead of replacing this one.
    m_progressNotice = 0;
}

void CCardAgent::OpenWindow(const Card& card)
{
    Say("opening the window on " + card.root);
    // The window runs detached and can outlive the agent. The root is an argument of its own and
    // passes through no shell, so spaces in it need no quoting.
    if (!QProcess::startDetached(m_settings.windowProgram, {QStringLiteral("-Card"), Text(card.root)}))
        Say("cannot start " + m_settings.windowProgram.toStdString());
}

bool CCardAgent::StillInserted(const Card& card) const
{
    const std::optional<CardIdentity> now = CardIdentity::OfRoot(m_settings.source, card.root);
    if (!now)
        return false;
    // The disk sequence is preferred because a device number can be reused for the next card. If
    // the card had a sequence and none can be read now, the comparison fails and the card counts
    // as changed.
    return card.diskSequence ? now->diskSequence == card.diskSequence : now->number == card.number;
}

UpdateRunRequest CCardAgent::RequestFor(int mode, const Card& card) const
{
    // The staging and log folders by the program folder's rule, as fenrow-cli's.
    UpdateRunRequest request = MakeRunRequest();
    request.mode = mode;
    request.cardRoot = card.root;
    request.driveSource = m_settings.source;
    if (!m_settings.downloadHost.empty())
        request.downloadHost = m_settings.downloadHost;
    return request;
}

// Called from the run's own end: the run goes once its call has returned.
void CCardAgent::EndRun()
{
    // A zero timer fires only once control is back in the event loop. Until then m_run stays set
    // and newly mounted cards still queue. With m_context as the receiver, the call is dropped if
    // the agent goes first.
    QTimer::singleShot(0, &m_context, [this] {
        m_run.reset();
        StartNextWaiting();
    });
}

void CCardAgent::StartNextWaiting()
{
    // OnMounted may ignore a root without starting a run, so the loop goes on until one starts or
    // the queue is empty: with A, B and C waiting, if A is ignored and B is checked, C stays
    // queued.
    while (!m_run && !m_waiting.empty()) {
        const std::string root = m_waiting.front();
        m_waiting.pop_front();
        OnMounted(root);
    }
}

QString CCardAgent::CardName(const Card& card) const
{
    // Without a label the name comes from the path, which relies on the root ending in a slash:
    // /media/user/CARD/ gives CARD, while the same path without the slash would give user.
    std::string name = card.label;
    if (name.empty())
        name = std::filesystem::path(card.root).parent_path().filename().string();
    return Text(Filled(Translated("SD卡%1（%2）"), {name, BytesText(card.bytes)}));
}

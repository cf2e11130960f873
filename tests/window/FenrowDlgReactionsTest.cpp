/*
 * Plays the part of an update's tasks towards the main window and checks what its labels, progress
 * bar and message boxes then show. Messages are sent or posted from a second thread while the
 * test's own thread handles the window, as in a real run. The outcome of a run travels separately:
 * a test sets it in the taskflow's run context first and then posts WM_FLOW_END, at which the
 * window reads it. Stage, amount and count messages build on one another, so their order within a
 * test matters. Rates are computed from a clock that the tests move by hand.
 */
#include "DialogFixture.h"
#include "QtTestSupport.h"
#include "support/FlowRun.h"

#include "engine/Task.h"
#include "helper/FormatProtocol.h"
#include "update/FileUpdateTaskflow.h"
#include "update/Notifications.h"

#include <QApplication>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <thread>

namespace {

// The stage colour also marks a successful outcome in the status label. The status colour is used
// for errors and for the running amounts alike.
const QColor kStageColor(0, 127, 127);
const QColor kStatusColor(127, 0, 0);

// Opens the window on a machine with one removable card and puts the window's clock under the
// test's control. No run is started, so whatever the window shows comes from the messages of the
// test.
class FenrowDlgReactionsTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        AddRemovableVolume("card");
        OpenDialog();
        // The function reads m_now anew at every call, so a later Wait is seen without setting the
        // clock again. It can only be set once OpenDialog has built the window.
        m_dialog->SetClockFunction([this] { return m_now; });
    }

    // The window's clock: the rates shown are those of the steps taken, not
    // of how fast this machine handles the messages.
    void Wait(std::chrono::milliseconds time) { m_now += time; }
    // Starts at the real time but moves only through Wait. Two messages without a Wait between
    // them arrive at the same instant for the window, however long the machine takes.
    CProgressReadout::Clock::time_point m_now = CProgressReadout::Clock::now();

    // Sends from a real worker thread while this thread handles the window.
    LRESULT SendFromWorker(UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The start value differs from the 0 that a handled message returns, so a send that never
        // took place cannot pass for an answered one. The lambda writes to this local variable,
        // which is why the worker has to be finished before the return.
        LRESULT result = -1;
        RunOnWorker([&] { result = SendMessage(m_dialog->m_hWnd, message, wParam, lParam); });
        return result;
    }

    // A post returns before the window has handled it, so a pointer in lParam could outlive its
    // text. The posts in this file carry numbers only, and texts go by SendFromWorker. Callers
    // look at the window straight afterwards and rely on the message having been handled by then.
    void PostFromWorker(UINT message, WPARAM wParam, LPARAM lParam)
    {
        RunOnWorker([&] { EXPECT_TRUE(PostMessage(m_dialog->m_hWnd, message, wParam, lParam)); });
    }

    QString Status() const { return m_dialog->m_stcStatus.GetWindowText(); }
};

// What a task does to show an error: the send returns once it has been seen.
void ShowErrorOn(HWND window, const std::string& text)
{
    // The note has to live until the window has read it. It can stay on this stack because
    // SendMessage blocks until the window answers.
    const ShowErrorNote note{0, text};
    const MessageParams params = note.Pack();
    SendMessage(window, ShowErrorNote::kMessage, params.wParam, params.lParam);
}

// A task that is never run and serves only to carry a name. WM_TASK_STAGE takes its address in
// wParam, so the object must outlive the send.
class CNamedTask : public CTask {
public:
    explicit CNamedTask(const char* name) { SetName(name); }
};

TEST_F(FenrowDlgReactionsTest, StageNameGoesIntoTheStageLabel)
{
    CNamedTask task("檔案複製中");
    // Gives the label a colour and a size other than the expected ones, so the checks below prove
    // that the handler sets both.
    m_dialog->m_stcStage.SetTextColor(Qt::black)->SetFontSize(8);
    EXPECT_EQ(SendFromWorker(WM_TASK_STAGE, reinterpret_cast<WPARAM>(&task), 0), 0);
    EXPECT_EQ(m_dialog->m_stcStage.GetWindowText(), QStringLiteral("檔案複製中"));
    EXPECT_EQ(m_dialog->m_stcStage.TextColor(), kStageColor);
    EXPECT_EQ(m_dialog->m_stcStage.LabelFont().pointSize(), 16);
}

// One message and its effect on the status label. The flag sent chooses between a send, whose
// result must be 0, and a post, which has no result to look at.
struct StatusCase {
    const char* name;
    UINT message;
    bool sent;
    WPARAM wParam;
    const char* path; // becomes lParam when set
    LPARAM lParam;
    QString expected; // empty: the status label keeps its text
};

// The card's fault and the failed call's errno as a copy or check failure packs them.
WPARAM Failure(CardFault fault, int error)
{
    // Only wParam is taken from the note. Its path is empty because the message's lParam supplies
    // the path separately.
    return CopyFailedNote{{fault, error}, ""}.Pack().wParam;
}

// Goes through the reports one after another in the same window, so each case first puts the label
// back into a known state.
TEST_F(FenrowDlgReactionsTest, ErrorsGoIntoTheStatusLabelAndOtherReportsChangeNothing)
{
    const char* copyTarget = "/media/card/SCDB/TW_ULDB.bin";
    const char* checkTarget = "/media/card/RO_RES/fonts/a&b.bin";
    // The system's error text depends on the locale, so the expected text is built from the same
    // call and not written out.
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // The same message ends differently by the fault packed with it. With no fault, ENOSPC adds
    // the system's error text; with a removed card, EIO is left out and the user is told to insert
    // the card again; a check failure with wParam 0 has no reason to add. A negative download code
    // passes through the unsigned wParam and must come back signed: -3 is shown as -3, not as a
    // huge number.
    const StatusCase cases[] = {
        {"copy failed", WM_COPY_FAILED, true, Failure(CardFault::None, ENOSPC), copyTarget, 0,
         QStringLiteral("複製檔案/media/card/SCDB/TW_ULDB.bin 失敗，錯誤訊息:") + noSpace},
        {"check failed", WM_CHECK_FAILED, true, 0, checkTarget, 0,
         QStringLiteral("/media/card/RO_RES/fonts/a&b.bin檔案檢查失敗。")},
        {"copy failed, the card removed", WM_COPY_FAILED, true, Failure(CardFault::Removed, EIO), copyTarget, 0,
         QStringLiteral("複製檔案/media/card/SCDB/TW_ULDB.bin 失敗，SD卡已被拔出，請重新插入SD卡並重新更新!")},
        {"check failed, the card removed", WM_CHECK_FAILED, true, Failure(CardFault::Removed, 0), checkTarget, 0,
         QStringLiteral("/media/card/RO_RES/fonts/a&b.bin檔案檢查失敗，SD卡已被拔出，請重新插入SD卡並重新更新!")},
        {"check failed, a read failed", WM_CHECK_FAILED, true, Failure(CardFault::MediumError, EIO), checkTarget, 0,
         QStringLiteral("/media/card/RO_RES/fonts/a&b.bin檔案檢查失敗，錯誤訊息:") +
             QString::fromLocal8Bit(std::strerror(EIO))},
        // A read that said EBADMSG is a read error, not data the card lost.
        {"check failed, a read said EBADMSG", WM_CHECK_FAILED, true, Failure(CardFault::MediumError, EBADMSG),
         checkTarget, 0,
         QStringLiteral("/media/card/RO_RES/fonts/a&b.bin檔案檢查失敗，錯誤訊息:") +
             QString::fromLocal8Bit(std::strerror(EBADMSG))},
        {"copy failed, mounted for another user", WM_COPY_FAILED, true, Failure(CardFault::AccessRefused, EACCES),
         copyTarget, 0,
         QStringLiteral("複製檔案/media/card/SCDB/TW_ULDB.bin "
                        "失敗，SD卡是以另一位使用者的身分掛載的，無法寫入。請以您自己的身分或透過桌面重新掛載SD卡，"
                        "再重新更新!")},
        {"check failed, the card lost data", WM_CHECK_FAILED, true, Failure(CardFault::LostData, 0), checkTarget, 0,
         QStringLiteral(
             "/media/card/RO_RES/fonts/a&b.bin檔案檢查失敗，SD卡上的資料與寫入的資料不符，SD卡可能已損壞或容量不實!")},
        {"format refused, the card holds less than it claims", WM_FORMAT_DONE, false, 0, nullptr,
         FORMAT_ERROR_CARD_LOSES_DATA, QStringLiteral("SD卡的實際容量小於標示的容量，寫入的資料會遺失，請更換SD卡!")},
        {"device write-protected", WM_DEVICE_STATUS, true, FLOW_RESULT_WRITE_PROTECTED, "/media/card/", 0,
         QStringLiteral("SD卡有防寫保護，無法寫入:/media/card/")},
        {"device mounted for another user", WM_DEVICE_STATUS, true, FLOW_RESULT_CARD_NOT_ACCESSIBLE, "/media/card/", 0,
         QStringLiteral("SD卡是以另一位使用者的身分掛載的，本程式無法存取:/media/card/")},
        {"download failed", WM_DOWNLOAD_FAILED, false, 404, nullptr, 0, QStringLiteral("下載檔案錯誤，錯誤碼:404")},
        {"download failed, negative", WM_DOWNLOAD_FAILED, false, static_cast<WPARAM>(-3), nullptr, 0,
         QStringLiteral("下載檔案錯誤，錯誤碼:-3")},
        {"format failed", WM_FORMAT_DONE, false, 0, nullptr, 5, QStringLiteral("磁碟格式化錯誤，錯誤碼:5")},
        {"format succeeded", WM_FORMAT_DONE, false, 0, nullptr, 0, {}},
        {"device found", WM_DEVICE_STATUS, true, 1, "/media/card/", 0, {}},
        {"device missing", WM_DEVICE_STATUS, true, 2, "", 0, {}},
        {"device status 3", WM_DEVICE_STATUS, true, 3, "", 0, {}},
        {"device probe", WM_DEVICE_PROBE, true, 0, "/media/card/", 0, {}},
        {"check begin", WM_CHECK_BEGIN, true, 0, nullptr, 0, {}},
        {"check end", WM_CHECK_END, true, 0, nullptr, 1, {}},
        {"copy begin", WM_COPY_BEGIN, true, 0, nullptr, 0, {}},
        {"copy end", WM_COPY_END, true, 0, nullptr, 1, {}},
        {"download begin", WM_DOWNLOAD_BEGIN, true, 0, nullptr, 0, {}},
        {"download end", WM_DOWNLOAD_END, true, 0, nullptr, 0, {}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialog->ShowStatusText(QStringLiteral("before"));
        // Comes after ShowStatusText, so that neither that call nor the case before can leave
        // behind the colour and size that the handler is expected to set.
        m_dialog->m_stcStatus.SetTextColor(Qt::black)->SetFontSize(8);
        // A path takes the place of the row's number. The row for a failed format has no path, so
        // its 5 arrives as lParam and appears as the error code.
        const LPARAM lParam = c.path != nullptr ? reinterpret_cast<LPARAM>(c.path) : c.lParam;
        if (c.sent)
            EXPECT_EQ(SendFromWorker(c.message, c.wParam, lParam), 0);
        else
            PostFromWorker(c.message, c.wParam, lParam);
        // An empty expectation means that the handler must leave the label alone: both the text
        // and the black colour set above have to survive.
        if (c.expected.isEmpty()) {
            EXPECT_EQ(Status(), QStringLiteral("before"));
            EXPECT_EQ(m_dialog->m_stcStatus.TextColor(), QColor(Qt::black));
            continue;
        }
        EXPECT_EQ(Status(), c.expected);
        EXPECT_EQ(m_dialog->m_stcStatus.TextColor(), kStatusColor);
        EXPECT_EQ(m_dialog->m_stcStatus.LabelFont().pointSize(), 10);
    }
    // Not even the error reports open a box of their own. The closing message belongs to the end
    // of the run.
    EXPECT_TRUE(Boxes().isEmpty());
}

// Follows one bar through a range, counts, the end of a run and an empty range. The steps build on
// one another: the range of 12 set first is the limit for the counts after it.
TEST_F(FenrowDlgReactionsTest, ProgressFollowsRangeAndCountsAndGoesBackToZeroAtTheEnd)
{
    CProgressCtrl& bar = m_dialog->m_prgUpdate;
    PostFromWorker(WM_PROGRESS_RANGE, 0, 12);
    EXPECT_EQ(bar.GetUpper(), 12);
    PostFromWorker(WM_COPY_PROGRESS, 0, 5);
    EXPECT_EQ(bar.GetPos(), 5);
    EXPECT_EQ(bar.value(), 5);
    SendFromWorker(WM_CHECK_PROGRESS, 0, 7);
    EXPECT_EQ(bar.GetPos(), 7);
    // 40 lies beyond the range of 12, so the position stops at 12.
    PostFromWorker(WM_COPY_PROGRESS, 0, 40);
    EXPECT_EQ(bar.GetPos(), 12) << "a count beyond the range fills the bar";

    // Posted counts arrive in order.
    RunOnWorker([&] {
        for (int count = 1; count <= 9; ++count)
            PostMessage(m_dialog->m_hWnd, WM_COPY_PROGRESS, 0, count);
    });
    EXPECT_EQ(bar.GetPos(), 9);

    // No result has been set in this test, and the window takes that as a success. The bar
    // therefore moves from 9 to its upper end of 12 and does not return to zero.
    PostFromWorker(WM_FLOW_END, 0, 0);
    EXPECT_EQ(bar.GetPos(), 12) << "a success fills the bar";
    EXPECT_EQ(bar.GetUpper(), 12) << "the range stays for the next run";

    PostFromWorker(WM_PROGRESS_RANGE, 0, 0);
    EXPECT_EQ(bar.GetUpper(), 0);
    // Qt draws a moving bar when minimum and maximum are equal. For an upper end of 0 the control
    // therefore reports 0 through GetUpper but gives Qt a maximum that differs from the minimum.
    EXPECT_EQ(bar.value(), bar.minimum()) << "an empty range shows an empty bar, not a busy one";
    EXPECT_NE(bar.maximum(), bar.minimum());
}

// The end is plain to see: the box's icon says whether the run did what it
// was asked, and once the box is gone the status label keeps the outcome and
// the bar is full (a success) or gone (a failure) until the next run.
TEST_F(FenrowDlgReactionsTest, EndOfARunEnablesTheModesAndShowsTheClosingMessageForTheResult)
{
    struct ResultCase {
        int result;
        QString box; // empty: no box
    };
    std::vector<BoxIcon> icons;
    // Takes the place of the fixture's recorder, since this form also receives the icon. It refers
    // to the local icons list, which is gone by TearDown; CloseDialog installs another function
    // before it closes the window, so this one is not called then.
    m_dialog->SetMessageBoxFunction([&](QWidget*, const QString& text, BoxIcon icon) {
        m_boxes.append(text);
        icons.push_back(icon);
    });
    // A result without a box is either the missing device, which still gets an outcome line of its
    // own, or a code such as 3, 99 or -1, which changes nothing in the status text.
    const ResultCase cases[] = {
        {FLOW_RESULT_OK, QStringLiteral("更新完畢，請重新啟動測數速器!")},
        {FLOW_RESULT_DOWNLOAD_FAILED, QStringLiteral("請確認網路連線或請洽客服人員!")},
        {FLOW_RESULT_DEVICE_NOT_READY, {}},
        {3, {}},
        {FLOW_RESULT_FORMAT_FAILED, QStringLiteral("格式化失敗。")},
        {FLOW_RESULT_COPY_FAILED, QStringLiteral("檔案拷貝失敗，請重新更新!")},
        {FLOW_RESULT_CHECK_FAILED, QStringLiteral("檔案檢查失敗，請重新更新!")},
        {FLOW_RESULT_UNPACK_FAILED, QStringLiteral("檔案解壓縮失敗，請重新更新!")},
        {FLOW_RESULT_CARD_NOT_MOUNTED, QStringLiteral("無法重新讀取SD卡，請拔出SD卡再重新插入，然後重新更新!")},
        {FLOW_RESULT_WRITE_PROTECTED,
         QStringLiteral("SD卡有防寫保護，請將SD卡側邊的防寫開關推至解鎖位置，再重新插入SD卡!")},
        {FLOW_RESULT_CARD_LOST_DATA,
         QStringLiteral("SD卡無法保存寫入的資料，可能已損壞或是容量不實的SD卡，請更換SD卡後重新更新!")},
        {99, {}},
        {-1, {}},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.result);
        m_boxes.clear();
        icons.clear();
        // Puts the window into a state that the end of the run has to change: modes and drive list
        // disabled and the bar hidden at 50 of 100. Since 50 is neither the 100 of a success nor
        // the 0 of a failure, a bar left alone would be noticed.
        for (QPushButton* button : {&m_dialog->m_btnPoints, &m_dialog->m_btnRebuild})
            button->setEnabled(false);
        m_dialog->m_cboDrive.setEnabled(false);
        m_dialog->m_prgUpdate.SetRange32(0, 100);
        m_dialog->m_prgUpdate.SetPos(50);
        m_dialog->m_prgUpdate.hide();
        m_dialog->ShowStatusText(QStringLiteral("the run's last text"));
        // Must come before the post, because WM_FLOW_END carries no result itself and the window
        // looks it up in the taskflow.
        RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(c.result);
        PostFromWorker(WM_FLOW_END, 0, 0);
        EXPECT_TRUE(m_dialog->m_btnPoints.isEnabled());
        EXPECT_TRUE(m_dialog->m_btnRebuild.isEnabled());
        EXPECT_TRUE(m_dialog->m_cboDrive.isEnabled());
        EXPECT_FALSE(m_dialog->m_btnFirmware.isVisible()) << "enabled, still hidden";
        EXPECT_EQ(Boxes(), c.box.isEmpty() ? QStringList() : QStringList({c.box}));
        const bool success = c.result == FLOW_RESULT_OK;
        // The icon is looked at only where a box is expected, as the list stays empty otherwise.
        // The assertion on its size guards the access to its first entry.
        if (!c.box.isEmpty()) {
            ASSERT_EQ(icons.size(), 1u);
            EXPECT_EQ(icons[0], success ? BoxIcon::Information : BoxIcon::Warning);
        }
        EXPECT_EQ(m_dialog->m_prgUpdate.isVisible(), success);
        EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), success ? 100 : 0);
        // One line, kept until the next run; a code no task sets leaves the
        // run's last text.
        const QString outcome = success ? QStringLiteral("更新完畢。")
                                : c.result == FLOW_RESULT_DEVICE_NOT_READY
                                    ? QStringLiteral("沒有找到可以更新的SD卡，本次更新未執行。")
                                : c.box.isEmpty() ? QStringLiteral("the run's last text")
                                                  : QStringLiteral("更新失敗。");
        // Read after the box function has returned, so this is the text that stays. A failure
        // replaces the run's last text with a general line, while the details were in the box.
        EXPECT_EQ(Status(), outcome);
        EXPECT_FALSE(Status().contains(QLatin1Char('\n')));
        EXPECT_EQ(m_dialog->m_stcStatus.TextColor(), success ? kStageColor : kStatusColor);
    }
    // The card check's summary is many lines: its first stays.
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_CHECK);
    RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(FLOW_RESULT_CARD_OUTDATED);
    // One missing file makes the summary more than a single line, which is what the cut to its
    // first line needs. The report is sent before the end because the summary is put together from
    // the files reported until then.
    SendFromWorker(WM_CARD_FILE, CARD_FILE_MISSING, reinterpret_cast<LPARAM>("UpdateDB.exe"));
    PostFromWorker(WM_FLOW_END, 0, 0);
    EXPECT_EQ(Status(), QStringLiteral("檢查完畢，SD卡上的資料不是最新的。"));
    EXPECT_EQ(icons.back(), BoxIcon::Warning);
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_POINTS);
}

// Files that came over plain HTTP are named in a line of the closing
// message, whatever the result.
TEST_F(FenrowDlgReactionsTest, TheClosingMessageNamesTheFilesThatCameOverPlainHttp)
{
    // The names are reported once, before both results. The second closing message has to name
    // them again, so the end of a run must not clear the list.
    for (const char* name : {"TW_ULDB.bin", "RO_RES.rar"}) {
        const DownloadPlainNote note{0, name};
        SendFromWorker(WM_DOWNLOAD_PLAIN, note.Pack().wParam, note.Pack().lParam);
    }
    // The names are joined in the order of their arrival and follow the closing text after a line
    // break.
    const QString word = QStringLiteral("\n（TW_ULDB.bin、RO_RES.rar經由未加密的HTTP下載，伺服器未提供HTTPS）");
    for (const auto& [result, closing] :
         {std::pair{FLOW_RESULT_OK, QStringLiteral("更新完畢，請重新啟動測數速器!")},
          std::pair{FLOW_RESULT_COPY_FAILED, QStringLiteral("檔案拷貝失敗，請重新更新!")}}) {
        m_boxes.clear();
        RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(result);
        PostFromWorker(WM_FLOW_END, 0, 0);
        EXPECT_EQ(Boxes(), QStringList({closing + word}));
    }
}

// The window's thread shows the box from within the handling of the send, so the worker cannot go
// on until the box function has returned.
TEST_F(FenrowDlgReactionsTest, WorkerErrorsAreShownInABoxOnTheWindowThreadWhileTheWorkerWaits)
{
    // Atomic because the worker sets workerReturned while the window's thread reads it inside the
    // box function.
    std::atomic<bool> onWindowThread{false};
    std::atomic<bool> workerReturned{false};
    m_dialog->SetMessageBoxFunction([&](QWidget*, const QString& text) {
        onWindowThread = QThread::currentThread() == QApplication::instance()->thread();
        m_boxes.append(text);
        // The worker is still inside its send while the box is up.
        EXPECT_FALSE(workerReturned.load());
    });
    RunOnWorker([&] {
        ShowErrorOn(m_dialog->m_hWnd, "下載失敗：連線逾時");
        // Reached only after the send has come back. Were the error posted instead, this could
        // already be true while the box is up.
        workerReturned = true;
    });
    EXPECT_EQ(Boxes(), QStringList({QStringLiteral("下載失敗：連線逾時")}));
    EXPECT_TRUE(onWindowThread);
}

// Two workers block in a send, one with an error and one with a stage, while the window is
// destroyed. A send left unanswered would hold its worker for good and keep a run from being
// stopped.
TEST_F(FenrowDlgReactionsTest, AWorkerWaitingOnTheWindowIsReleasedWhenTheWindowGoesAway)
{
    // The promises tell when each send has come back, so the test can give it five seconds and
    // report a failure by name.
    std::promise<void> errorShown;
    std::promise<LRESULT> stageSent;
    CNamedTask task("檔案下載中");
    // The workers use this copy of the handle because CloseDialog resets m_dialog while they are
    // still inside their calls.
    const HWND window = m_dialog->m_hWnd;
    std::thread errorWorker([&] {
        ShowErrorOn(window, "網路錯誤");
        errorShown.set_value();
    });
    std::thread stageWorker(
        [&] { stageSent.set_value(SendMessage(window, WM_TASK_STAGE, reinterpret_cast<WPARAM>(&task), 0)); });
    // Neither is answered: this thread does not handle events before closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Called from the thread that would have to answer the sends, so it is the closing itself that
    // must release them.
    CloseDialog();
    auto shown = errorShown.get_future();
    auto sent = stageSent.get_future();
    EXPECT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Both threads have to end before the test returns, since they refer to its local task and
    // promises.
    errorWorker.join();
    stageWorker.join();
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(FenrowDlgReactionsTest, ScreenshotDuringARebuildRun)
{
    // The state a click on the rebuild button leaves, without a real worker:
    // the notifications below play the part of the tasks.
    m_dialog->m_prgUpdate.SetPos(0);
    m_dialog->m_prgUpdate.show();
    for (QPushButton* button : {&m_dialog->m_btnPoints, &m_dialog->m_btnRebuild})
        button->setEnabled(false);
    CNamedTask copying("檔案複製中");
    const char* failed = "/media/card/RO_RES/TW/map_0012.bin";
    // A single worker sends everything, which keeps the order. The range of 20 has to arrive
    // before the count of 13, because a count is cut to the range in force when it is handled.
    RunOnWorker([&] {
        SendMessage(m_dialog->m_hWnd, WM_TASK_STAGE, reinterpret_cast<WPARAM>(&copying), 0);
        PostMessage(m_dialog->m_hWnd, WM_PROGRESS_RANGE, 0, 20);
        PostMessage(m_dialog->m_hWnd, WM_COPY_PROGRESS, 0, 13);
        SendMessage(m_dialog->m_hWnd, WM_COPY_FAILED, ENOSPC, reinterpret_cast<LPARAM>(failed));
    });
    // The failure reported last changes the status text but not the bar, which stays at 13 of 20
    // for the picture.
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 13);
    SaveScreenshot(*m_dialog, "fenrow-rebuild-run");
}

} // namespace

namespace {

TEST_F(FenrowDlgReactionsTest, DownloadAndUnpackShowTheirBytesOnTheBarAndInTheStatusLabel)
{
    // The mode decides what the end of the download does with the bar, so it is set before the
    // first message.
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_POINTS);
    m_dialog->m_prgUpdate.hide();
    // Not const, because the name is changed below to show that the window does not go on reading
    // the sender's text.
    DownloadFileNote file{48'000'000, "RO_RES.rar"};
    const MessageParams packed = file.Pack();
    EXPECT_EQ(SendFromWorker(WM_DOWNLOAD_FILE, packed.wParam, packed.lParam), 0);
    // The send has returned, so the sender is free to reuse its text. Had the window kept only the
    // pointer, the next progress message would show this text in place of RO_RES.rar.
    file.name = "overwritten: the window keeps its own copy";
    EXPECT_TRUE(m_dialog->m_prgUpdate.isVisible());
    EXPECT_EQ(m_dialog->m_prgUpdate.GetUpper(), 48'000'000);
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 0);
    // A megabyte is counted as 1,000,000 bytes with one decimal place: 48,000,000 becomes 48.0,
    // and 12,300,000 below becomes 12.3.
    EXPECT_EQ(Status(), QStringLiteral("RO_RES.rar 0.0 / 48.0 MB"));

    const MessageParams position = DownloadProgressNote{12'300'000}.Pack();
    PostFromWorker(WM_DOWNLOAD_PROGRESS, position.wParam, position.lParam);
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 12'300'000);
    EXPECT_EQ(Status(), QStringLiteral("RO_RES.rar 12.3 / 48.0 MB"));
    EXPECT_EQ(m_dialog->m_stcStatus.TextColor(), kStatusColor);

    // Modes 0 and 1 hide the bar again when their files are in.
    SendFromWorker(WM_DOWNLOAD_END, 0, 0);
    EXPECT_FALSE(m_dialog->m_prgUpdate.isVisible());

    // An archive beyond the bar's int range is counted in coarser units.
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_REBUILD);
    // 6,000,000,000 does not fit into an int, whose largest value is 2,147,483,647. The bar needs
    // a larger unit, while the status text still counts the real bytes.
    const UnpackBeginNote archive{6'000'000'000LL, "BIG.rar"};
    SendFromWorker(WM_UNPACK_BEGIN, archive.Pack().wParam, archive.Pack().lParam);
    PostFromWorker(WM_UNPACK_PROGRESS, 0, 3'000'000'000LL);
    EXPECT_TRUE(m_dialog->m_prgUpdate.isVisible());
    EXPECT_LE(m_dialog->m_prgUpdate.GetUpper(), INT_MAX);
    // Compares the share and not the position, so the test does not depend on the unit chosen.
    // Half of the archive must be half of the bar, and the tolerance leaves room for rounding.
    EXPECT_NEAR(double(m_dialog->m_prgUpdate.GetPos()) / m_dialog->m_prgUpdate.GetUpper(), 0.5, 0.001);
    EXPECT_EQ(Status(), QStringLiteral("BIG.rar 3000.0 / 6000.0 MB"));

    // The next stage clears the amount; an error text would stay.
    CNamedTask next("磁碟格式化中");
    SendFromWorker(WM_TASK_STAGE, reinterpret_cast<WPARAM>(&next), 0);
    EXPECT_TRUE(Status().isEmpty());
    // Puts an amount into the label again, with a total of 1000 and the name borrowed from the
    // archive's note. The failure then replaces it, and the following stage must tell the two
    // apart: it clears an amount but keeps an error.
    SendFromWorker(WM_DOWNLOAD_FILE, 1000, archive.Pack().lParam);
    PostFromWorker(WM_DOWNLOAD_FAILED, 12150, 0);
    SendFromWorker(WM_TASK_STAGE, reinterpret_cast<WPARAM>(&next), 0);
    EXPECT_EQ(Status(), QStringLiteral("下載檔案錯誤，錯誤碼:12150"));
}

} // namespace

namespace {

// The copy counts the bytes bound for the card: the bar and the status label
// follow them (the file counts leave the bar alone meanwhile), the rate and
// time left join once there is enough to go on, and the card's flush is a
// step of its own with its own text and a moving bar.
TEST_F(FenrowDlgReactionsTest, TheCopyShowsItsBytesItsRateAndThenTheFlush)
{
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_REBUILD);
    CNamedTask copying("檔案複製中");
    SendFromWorker(WM_TASK_STAGE, reinterpret_cast<WPARAM>(&copying), 0);
    PostFromWorker(WM_PROGRESS_RANGE, 0, 20);
    const CopyAmountNote amount{40'000'000, ""};
    SendFromWorker(WM_COPY_AMOUNT, amount.Pack().wParam, amount.Pack().lParam);
    // The amount replaces the range of 20 files set just before, so the bar counts bytes from here
    // on.
    EXPECT_EQ(m_dialog->m_prgUpdate.GetUpper(), 40'000'000);
    EXPECT_EQ(Status(), QStringLiteral("0.0 / 40.0 MB"));

    // Four seconds of a copy at 2 MB/s, half a second apart.
    for (int step = 0; step <= 8; ++step) {
        // The first count is the starting point and takes no time. Eight waits of half a second
        // follow, so 8,000,000 bytes in four seconds give 2 MB/s.
        if (step > 0)
            Wait(std::chrono::milliseconds(500));
        PostFromWorker(WM_COPY_PROGRESS, 0, step + 1);
        PostFromWorker(WM_COPY_BYTES, 0, step * 1'000'000L);
        // Step 4 is two seconds after the first count. Before it the label must show the bare
        // amount, because a rate from so short a time would jump about.
        if (step < 4) {
            EXPECT_FALSE(Status().contains(QStringLiteral("MB/s"))) << "no estimate yet at step " << step;
        }
    }
    // The file count had reached 9 by now. It was posted before the bytes in each step and must
    // not have moved the bar.
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 8'000'000) << "the bytes, not the file count";
    const QStringList lines = Status().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << Status().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("8.0 / 40.0 MB"));
    // 32,000,000 bytes remain, which takes 16 seconds at 2 MB/s. The time is shown in steps of
    // five seconds, so 15 or 20 is accepted, and the rate may be off by a tenth.
    const QRegularExpression rate(QStringLiteral("^(1\\.9|2\\.0|2\\.1) MB/s，剩餘約(15|20)秒$"));
    EXPECT_TRUE(rate.match(lines[1]).hasMatch()) << lines[1].toStdString();
    SaveScreenshot(*m_dialog, "fenrow-copy-rate");

    // Every file is written: the wait for the flush is shown as such.
    PostFromWorker(WM_COPY_BYTES, 0, 40'000'000L);
    SendFromWorker(WM_COPY_FLUSH, 0, 0);
    EXPECT_EQ(Status(), QStringLiteral("資料寫入SD卡中，請勿拔出SD卡..."));
    EXPECT_EQ(m_dialog->m_stcStatus.TextColor(), kStatusColor);
    EXPECT_TRUE(m_dialog->m_prgUpdate.IsBusy());
    // The minimum is 0 too, and equal limits are what make Qt draw the moving bar. It shows that
    // work goes on although there is nothing to count.
    EXPECT_EQ(m_dialog->m_prgUpdate.maximum(), 0) << "Qt's moving bar";
    SaveScreenshot(*m_dialog, "fenrow-card-flush");

    // The check comes next: its own amount, its own bar.
    CNamedTask checking("檔案檢查中");
    SendFromWorker(WM_TASK_STAGE, reinterpret_cast<WPARAM>(&checking), 0);
    EXPECT_TRUE(Status().isEmpty()) << "the flush is over";
    const CheckAmountNote check{40'000'000, ""};
    SendFromWorker(WM_CHECK_AMOUNT, check.Pack().wParam, check.Pack().lParam);
    // The first byte count of the check also has to end the busy state left by the flush, or the
    // bar would go on moving without showing a position.
    PostFromWorker(WM_CHECK_BYTES, 0, 10'000'000L);
    EXPECT_FALSE(m_dialog->m_prgUpdate.IsBusy());
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 10'000'000);
    EXPECT_EQ(Status(), QStringLiteral("10.0 / 40.0 MB"));
    // A file count during the check is ignored by the bar just as in the copy: 3 would otherwise
    // replace 10,000,000.
    SendFromWorker(WM_CHECK_PROGRESS, 0, 3);
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 10'000'000);

    // A failure during the flush keeps its text; the end stops the bar.
    SendFromWorker(WM_COPY_FLUSH, 0, 0);
    // Arrives while the bar is busy again. The reason for the failure takes the place of the flush
    // text, which would otherwise still ask the user to leave the card in.
    SendFromWorker(WM_COPY_FAILED, Failure(CardFault::Removed, EIO), reinterpret_cast<LPARAM>("/media/card/"));
    EXPECT_TRUE(Status().contains(QStringLiteral("SD卡已被拔出")));
    RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(FLOW_RESULT_COPY_FAILED);
    PostFromWorker(WM_FLOW_END, 0, 0);
    // The end has to undo the busy state as well as empty and hide the bar, because no further
    // amount arrives to do it.
    EXPECT_FALSE(m_dialog->m_prgUpdate.IsBusy());
    EXPECT_EQ(m_dialog->m_prgUpdate.GetPos(), 0);
    EXPECT_FALSE(m_dialog->m_prgUpdate.isVisible());
    EXPECT_EQ(Status(), QStringLiteral("更新失敗。")) << "the outcome once the box is gone";
}

// A line that stops delivering: the rate shown falls, the time left grows,
// without a message from the worker.
TEST_F(FenrowDlgReactionsTest, AStalledDownloadShowsAFallingRate)
{
    const DownloadFileNote file{100'000'000, "RO_RES.rar"};
    SendFromWorker(WM_DOWNLOAD_FILE, file.Pack().wParam, file.Pack().lParam);
    // Five steps of 5,000,000 bytes, half a second apart, make 25,000,000 bytes in 2.5 seconds,
    // enough time for a rate to be shown.
    for (int step = 0; step <= 5; ++step) {
        if (step > 0)
            Wait(std::chrono::milliseconds(500));
        PostFromWorker(WM_DOWNLOAD_PROGRESS, 0, step * 5'000'000L);
    }
    // Kept for comparison. The test needs a rate on display before the stall, since it is the rate
    // that has to change.
    const QString moving = Status();
    ASSERT_TRUE(moving.contains(QStringLiteral("MB/s"))) << moving.toStdString();
    // Two seconds without a message: the window's own look each second sees it.
    Wait(std::chrono::seconds(2));
    // The window's timer runs in real time, while the rate comes from the test's clock, already
    // two seconds ahead. Waiting up to three real seconds leaves room for a look that comes once a
    // second.
    ASSERT_TRUE(PumpUntil([&] { return Status() != moving; }, std::chrono::seconds(3)));
    // The amount on the first line has not moved, so the change lies in the second line with the
    // rate and the time left.
    EXPECT_TRUE(Status().startsWith(QStringLiteral("RO_RES.rar 25.0 / 100.0 MB\n"))) << Status().toStdString();
    EXPECT_NE(Status(), moving);
}

TEST_F(FenrowDlgReactionsTest, TheCardCheckEndsWithItsSummary)
{
    // The mode has to be set before the end of the run, since it makes the closing message a
    // summary of the files and not the general text.
    SetRunMode(*m_dialog->m_pTaskflow, UPDATE_MODE_CHECK);
    struct File {
        int state;
        const char* path;
    } files[] = {
        {CARD_FILE_CURRENT, "SCDB/TW_ULDB.bin"},
        {CARD_FILE_OUTDATED, "SCDB/TW_ULDB_NV.bin"},
        {CARD_FILE_CURRENT, "UpdateDB.exe"},
        {CARD_FILE_MISSING, "RO_RES/a.bin"},
    };
    // The reports are collected by the window and have no visible result yet. Each path is passed
    // as a pointer, which a send allows because the window has handled it on return.
    for (const File& file : files)
        EXPECT_EQ(SendFromWorker(WM_CARD_FILE, static_cast<WPARAM>(file.state), reinterpret_cast<LPARAM>(file.path)),
                  0);
    RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(FLOW_RESULT_CARD_OUTDATED);
    PostFromWorker(WM_FLOW_END, 0, 0);
    // The counts cover all four files: two current, one outdated, one missing and none damaged.
    // Only the files that are not current are named, so the two current ones appear in the number
    // alone.
    EXPECT_EQ(Boxes(),
              QStringList{QStringLiteral("檢查完畢，SD卡上的資料不是最新的:最新2個，過期1個，缺少1個，損壞0個。\n"
                                         "過期:SCDB/TW_ULDB_NV.bin\n缺少:RO_RES/a.bin\n"
                                         "請按「重建系統資料」更新SD卡!")});
}

} // namespace

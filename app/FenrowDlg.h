#pragma once
// The program's only window: the user picks the device's removable volume and
// presses a mode button; the window hands both to its update flow, starts the
// flow's worker and shows what the tasks report until the run ends.
#include "app/ColorFontStatic.h"
#include "app/DesktopNotifier.h"
#include "app/DropDownComboBox.h"
#include "app/MessageBox.h"
#include "app/ProgressCtrl.h"
#include "app/QtMessageQueue.h"
#include "engine/TaskNotifications.h"
#include "platform/Types.h"
#include "platform/WindowMessages.h"
#include "update/CardCheckTally.h"
#include "update/NotificationDecoder.h"
#include "update/ProgressReadout.h"
#include "update/UpdateRunRequest.h"

#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

class CDriveWatch;
class CFenrowDlgAutoProxy;
class CFileUpdateTaskflow;
class CRearrangeUIDelegate;
class QSocketNotifier;

class CFenrowDlg : public QDialog, private NotificationHandler {
public:
    explicit CFenrowDlg(QWidget* parent = nullptr);
    ~CFenrowDlg() override;

    // Builds the controls from the dialog template and runs OnInitDialog, once.
    void Create();
    // Create, then show the window modally until it ends (see done()).
    int DoModal();
    // Ends the dialog (and DoModal).
    void done(int result) override;
    // Replaces the message box (tests record the texts instead); the
    // function may take the box's icon or not.
    template <typename Function>
    void SetMessageBoxFunction(Function function)
    {
        if constexpr (std::is_invocable_v<Function&, QWidget*, const QString&, BoxIcon>)
            m_fnMessageBox = std::move(function);
        else
            m_fnMessageBox = [function = std::move(function)](QWidget* parent, const QString& text, BoxIcon) mutable {
                function(parent, text);
            };
    }
    // Replaces the question before closing the window stops a run (tests
    // answer it instead of the user).
    void SetStopQuestionFunction(StopQuestionFunction function) { m_fnStopQuestion = std::move(function); }
    // Replaces the question before formatting a card that is not the
    // detector's (tests answer it instead of the user).
    void SetQuestionBoxFunction(QuestionBoxFunction function) { m_fnQuestionBox = std::move(function); }
    // Replaces the steady clock that the rate and time left are measured by
    // (tests step a clock of their own).
    void SetClockFunction(std::function<CProgressReadout::Clock::time_point()> now) { m_fnNow = std::move(now); }
    // The bus whose notification server hears of a run that ended while the
    // user was at another window (the session bus unless set).
    void SetNotificationBus(const QDBusConnection& bus) { m_pNotifier = std::make_unique<CDesktopNotifier>(bus); }

    QWidget* GetDlgItem(int id);
    // True from the start of a run until its end has been handled.
    bool IsRunInProgress() const { return m_bRunInProgress; }

    // The mount point of the drive selected in the list; empty when none is.
    QString SelectedRoot() const;
    // Selects the listed drive of that mount point (the user's later pick
    // included); false when it is not listed. Also before the window is shown.
    bool SelectDrive(const QString& root);

    // What every run of this window starts from (the download host, the
    // drives); a button adds its mode and the card picked. Set before Create.
    UpdateRunRequest m_runRequest;
    // The card chosen in the list when it is there (before the dialog is made).
    void ChooseCard(const QString& root) { m_strChosenRoot = root; }

    BOOL OnInitDialog();
    int FillDriveList();
    // Refills the list and keeps a listed selection; returns the number of volumes.
    int RefreshDriveList();
    void StartUpdate(int mode);
    void SetCaptionWithVersion(const QString& title);
    void ShowStatusText(const QString& text);

    void OnBnClickedPoints();
    void OnBnClickedFirmware();
    void OnBnClickedRebuild();
    // The card check: compares the selected card with the server's files.
    void OnBnClickedCheck();
    void OnCbnDropdownDrive();
    // The mount table changed while the window is open.
    void OnDrivesChanged();
    void OnClose();

    // The window's message map for the task notifications.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    CFenrowDlgAutoProxy* m_pAutoProxy = nullptr;
    QIcon m_hIcon;
    CFileUpdateTaskflow* m_pTaskflow = nullptr;
    CColorFontStatic m_stcStage;
    QPushButton m_btnPoints;
    QPushButton m_btnFirmware;
    QPushButton m_btnRebuild;
    QPushButton m_btnCheck;
    CProgressCtrl m_prgUpdate;
    CDropDownComboBox m_cboDrive;
    CColorFontStatic m_stcStatus;
    CRearrangeUIDelegate* m_pRearrange = nullptr;
    HWND m_hWnd = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter: the focused push button's own press, anywhere else OnOK.
    void keyPressEvent(QKeyEvent* event) override;
    // Enter and Esc (OnOK, OnCancel).
    void accept() override;
    void reject() override;

private:
    void CreateFromTemplate();
    // Names and descriptions for assistive technology, and the keyboard's
    // order through the controls.
    void DescribeControls();
    void DoDataExchange();
    void ConnectHandlers();
    void CreateTaskflow();
    void RearrangeControls();
    // Makes room for the user's language: the window grows as far as its
    // longest texts need (the program's own texts fit the template as it is).
    void FitTextsToLanguage();
    // Widens the window and its column of controls by extra pixels, the
    // drive caption by captionExtra of them (the list beside it moves).
    void Widen(int extra, int captionExtra);
    // Makes the label taller by extra pixels, and moves what is below it down.
    void Heighten(CColorFontStatic& label, int extra);
    void WatchDrives();
    void EnableModeButtons(bool enable);
    // The list and the mode buttons while no run goes on.
    void EnableIdleControls();
    // Closing during a run: asks first; true when the user said stop and
    // the run is over, so that the window may end.
    bool StopRunIfUserAgrees();
    // Stops the run and waits for its worker while handling its
    // notifications, then says what the run left on the card.
    void StopRun();
    QString StopQuestionNow() const;
    // After a run's closing box (closed: there was one): its outcome in one
    // line, until the next run.
    void ShowOutcome(int result, bool closed);
    void ShowStageText(const QString& text);
    void MessageBox(const QString& text, BoxIcon icon = BoxIcon::Warning);
    // The closing message of a run, also as a desktop notice when the user's
    // eyes are elsewhere.
    void ShowClosingMessage(const QString& text, int result);
    // True while this window, or a box it shows, is the active window.
    bool IsUserHere() const;
    // Hides the window while an automation client holds it; else ends it.
    void EndOrHide(int result);
    // Before a rebuild: false when the selected card holds files that are not
    // the detector's and the user does not want them lost; true when it may be
    // formatted (m_bForeignCardConfirmed: the user said so for such files).
    bool ConfirmFormat();
    void ShowAmountText();

    // The reactions to the task notifications (see NotificationDecoder.h).
    void OnTaskStage(const CTask* task) override;
    void OnFlowEnd() override;
    void OnCopyFailed(const CardFailure& failure, const std::string& path) override;
    void OnFilesDone(long count) override;
    void OnProgressRange(long bound) override;
    void OnCheckFailed(const CardFailure& failure, const std::string& path) override;
    // Shows why a found card was refused (write protection, mounted for another
    // user); the other codes show nothing.
    void OnDeviceStatus(int status, const std::string& root) override;
    void OnDownloadFailed(int code) override;
    void OnFormatDone(long status) override;
    void OnShowError(const std::string& text) override;
    void OnAmountBegin(const std::string& name, long long total) override;
    void OnAmountProgress(long long done) override;
    void OnDownloadEnd() override;
    void OnCopyFlush() override;
    void OnCardFile(int state, const std::string& path) override;
    void OnPlainDownload(const std::string& name) override;
    // No progress message for a while: the rate shown falls with time.
    void OnAmountTick();

    QLabel m_stcDrive;
    CQtMessageQueue m_queue;
    // Made on the first notice unless a test has set the bus.
    std::unique_ptr<CDesktopNotifier> m_pNotifier;
    // The program's name, as the caption and the desktop entry show it.
    QString m_strTitle;
    MessageBoxFunction m_fnMessageBox = [](QWidget* parent, const QString& text, BoxIcon icon) {
        AfxMessageBox(parent, text, icon);
    };
    StopQuestionFunction m_fnStopQuestion = StopQuestionBox;
    QuestionBoxFunction m_fnQuestionBox = FormatQuestionBox;
    QEventLoop* m_pModalLoop = nullptr;
    bool m_bCreated = false;
    bool m_bEnded = false;
    bool m_bRunInProgress = false;
    // From the user's "stop" until the worker has ended.
    bool m_bStopping = false;
    // The root the user picked or last ran on: a refill selects it again when
    // it is listed, also after it was gone for a while (a format remounts it).
    QString m_strChosenRoot;
    // The last ConfirmFormat's answer about a card with files that are not
    // the detector's, for the rebuild it let start.
    bool m_bForeignCardConfirmed = false;
    std::unique_ptr<CDriveWatch> m_pDriveWatch;
    std::unique_ptr<QSocketNotifier> m_pDriveNotifier;
    // The file, archive or card whose bytes the bar counts, kept from the
    // sent message that announced it; the bar counts in units of 2^shift
    // bytes. While it is there the copy's and check's file counts leave the
    // bar alone (the bytes say more).
    CProgressReadout m_amount;
    int m_nAmountShift = 0;
    QTimer m_amountTick;
    CProgressReadout::Clock::time_point m_lastAmountMessage;
    // Where the amount's rate and the stalled line's check take the time from.
    std::function<CProgressReadout::Clock::time_point()> m_fnNow = [] { return CProgressReadout::Clock::now(); };
    // What the status label shows of the amount (or the flush): the next
    // stage clears it, never an error text.
    QString m_strAmountText;
    // The card check's files, for its closing summary.
    CardCheckTally m_cardFiles;
    std::vector<std::string> m_plainFiles; // the run's files that came over plain HTTP
};

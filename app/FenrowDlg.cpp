#include "app/FenrowDlg.h"

#include "app/ControlTexts.h"
#include "app/DialogUnits.h"
#include "app/FenrowDlgAutoProxy.h"
#include "app/FileVersion.h"
#include "app/RearrangeUIDelegate.h"
#include "app/Resources.h"
#include "app/UiText.h"
#include "blockdev/DriveSource.h"
#include "device/DriveWatch.h"
#include "files/Paths.h"
#include "platform/ProgramFolder.h"
#include "res/FenrowDialog.h"
#include "update/CardSurvey.h"
#include "update/DriveDescription.h"
#include "update/FileUpdateTaskflow.h"
#include "update/SDDetectorTask.h"
#include "update/StatusTexts.h"
#include "update/StoppedRun.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const QColor kStageColor(0, 127, 127);
const QColor kStatusColor(127, 0, 0);
constexpr int kStageFontSize = 16;
constexpr int kStatusFontSize = 10;

// The text as a screen reader should say it: without the mnemonic (the
// Chinese texts' "(&X)" at the end, a translation's "&" before its letter)
// and without the blank that the rebuild button's text begins with.
QString WithoutMnemonic(QString text)
{
    static const QRegularExpression kSuffix(QStringLiteral("\\(&.\\)$"));
    static const QRegularExpression kMarker(QStringLiteral("&(?=[^&])"));
    return text.remove(kSuffix).remove(kMarker).trimmed();
}

QString ControlText(QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return QString();
}

void SetControlText(QWidget* control, const QString& text)
{
    // The colour labels and the drive list are neither buttons nor QLabels, so the template's text
    // is dropped for them.
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
}

} // namespace

CFenrowDlg::CFenrowDlg(QWidget* parent) : QDialog(parent), m_hIcon(LoadIcon(IDR_MAINFRAME)), m_queue(this)
{
}

CFenrowDlg::~CFenrowDlg()
{
    // The proxy points back at this dialog; clearing that pointer keeps it from reaching a dialog
    // that is gone.
    if (m_pAutoProxy != nullptr)
        m_pAutoProxy->m_pDialog = nullptr;
    // A worker waiting on a send to this window is released first, so that the
    // flow's destruction can stop it.
    if (m_hWnd != nullptr) {
        UnregisterWindow(m_hWnd);
        m_hWnd = nullptr;
    }
    CTaskFlow::Destroy(m_pTaskflow);
    m_pTaskflow = nullptr;
    // Already null if OnClose ran before, which makes this delete harmless.
    delete m_pRearrange;
}

void CFenrowDlg::Create()
{
    if (m_bCreated)
        return;
    m_bCreated = true;
    // The order matters: attaching a label in DoDataExchange copies its font, which
    // CreateFromTemplate must have set through the dialog, and OnInitDialog sets label texts,
    // which SetText ignores before the attachment.
    CreateFromTemplate();
    DoDataExchange();
    ConnectHandlers();
    OnInitDialog();
}

int CFenrowDlg::DoModal()
{
    Create();
    // Not QDialog::exec: its loop ends when the dialog is hidden, and a dialog
    // hidden for an automation client still runs until it ends.
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    m_pModalLoop = &loop;
    // done() may have been called before the loop exists. It then has no loop to stop, and exec()
    // would wait for an end that is already past.
    if (!m_bEnded)
        loop.exec(QEventLoop::DialogExec);
    // The loop is a local object, so the pointer must not outlive this call.
    m_pModalLoop = nullptr;
    return result();
}

void CFenrowDlg::done(int result)
{
    // Stores the result that DoModal returns once its loop has stopped.
    QDialog::done(result);
    m_bEnded = true;
    if (m_pModalLoop != nullptr)
        m_pModalLoop->exit();
}

QWidget* CFenrowDlg::GetDlgItem(int id)
{
    // Returns pointers to members, so callers must not delete them. An item added to
    // kFenrowDialogItems needs a case here, because CreateFromTemplate uses the result without a
    // null check.
    switch (id) {
    case IDC_BTN_POINTS:
        return &m_btnPoints;
    case IDC_BTN_FIRMWARE:
        return &m_btnFirmware;
    case IDC_BTN_REBUILD:
        return &m_btnRebuild;
    case IDC_BTN_CHECK:
        return &m_btnCheck;
    case IDC_PRG_UPDATE:
        return &m_prgUpdate;
    case IDC_STC_STAGE:
        return &m_stcStage;
    case IDC_STC_STATUS:
        return &m_stcStatus;
    case IDC_STC_DRIVE:
        return &m_stcDrive;
    case IDC_CBO_DRIVE:
        return &m_cboDrive;
    default:
        return nullptr;
    }
}

void CFenrowDlg::CreateFromTemplate()
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(UiText(kFenrowDialog.caption));
    setFont(MakeDialogFont(kFenrowDialog.fontFace, kFenrowDialog.fontPointSize));
    const CDialogUnits units(font());
    resize(units.ToPixelsX(kFenrowDialog.cx), units.ToPixelsY(kFenrowDialog.cy));

    for (const DialogItemTemplate& item : kFenrowDialogItems) {
        QWidget* control = GetDlgItem(item.id);
        control->setParent(this);
        QRect place = units.MapDialogRect(item.x, item.y, item.cx, item.cy);
        // A drop-down list's template height includes the opened list.
        if (item.id == IDC_CBO_DRIVE)
            place.setHeight(control->sizeHint().height());
        control->setGeometry(place);
        SetControlText(control, UiText(item.text));
        control->setVisible(true);
    }
    // Plain push buttons: none is ever the default one, so Enter on the list
    // cannot start an update.
    for (QPushButton* button : {&m_btnPoints, &m_btnFirmware, &m_btnRebuild, &m_btnCheck}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    for (CColorFontStatic* label : {&m_stcStage, &m_stcStatus})
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_stcDrive.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DescribeControls();
}

void CFenrowDlg::DescribeControls()
{
    for (const DialogItemAccessibility& item : kFenrowDialogAccessibility) {
        QWidget* control = GetDlgItem(item.id);
        control->setAccessibleName(item.name != nullptr ? UiText(item.name) : WithoutMnemonic(ControlText(control)));
        control->setAccessibleDescription(UiText(item.description));
    }
    // A reader names the list by its caption.
    m_stcDrive.setBuddy(&m_cboDrive);
    // Top to bottom, as the controls stand once the rebuild button has taken
    // the hidden firmware button's place.
    setTabOrder(&m_cboDrive, &m_btnPoints);
    setTabOrder(&m_btnPoints, &m_btnFirmware);
    setTabOrder(&m_btnFirmware, &m_btnRebuild);
    setTabOrder(&m_btnRebuild, &m_btnCheck);
}

void CFenrowDlg::DoDataExchange()
{
    m_stcStage.SubclassDlgItem(this);
    m_stcStatus.SubclassDlgItem(this);
}

void CFenrowDlg::ConnectHandlers()
{
    connect(&m_btnPoints, &QPushButton::clicked, this, [this] { OnBnClickedPoints(); });
    connect(&m_btnFirmware, &QPushButton::clicked, this, [this] { OnBnClickedFirmware(); });
    connect(&m_btnRebuild, &QPushButton::clicked, this, [this] { OnBnClickedRebuild(); });
    connect(&m_btnCheck, &QPushButton::clicked, this, [this] { OnBnClickedCheck(); });
    m_amountTick.setInterval(1000);
    connect(&m_amountTick, &QTimer::timeout, this, [this] { OnAmountTick(); });
    m_cboDrive.SetDropDownHandler([this] { OnCbnDropdownDrive(); });
    connect(&m_cboDrive, &QComboBox::activated, this,
            [this](int index) { m_strChosenRoot = m_cboDrive.itemData(index).toString(); });
    // The closed list may cut a long entry: the whole of it on a hover.
    connect(&m_cboDrive, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_cboDrive.setToolTip(index < 0 ? QString() : m_cboDrive.itemText(index)); });
}

BOOL CFenrowDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    m_prgUpdate.hide();
    CreateTaskflow();

    ShowStatusText(UiText("錯誤訊息顯示"));
    ShowStageText(UiText("更新階段顯示"));

    const QString title = LoadString(IDS_TITLE);
    m_strTitle = title;
    const QString noDevice = LoadString(IDS_NO_DEVICE);

    m_pRearrange = new CRearrangeUIDelegate(this);
    RearrangeControls();
    // The caption is part of what the window makes room for.
    SetCaptionWithVersion(title);
    FitTextsToLanguage();

    WatchDrives();
    if (RefreshDriveList() == 0) {
        MessageBox(noDevice);
        EnableModeButtons(false);
    }
    return TRUE;
}

void CFenrowDlg::CreateTaskflow()
{
    m_pTaskflow = new CFileUpdateTaskflow;
    m_hWnd = RegisterWindow(
        m_queue, [this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
    m_pTaskflow->m_hWnd = m_hWnd;
}

void CFenrowDlg::RearrangeControls()
{
    m_btnFirmware.hide();
    // Both gaps are measured before a control moves; read later, they would no longer be the
    // template's.
    const int gap = m_pRearrange->GapBetween(&m_prgUpdate, &m_btnRebuild);
    const int checkGap = m_pRearrange->GapBetween(&m_btnCheck, &m_prgUpdate);
    m_pRearrange->PlaceLike(&m_btnFirmware, &m_btnRebuild);
    // The bar moves before the check's button, which takes its own place from the bar.
    m_pRearrange->PlaceBelow(&m_prgUpdate, &m_btnRebuild, gap);
    // The check's button stays under the bar.
    m_pRearrange->PlaceBelow(&m_btnCheck, &m_prgUpdate, checkGap);
    m_pRearrange->ShrinkOwnerHeight();
}

namespace {

// The widest a label may grow, in halves of its width, before it grows
// taller instead: a window twice as wide as tall reads badly.
constexpr int kLabelWidthLimitHalves = 3;

// What the label's contents need beyond its width for all its texts to fit
// its height when wrapped, up to the limit.
int LabelWidthNeed(const CColorFontStatic& label, const QStringList& texts)
{
    const QRect client = label.contentsRect();
    const auto fitAt = [&](int width) {
        return std::ranges::all_of(texts, [&](const QString& text) {
            const QSize extent = label.TextExtent(text, width);
            return extent.width() <= width && extent.height() <= client.height();
        });
    };
    int width = client.width();
    while (!fitAt(width) && 2 * width < client.width() * kLabelWidthLimitHalves)
        width += 4;
    return width - client.width();
}

int LabelHeightNeed(const CColorFontStatic& label, const QStringList& texts)
{
    const QRect client = label.contentsRect();
    int height = client.height();
    for (const QString& text : texts)
        height = std::max(height, label.TextExtent(text, client.width()).height());
    return height - client.height();
}

// The title bar shows an icon and the window's buttons beside the title; its
// font is the desktop's, the application's font the best guess of it.
int TitleWidthNeed(const QWidget& window)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 3 * bar - window.width();
}

} // namespace

void CFenrowDlg::FitTextsToLanguage()
{
    const QStringList stageTexts = StageLabelTexts(*m_pTaskflow);
    const QStringList statusTexts = StatusLabelTexts();
    int extra = std::max(
        {0, TitleWidthNeed(*this), LabelWidthNeed(m_stcStage, stageTexts), LabelWidthNeed(m_stcStatus, statusTexts)});
    for (QPushButton* button : {&m_btnPoints, &m_btnRebuild, &m_btnCheck})
        extra = std::max(extra, button->sizeHint().width() - button->width());
    const int captionExtra = std::max(0, m_stcDrive.sizeHint().width() - m_stcDrive.width());
    extra = std::max(extra, captionExtra);
    if (extra > 0)
        Widen(extra, captionExtra);
    // What the widest window still cannot hold on the labels' lines goes on
    // more lines.
    Heighten(m_stcStage, LabelHeightNeed(m_stcStage, stageTexts));
    Heighten(m_stcStatus, LabelHeightNeed(m_stcStatus, statusTexts));
}

void CFenrowDlg::Widen(int extra, int captionExtra)
{
    resize(width() + extra, height());
    for (QWidget* control :
         {static_cast<QWidget*>(&m_stcStage), static_cast<QWidget*>(&m_stcStatus), static_cast<QWidget*>(&m_btnPoints),
          static_cast<QWidget*>(&m_btnFirmware), static_cast<QWidget*>(&m_btnRebuild),
          static_cast<QWidget*>(&m_prgUpdate), static_cast<QWidget*>(&m_btnCheck)})
        control->resize(control->width() + extra, control->height());
    m_stcDrive.resize(m_stcDrive.width() + captionExtra, m_stcDrive.height());
    m_cboDrive.setGeometry(m_cboDrive.x() + captionExtra, m_cboDrive.y(), m_cboDrive.width() + extra - captionExtra,
                           m_cboDrive.height());
}

void CFenrowDlg::Heighten(CColorFontStatic& label, int extra)
{
    if (extra <= 0)
        return;
    const int below = label.geometry().bottom();
    for (QObject* child : children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control != nullptr && control != &label && control->y() > below)
            control->move(control->x(), control->y() + extra);
    }
    label.resize(label.width(), label.height() + extra);
    resize(width(), height() + extra);
}

// Started before the list is filled, so that no change falls between.
void CFenrowDlg::WatchDrives()
{
    m_pDriveWatch = std::make_unique<CDriveWatch>(m_runRequest.driveSource);
    if (m_pDriveWatch->Fd() < 0)
        return; // the list then follows the table only when it is opened
    // The notifier is declared after the watch in the class and so is destroyed first, while the
    // watch behind its descriptor still exists.
    m_pDriveNotifier = std::make_unique<QSocketNotifier>(m_pDriveWatch->Fd(), QSocketNotifier::Read);
    connect(m_pDriveNotifier.get(), &QSocketNotifier::activated, this, [this] { OnDrivesChanged(); });
}

void CFenrowDlg::OnDrivesChanged()
{
    if (m_pDriveWatch->TakeChanges().empty())
        return;
    // No box here: a card pulled is no mistake of the user's.
    const int count = RefreshDriveList();
    // Volumes alone are not enough: a card plugged in during a run must not make a second start
    // possible.
    EnableModeButtons(count > 0 && !m_bRunInProgress);
}

int CFenrowDlg::RefreshDriveList()
{
    const QString shown = SelectedRoot();
    m_cboDrive.clear();
    const int count = FillDriveList();
    for (const QString& root : {m_strChosenRoot, shown}) {
        const int index = root.isEmpty() ? -1 : m_cboDrive.findData(root);
        if (index >= 0) {
            m_cboDrive.setCurrentIndex(index);
            break;
        }
    }
    return count;
}

// Each entry shows the card as the user knows it; its value is the root.
int CFenrowDlg::FillDriveList()
{
    const std::vector<std::string> roots = m_runRequest.driveSource.Roots();
    int count = 0;
    int widest = 0;
    const QFontMetrics metrics(m_cboDrive.font());
    for (const std::string& root : roots) {
        if (root.empty())
            break;
        if (m_runRequest.driveSource.DriveType(root) == DRIVE_REMOVABLE) {
            const QString text =
                QString::fromStdString(DriveDescriptionText(DescribeDrive(m_runRequest.driveSource, root)));
            m_cboDrive.addItem(text, QString::fromStdString(root));
            widest = std::max(widest, metrics.horizontalAdvance(text));
            ++count;
        }
    }
    // The opened list is as wide as its widest entry (never narrower than the box).
    const int chrome = 2 * m_cboDrive.view()->frameWidth() +
                       m_cboDrive.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &m_cboDrive) +
                       metrics.averageCharWidth() * 4;
    m_cboDrive.view()->setMinimumWidth(widest + chrome);
    m_cboDrive.setCurrentIndex(m_cboDrive.count() > 0 ? 0 : -1);
    return count;
}

QString CFenrowDlg::SelectedRoot() const
{
    const int index = m_cboDrive.currentIndex();
    return index < 0 ? QString() : m_cboDrive.itemData(index).toString();
}

bool CFenrowDlg::SelectDrive(const QString& root)
{
    const int index = root.isEmpty() ? -1 : m_cboDrive.findData(root);
    if (index < 0)
        return false;
    m_cboDrive.setCurrentIndex(index);
    m_strChosenRoot = root;
    return true;
}

void CFenrowDlg::OnCbnDropdownDrive()
{
    if (RefreshDriveList() <= 0) {
        MessageBox(UiText("請確認是否已將Quorval機器接到電腦上!"));
        EnableModeButtons(false);
        return;
    }
    // Opening the list must not offer a second start while a run goes on.
    if (!m_bRunInProgress)
        EnableModeButtons(true);
}

void CFenrowDlg::OnBnClickedPoints()
{
    // A points or firmware run starts with the bar hidden, while rebuild and check show it. The
    // position is reset in each case, so nothing is left from an earlier run.
    m_prgUpdate.hide();
    m_prgUpdate.SetPos(0);
    StartUpdate(UPDATE_MODE_POINTS);
}

void CFenrowDlg::OnBnClickedFirmware()
{
    m_prgUpdate.hide();
    m_prgUpdate.SetPos(0);
    StartUpdate(UPDATE_MODE_FIRMWARE);
}

void CFenrowDlg::OnBnClickedRebuild()
{
    if (!ConfirmFormat())
        return; // nothing started, nothing downloaded
    m_prgUpdate.SetPos(0);
    m_prgUpdate.show();
    StartUpdate(UPDATE_MODE_REBUILD);
}

void CFenrowDlg::OnBnClickedCheck()
{
    m_prgUpdate.SetPos(0);
    m_prgUpdate.show();
    StartUpdate(UPDATE_MODE_CHECK);
}

// Asked before the run starts, so that the user does not wait for the
// downloads first; the format task asks the card again when its turn comes.
bool CFenrowDlg::ConfirmFormat()
{
    m_bForeignCardConfirmed = false;
    if (m_cboDrive.currentIndex() < 0)
        return true; // no card picked: the run finds none, or the first ready one, and asks it then
    const CardSurvey survey = SurveyCard(m_runRequest.driveSource, SelectedRoot().toStdString());
    if (!survey.NeedsQuestion())
        return true;
    if (!m_fnQuestionBox || !m_fnQuestionBox(this, QString::fromStdString(FormatQuestionText(survey))))
        return false;
    m_bForeignCardConfirmed = true;
    return true;
}

void CFenrowDlg::StartUpdate(int mode)
{
    EnableModeButtons(false);
    m_stcStage.SetText(QString());
    m_stcStatus.SetText(QString());
    m_amount.End();
    m_amountTick.stop();
    m_cardFiles = CardCheckTally();
    m_plainFiles.clear();
    // Where this run keeps its files, by the program folder as it is now: the
    // window may have stayed open while its folder changed hands.
    UpdateRunRequest request = MakeRunRequest(m_runRequest);
    request.mode = mode;
    request.cardRoot = SelectedRoot().toStdString();
    request.foreignCardConfirmed = mode == UPDATE_MODE_REBUILD && m_bForeignCardConfirmed;
    if (m_cboDrive.currentIndex() >= 0)
        m_strChosenRoot = SelectedRoot();
    // The flow refuses a start while an earlier run is still inside its chain;
    // that run then stays the one in progress.
    switch (m_pTaskflow->StartRun(request)) {
    case CFileUpdateTaskflow::RunStart::Started:
        m_bRunInProgress = true;
        // Another card picked now would be shown while the run writes the first.
        m_cboDrive.setEnabled(false);
        break;
    case CFileUpdateTaskflow::RunStart::Busy:
        MessageBox(UiText("另一個更新正在使用本程式的資料夾，本次更新未執行。\n請等該更新結束後再試一次。"));
        EnableModeButtons(true);
        break;
    case CFileUpdateTaskflow::RunStart::NotStarted:
        break;
    }
}

void CFenrowDlg::SetCaptionWithVersion(const QString& title)
{
    setWindowTitle(title + QLatin1Char(' ') + QString::fromStdString(FormatVersionText(FENROW_VERSION)));
}

void CFenrowDlg::ShowStatusText(const QString& text)
{
    m_stcStatus.SetText(text)->SetTextColor(kStatusColor)->SetFontSize(kStatusFontSize);
}

void CFenrowDlg::ShowStageText(const QString& text)
{
    m_stcStage.SetText(text)->SetTextColor(kStageColor)->SetFontSize(kStageFontSize);
}

void CFenrowDlg::EnableModeButtons(bool enable)
{
    for (QPushButton* button : {&m_btnPoints, &m_btnFirmware, &m_btnRebuild, &m_btnCheck})
        button->setEnabled(enable);
}

void CFenrowDlg::EnableIdleControls()
{
    m_cboDrive.setEnabled(true);
    EnableModeButtons(m_cboDrive.count() > 0);
    // The keyboard's place went with the disabled controls.
    if (isActiveWindow() && focusWidget() == nullptr)
        m_cboDrive.setFocus(Qt::OtherFocusReason);
}

void CFenrowDlg::MessageBox(const QString& text, BoxIcon icon)
{
    if (m_fnMessageBox)
        m_fnMessageBox(this, text, icon);
}

void CFenrowDlg::ShowClosingMessage(const QString& text, int result)
{
    // Before the box: the box waits for the user, the notice is for bringing
    // the user back.
    if (!IsUserHere()) {
        if (m_pNotifier == nullptr)
            m_pNotifier = std::make_unique<CDesktopNotifier>();
        m_pNotifier->Notify(m_strTitle, text,
                            result == FLOW_RESULT_OK ? CDesktopNotifier::Urgency::Normal
                                                     : CDesktopNotifier::Urgency::Critical);
    }
    MessageBox(text, result == FLOW_RESULT_OK ? BoxIcon::Information : BoxIcon::Warning);
}

bool CFenrowDlg::IsUserHere() const
{
    for (const QWidget* window = QApplication::activeWindow(); window != nullptr; window = window->parentWidget()) {
        if (window == this)
            return true;
    }
    return false;
}

void CFenrowDlg::OnClose()
{
    delete m_pRearrange;
    // Set to null because closing can happen again after the window was only hidden, and the
    // destructor deletes the pointer too.
    m_pRearrange = nullptr;
}

void CFenrowDlg::closeEvent(QCloseEvent* event)
{
    OnClose();
    if (m_pAutoProxy != nullptr) {
        // Hidden, not closed: a closed last window would end the program.
        event->ignore();
        hide();
        return;
    }
    if (m_bRunInProgress && !StopRunIfUserAgrees()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool CFenrowDlg::StopRunIfUserAgrees()
{
    if (m_bStopping)
        return false; // asked already: the stop is under way
    const bool stop = m_fnStopQuestion && m_fnStopQuestion(this, [this] { return StopQuestionNow(); });
    // A run that ended while the user read has shown its own end: the
    // window stays unless the user said stop.
    if (!stop)
        return false;
    if (m_bRunInProgress)
        StopRun();
    return true;
}

QString CFenrowDlg::StopQuestionNow() const
{
    if (!m_bRunInProgress || m_bStopping)
        return QString();
    return QString::fromStdString(
        StopQuestionText(m_stcStage.GetWindowText().toStdString(), m_pTaskflow->CardLeftIfStopped()));
}

void CFenrowDlg::StopRun()
{
    m_bStopping = true;
    ShowStatusText(QString::fromUtf8(StoppingText()));
    m_pTaskflow->RequestStop();
    // The worker's sends are answered meanwhile (a task waits on them), up to
    // the flow's own stop wait; the window's end then leaves the rest to the
    // flow's destruction.
    QElapsedTimer waited;
    waited.start();
    QEventLoop waiting;
    QTimer look;
    connect(&look, &QTimer::timeout, &waiting, [&] {
        if (!m_pTaskflow->IsWorkerRunning() || waited.elapsed() >= m_pTaskflow->m_dwStopTimeoutMs)
            waiting.quit();
    });
    look.start(10);
    if (m_pTaskflow->IsWorkerRunning())
        waiting.exec();
    // An end notice posted just before the worker ended: the run got to its end.
    QApplication::processEvents();
    m_bStopping = false;
    if (!m_bRunInProgress)
        return;
    m_bRunInProgress = false;
    m_amount.End();
    m_amountTick.stop();
    m_prgUpdate.hide();
    const CardAfterStop card = m_pTaskflow->CardLeftIfStopped();
    const QString text = QString::fromUtf8(StoppedRunText(card));
    ShowStatusText(text);
    MessageBox(text, card == CardAfterStop::Unchanged ? BoxIcon::Information : BoxIcon::Warning);
    EnableIdleControls();
}

void CFenrowDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries this modifier; left in, it would count as a modified key
    // and go to QDialog.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    // Without focus on a usable push button, for example on the drive list or a disabled button,
    // Enter accepts the dialog instead.
    if (button != nullptr && button->isVisible() && button->isEnabled())
        button->click();
    else
        accept();
}

// During a run Enter and Esc do nothing: a stray key must not stop it.
void CFenrowDlg::accept()
{
    if (!m_bRunInProgress)
        EndOrHide(QDialog::Accepted);
}

void CFenrowDlg::reject()
{
    if (!m_bRunInProgress)
        EndOrHide(QDialog::Rejected);
}

void CFenrowDlg::EndOrHide(int result)
{
    // Hiding discards the result and leaves DoModal's loop running, since only done() stops it.
    if (m_pAutoProxy != nullptr)
        hide();
    else
        done(result);
}

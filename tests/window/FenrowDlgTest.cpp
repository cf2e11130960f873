#include "DialogFixture.h"
#include "QtTestSupport.h"

#include "app/DialogUnits.h"
#include "app/RearrangeUIDelegate.h"
#include "files/Paths.h"
#include "files/UpdateLock.h"
#include "res/FenrowDialog.h"
#include "support/UiLanguageScope.h"
#include "update/CardSurvey.h"
#include "update/DriveDescription.h"
#include "update/FileUpdateTaskflow.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"
#include "update/StoppedRun.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace {

const QColor kStageColor(0, 127, 127);
const QColor kStatusColor(127, 0, 0);

using FenrowDlgTest = DialogFixture;

// A card that holds the user's own files and none of the detector's.
CardSurvey ForeignCard()
{
    CardSurvey survey;
    survey.root = "/media/alice/CAMERA/";
    survey.label = "CAMERA";
    survey.sizeBytes = 7'948'206'080ULL;
    survey.tally = {123, 45'600'000};
    survey.otherNames = {"DCIM/", "notes.txt"};
    return survey;
}

// What the next modal box shows, read once it is up; then answer gives it
// its answer.
struct BoxSeen {
    QString text;
    QStringList buttons; // sorted
    QString defaultButton;
};

void ReadNextBox(BoxSeen& seen, std::function<void(QMessageBox&)> answer)
{
    QTimer::singleShot(0, [&seen, answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        seen.buttons.sort();
        seen.defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
        answer(*box);
    });
}

// Answers a box as the user would: press is a button's text to click, ""
// for Enter on the default button, null for Esc.
void AnswerBox(QMessageBox& box, const char* press)
{
    if (press == nullptr) {
        PressKey(box, Qt::Key_Escape);
    } else if (std::string(press).empty()) {
        PressKey(box, Qt::Key_Return);
    } else {
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == QString::fromUtf8(press))
                button->click();
        }
    }
}

QStringList ListEntries(CFenrowDlg& dialog)
{
    QStringList entries;
    for (int i = 0; i < dialog.m_cboDrive.count(); ++i)
        entries << dialog.m_cboDrive.itemData(i).toString();
    return entries;
}

bool ModeButtonsEnabled(CFenrowDlg& dialog)
{
    EXPECT_EQ(dialog.m_btnPoints.isEnabled(), dialog.m_btnRebuild.isEnabled());
    EXPECT_EQ(dialog.m_btnPoints.isEnabled(), dialog.m_btnCheck.isEnabled()) << "the card check goes with them";
    return dialog.m_btnPoints.isEnabled();
}

TEST_F(FenrowDlgTest, StartsWithTheRemovableVolumesInTheirOrderAndTheFirstSelected)
{
    AddFixedVolume("system");
    const std::string card = AddRemovableVolume("card");
    const std::string stick = AddRemovableVolume("stick");
    CFenrowDlg& dialog = OpenDialog();

    EXPECT_EQ(ListEntries(dialog), QStringList({QString::fromStdString(card), QString::fromStdString(stick)}));
    EXPECT_EQ(dialog.m_cboDrive.currentIndex(), 0);
    EXPECT_TRUE(ModeButtonsEnabled(dialog));
    EXPECT_TRUE(dialog.m_btnPoints.isVisible());
    EXPECT_TRUE(dialog.m_btnRebuild.isVisible());
    EXPECT_FALSE(dialog.m_btnFirmware.isVisible());
    EXPECT_FALSE(dialog.m_prgUpdate.isVisible());
    EXPECT_TRUE(Boxes().isEmpty());

    EXPECT_EQ(dialog.m_stcStage.GetWindowText(), QStringLiteral("更新階段顯示"));
    EXPECT_EQ(dialog.m_stcStage.TextColor(), kStageColor);
    EXPECT_EQ(dialog.m_stcStage.LabelFont().pointSize(), 16);
    EXPECT_EQ(dialog.m_stcStatus.GetWindowText(), QStringLiteral("錯誤訊息顯示"));
    EXPECT_EQ(dialog.m_stcStatus.TextColor(), kStatusColor);
    EXPECT_EQ(dialog.m_stcStatus.LabelFont().pointSize(), 10);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nimbrel更新程式 V ") + QStringLiteral(FENROW_VERSION));
    EXPECT_TRUE(dialog.windowTitle().contains(QRegularExpression(QStringLiteral(" V \\d+\\.\\d+\\.\\d+\\.\\d+$"))));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    ASSERT_NE(dialog.m_pTaskflow, nullptr);
    EXPECT_EQ(dialog.m_pTaskflow->m_hWnd, dialog.m_hWnd);
    EXPECT_TRUE(IsWindow(dialog.m_hWnd));
    EXPECT_EQ(dialog.m_pTaskflow->GetResult(), FLOW_RESULT_OK);

    SaveScreenshot(dialog, "fenrow-startup");
}

// The session agent's Open Fenrow (fenrow -Card ROOT): that card is chosen;
// a card that has gone meanwhile leaves the first one chosen.
TEST_F(FenrowDlgTest, StartsWithTheCardItWasOpenedOnChosen)
{
    AddRemovableVolume("card");
    const std::string stick = AddRemovableVolume("stick");
    EXPECT_EQ(OpenDialog(QString::fromStdString(stick)).SelectedRoot().toStdString(), stick);
    CloseDialog();
    EXPECT_EQ(OpenDialog(QStringLiteral("/media/u/GONE/")).m_cboDrive.currentIndex(), 0);
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(FenrowDlgTest, WithoutARemovableVolumeSaysSoAndDisablesTheModes)
{
    AddFixedVolume("system");
    CFenrowDlg& dialog = OpenDialog();
    EXPECT_EQ(Boxes(), QStringList({QStringLiteral("請確認是否已將Nimbrel機器接到電腦上!")}));
    EXPECT_FALSE(ModeButtonsEnabled(dialog));
    EXPECT_EQ(dialog.m_cboDrive.count(), 0);
    EXPECT_EQ(dialog.m_stcStage.GetWindowText(), QStringLiteral("更新階段顯示"));
}

TEST_F(FenrowDlgTest, OpeningTheListRefillsItAndSwitchesTheModes)
{
    CFenrowDlg& dialog = OpenDialog();
    ASSERT_FALSE(ModeButtonsEnabled(dialog));

    const std::string card = AddRemovableVolume("card");
    dialog.m_cboDrive.showPopup();
    dialog.m_cboDrive.hidePopup();
    EXPECT_EQ(ListEntries(dialog), QStringList({QString::fromStdString(card)}));
    EXPECT_EQ(dialog.m_cboDrive.currentIndex(), 0);
    EXPECT_TRUE(ModeButtonsEnabled(dialog));
    EXPECT_EQ(Boxes().size(), 1) << "only the start-up box so far";

    m_drives.RemoveMount(card);
    dialog.m_cboDrive.showPopup();
    dialog.m_cboDrive.hidePopup();
    EXPECT_EQ(dialog.m_cboDrive.count(), 0);
    EXPECT_FALSE(ModeButtonsEnabled(dialog));
    EXPECT_EQ(Boxes().last(), QStringLiteral("請確認是否已將Quorval機器接到電腦上!"));
    EXPECT_EQ(dialog.m_stcStatus.GetWindowText(), QStringLiteral("錯誤訊息顯示")) << "labels unchanged";
}

TEST_F(FenrowDlgTest, TheListFollowsTheMountTableWhileTheWindowIsOpen)
{
    CFenrowDlg& dialog = OpenDialog();
    ASSERT_FALSE(ModeButtonsEnabled(dialog));
    const auto listed = [&](const std::vector<std::string>& roots) {
        QStringList expected;
        for (const auto& root : roots)
            expected << QString::fromStdString(root);
        return PumpUntil([&] { return ListEntries(dialog) == expected; }, std::chrono::seconds(1));
    };

    const std::string card = AddRemovableVolume("card");
    ASSERT_TRUE(listed({card}));
    EXPECT_EQ(dialog.m_cboDrive.currentIndex(), 0);
    EXPECT_TRUE(ModeButtonsEnabled(dialog));

    AddFixedVolume("system");
    const std::string stick = AddRemovableVolume("stick");
    ASSERT_TRUE(listed({card, stick}));
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(card)) << "the selection stays";

    dialog.m_cboDrive.setCurrentIndex(1);
    emit dialog.m_cboDrive.activated(1);
    m_drives.RemoveMount(card);
    ASSERT_TRUE(listed({stick}));
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(stick));

    m_drives.RemoveMount(stick);
    ASSERT_TRUE(listed({}));
    EXPECT_EQ(dialog.m_cboDrive.currentIndex(), -1);
    EXPECT_FALSE(ModeButtonsEnabled(dialog));
    EXPECT_EQ(Boxes().size(), 1) << "a card that goes is no reason for a box";
}

TEST_F(FenrowDlgTest, TheChosenVolumeIsSelectedAgainWhenItComesBack)
{
    // A format unmounts the card and mounts it again at the same root.
    const std::string card = AddRemovableVolume("card");
    const std::string stick = AddRemovableVolume("stick");
    CFenrowDlg& dialog = OpenDialog();
    dialog.m_cboDrive.setCurrentIndex(1);
    emit dialog.m_cboDrive.activated(1);

    m_drives.RemoveMount(stick);
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_cboDrive.count() == 1; }, std::chrono::seconds(1)));
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(card));
    m_drives.AddMount("stick", "/dev/fenrowteststick1", "vfat", 8, 17);
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_cboDrive.count() == 2; }, std::chrono::seconds(1)));
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(stick));

    // Opening the list keeps the selection too.
    dialog.m_cboDrive.showPopup();
    dialog.m_cboDrive.hidePopup();
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(stick));
}

TEST_F(FenrowDlgTest, DuringARunACardThatComesIsListedButEnablesNoMode)
{
    const std::string card = AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    dialog.m_btnPoints.click();
    ASSERT_TRUE(dialog.IsRunInProgress());
    // The worker waits on its first send until events are handled again: the
    // change is taken here, while the run is surely in progress.
    const std::string stick = AddRemovableVolume("stick");
    dialog.OnDrivesChanged();
    EXPECT_EQ(ListEntries(dialog), QStringList({QString::fromStdString(card), QString::fromStdString(stick)}));
    EXPECT_FALSE(ModeButtonsEnabled(dialog));

    // The run fails at the download (no server) and ends with the cards listed.
    ASSERT_TRUE(PumpUntil([&] { return !dialog.IsRunInProgress(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(ModeButtonsEnabled(dialog));

    // An end with no card listed leaves nothing to start on.
    m_drives.RemoveMount(card);
    m_drives.RemoveMount(stick);
    dialog.OnDrivesChanged();
    PostMessage(dialog.m_hWnd, WM_FLOW_END, 0, 0);
    QApplication::processEvents();
    EXPECT_FALSE(ModeButtonsEnabled(dialog));
}

TEST_F(FenrowDlgTest, RebuildButtonTakesTheFirmwareButtonsPlaceAndTheWindowShrinks)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    const CDialogUnits units(dialog.font());
    const auto& firmware = kFenrowDialogItems[5];
    const auto& rebuild = kFenrowDialogItems[6];
    const auto& progress = kFenrowDialogItems[7];

    const QRect firmwarePlace = units.MapDialogRect(firmware.x, firmware.y, firmware.cx, firmware.cy);
    EXPECT_EQ(dialog.m_btnRebuild.geometry(), firmwarePlace);
    const int templateGap = units.MapDialogRect(progress.x, progress.y, 0, 0).y() -
                            (units.ToPixelsY(rebuild.y) + units.ToPixelsY(rebuild.cy));
    EXPECT_EQ(dialog.m_prgUpdate.geometry().topLeft(),
              QPoint(firmwarePlace.x(), firmwarePlace.y() + firmwarePlace.height() + templateGap));
    EXPECT_EQ(dialog.m_prgUpdate.width(), units.ToPixelsX(progress.cx));
    EXPECT_EQ(dialog.size(), QSize(units.ToPixelsX(kFenrowDialog.cx), units.ToPixelsY(kFenrowDialog.cy) - 92));
    // The card check's button stays under the bar, at the template's distance.
    const auto& check = kFenrowDialogItems[8];
    const int checkGap = units.ToPixelsY(check.y) - (units.ToPixelsY(progress.y) + units.ToPixelsY(progress.cy));
    EXPECT_EQ(dialog.m_btnCheck.geometry().topLeft(),
              QPoint(dialog.m_prgUpdate.x(), dialog.m_prgUpdate.geometry().bottom() + 1 + checkGap));
    EXPECT_EQ(dialog.m_btnCheck.text(), QStringLiteral("檢查SD卡(&C)"));
    // Everything visible stays inside the shrunk window.
    for (QWidget* control : {static_cast<QWidget*>(&dialog.m_btnRebuild), static_cast<QWidget*>(&dialog.m_prgUpdate),
                             static_cast<QWidget*>(&dialog.m_btnPoints), static_cast<QWidget*>(&dialog.m_cboDrive),
                             static_cast<QWidget*>(&dialog.m_btnCheck)})
        EXPECT_TRUE(dialog.rect().contains(control->geometry())) << control->geometry().y();
    EXPECT_EQ(dialog.m_pRearrange->m_pOwner, &dialog);
}

struct ModeCase {
    const char* name;
    QPushButton CFenrowDlg::*button;
    int mode;
    bool progressShown;
};

TEST_F(FenrowDlgTest, AModeButtonHandsTheSelectedVolumeAndTheModeToARunningFlow)
{
    const ModeCase cases[] = {
        {"points", &CFenrowDlg::m_btnPoints, UPDATE_MODE_POINTS, false},
        {"firmware", &CFenrowDlg::m_btnFirmware, UPDATE_MODE_FIRMWARE, false},
        {"rebuild", &CFenrowDlg::m_btnRebuild, UPDATE_MODE_REBUILD, true},
        {"check", &CFenrowDlg::m_btnCheck, UPDATE_MODE_CHECK, true},
    };
    AddRemovableVolume("card");
    const std::string stick = AddRemovableVolume("stick");
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFenrowDlg& dialog = OpenDialog();
        dialog.m_prgUpdate.SetPos(30);
        dialog.m_cboDrive.setCurrentIndex(1);

        // The worker's first send waits until this thread handles events again,
        // so the state right after the click is the state of a started run.
        (dialog.*c.button).click();
        EXPECT_FALSE(ModeButtonsEnabled(dialog));
        EXPECT_TRUE(dialog.m_stcStage.GetWindowText().isEmpty());
        EXPECT_TRUE(dialog.m_stcStatus.GetWindowText().isEmpty());
        EXPECT_EQ(dialog.m_stcStage.TextColor(), kStageColor) << "colours and sizes stay";
        EXPECT_EQ(dialog.m_prgUpdate.isVisible(), c.progressShown);
        EXPECT_EQ(dialog.m_prgUpdate.GetPos(), 0);
        EXPECT_EQ(dialog.m_pTaskflow->GetMode(), c.mode);
        EXPECT_EQ(dialog.m_pTaskflow->GetDeviceRoot(), stick);
        EXPECT_TRUE(dialog.IsRunInProgress());
        // No other card can be picked while the run writes this one.
        EXPECT_FALSE(dialog.m_cboDrive.isEnabled());

        // Opening the list during the run must not offer a second start.
        dialog.m_cboDrive.showPopup();
        dialog.m_cboDrive.hidePopup();
        EXPECT_FALSE(ModeButtonsEnabled(dialog));

        // The real worker announces its first stage on this window.
        EXPECT_TRUE(PumpUntil([&] { return dialog.m_stcStage.GetWindowText() == QStringLiteral("SD卡確認中"); }));
        CloseDialog();
    }
}

// Before a rebuild starts (and downloads), the window looks at the card: one
// that holds files but none of the detector's data is named in a question.
TEST_F(FenrowDlgTest, ARebuildAsksFirstAboutACardThatIsNotTheDetectors)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool asked;
        bool answer;
        bool started;
    } cases[] = {
        {"a camera's card, formatting refused", {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"}, true, false, false},
        {"a camera's card, formatting agreed", {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"}, true, true, true},
        {"the detector's card with photos", {"SCDB/TW_ULDB.bin", "DCIM/IMG_0001.JPG"}, true, false, false},
        {"the detector's card", {"SCDB/TW_ULDB.bin", "UpdateDB.exe"}, false, false, true},
        {"an empty card", {}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case's run makes the staging folder as it starts; the next case looks afresh.
        std::filesystem::remove_all(m_programFolder / "UpdateData");
        const std::string root = AddRemovableVolume(std::string("card") + std::to_string(&c - cases));
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root + file).parent_path());
            WriteTextFile(root + file, "1234567890");
        }
        CFenrowDlg& dialog = OpenDialog();
        dialog.SelectDrive(QString::fromStdString(root));
        QStringList questions;
        dialog.SetQuestionBoxFunction([&](QWidget* parent, const QString& text) {
            EXPECT_EQ(parent, &dialog);
            questions << text;
            return c.answer;
        });
        dialog.m_stcStatus.SetText(QStringLiteral("before"));

        dialog.m_btnRebuild.click();
        ASSERT_EQ(questions.size(), c.asked ? 1 : 0);
        if (c.asked) {
            const QString& text = questions.front();
            EXPECT_TRUE(text.contains(QStringLiteral("位置:") + QString::fromStdString(root))) << text.toStdString();
            // What would be lost, named: the photos' folder.
            EXPECT_TRUE(text.contains(QStringLiteral("檔案，共")) && text.contains(QStringLiteral(" B:\nDCIM/\n")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("確定要格式化這張SD卡嗎?"))) << text.toStdString();
        }
        EXPECT_EQ(dialog.IsRunInProgress(), c.started);
        EXPECT_EQ(ModeButtonsEnabled(dialog), !c.started);
        if (c.started) {
            EXPECT_EQ(dialog.m_pTaskflow->GetMode(), UPDATE_MODE_REBUILD);
            EXPECT_EQ(dialog.m_pTaskflow->Request().foreignCardConfirmed, c.asked);
        } else {
            EXPECT_EQ(dialog.m_stcStatus.GetWindowText(), QStringLiteral("before")) << "nothing happened";
            EXPECT_FALSE(std::filesystem::exists(m_programFolder / "UpdateData")) << "nothing was downloaded";
        }
        CloseDialog();
    }
    EXPECT_TRUE(Boxes().isEmpty());
}

// The question itself, as the user meets it: the safe answer is the default.
TEST_F(FenrowDlgTest, TheQuestionBoxOffersFormatAndCancelWithCancelTheDefault)
{
    struct Case {
        const char* name;
        const char* press; // a button's text; "" Enter; null Esc
        bool answer;
    } cases[] = {
        {"格式化", "格式化", true},
        {"取消", "取消", false},
        {"Esc", nullptr, false},
        {"Enter on the default button", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.show();
        BoxSeen seen;
        ReadNextBox(seen, [&c, &cases](QMessageBox& box) {
            if (&c == cases)
                SaveScreenshot(box, "fenrow-format-question");
            AnswerBox(box, c.press);
        });
        const QString question = QString::fromStdString(FormatQuestionText(ForeignCard()));
        EXPECT_EQ(FormatQuestionBox(&parent, question), c.answer);
        EXPECT_EQ(seen.text, question);
        EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("格式化")}));
        EXPECT_EQ(seen.defaultButton, QStringLiteral("取消"));
    }
}

// In an English locale: the question and its buttons, and the box of a
// machine without a card.
TEST_F(FenrowDlgTest, AnEnglishLocaleAsksAndWarnsInEnglish)
{
    const UiLanguageScope language("en_US.UTF-8");
    QWidget parent;
    parent.show();
    BoxSeen seen;
    ReadNextBox(seen, [](QMessageBox& box) { PressKey(box, Qt::Key_Escape); });
    EXPECT_FALSE(FormatQuestionBox(&parent, QString::fromStdString(FormatQuestionText(ForeignCard()))));
    EXPECT_EQ(
        seen.text,
        QStringLiteral("This SD card (label: CAMERA, size: 7.9 GB, location: /media/alice/CAMERA/) "
                       "holds none of the detector's data but 123 files, 45.6 MB in all:\nDCIM/, notes.txt\nRebuilding "
                       "the system data formats this SD card: all these files will be lost!\nFormat "
                       "this SD card?"));
    EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Format")}));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("Cancel"));

    // The question before a stop, with the stage and what a stop would leave filled in.
    BoxSeen stop;
    ReadNextBox(stop, [](QMessageBox& box) {
        SaveScreenshot(box, "fenrow-stop-question-en");
        PressKey(box, Qt::Key_Escape);
    });
    QString question = QString::fromStdString(StopQuestionText("Copying files", CardAfterStop::FormattedPartly));
    EXPECT_FALSE(StopQuestionBox(&parent, [&] { return question; }));
    EXPECT_EQ(stop.text,
              QStringLiteral("An update is running (Copying files).\nClosing the window stops it: the SD card "
                             "has been formatted and will be left with only part of its files; \"Rebuild "
                             "system data\" must run again.\nStop the update and close the window?"));
    EXPECT_EQ(stop.buttons, (QStringList{QStringLiteral("Continue the update"), QStringLiteral("Stop the update")}));
    EXPECT_EQ(stop.defaultButton, QStringLiteral("Continue the update"));

    CFenrowDlg& dialog = OpenDialog();
    EXPECT_EQ(Boxes(),
              QStringList{QStringLiteral("Please check that the Nimbrel device is connected to the computer!")});
    EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("Nimbrel Updater V ")))
        << dialog.windowTitle().toStdString();
    CloseDialog();
}

TEST_F(FenrowDlgTest, ClosingDuringARunStopsTheWorkerWithoutHanging)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    dialog.m_btnPoints.click();
    ASSERT_TRUE(dialog.m_pTaskflow->IsWorkerRunning());
    // The worker now waits on its first send to this window, which never gets
    // to handle it.
    testing::internal::CaptureStderr();
    QElapsedTimer timer;
    timer.start();
    CloseDialog();
    const std::string complaints = testing::internal::GetCapturedStderr();
    // The flow says so when it gives up on its worker after the stop wait.
    EXPECT_EQ(complaints.find("did not stop"), std::string::npos) << complaints;
    RecordProperty("stop_ms", std::to_string(timer.elapsed()));
}

TEST_F(FenrowDlgTest, TheFlowRefusesASecondStartWhileARunIsInItsChain)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    dialog.m_btnPoints.click();
    ASSERT_TRUE(dialog.IsRunInProgress());
    // Even if a start got past the disabled buttons, the worker in its chain keeps the flow.
    dialog.StartUpdate(UPDATE_MODE_REBUILD);
    EXPECT_TRUE(dialog.IsRunInProgress());
    EXPECT_FALSE(ModeButtonsEnabled(dialog));
    EXPECT_TRUE(dialog.m_pTaskflow->IsWorkerRunning());
}

TEST_F(FenrowDlgTest, AnUpdateOfAnotherProcessFromTheSameFolderIsSaidAndNothingIsTouched)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    // Another open of the lock file holds it, as another process's run would.
    CUpdateLock other;
    ASSERT_EQ(other.TryLock(GetUpdateLockPath(ChooseStagingFolder().folder)), CUpdateLock::Outcome::Taken);
    dialog.m_btnPoints.click();
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_TRUE(Boxes().first().contains(QStringLiteral("另一個更新"))) << Boxes().first().toStdString();
    EXPECT_FALSE(dialog.IsRunInProgress());
    EXPECT_FALSE(dialog.m_pTaskflow->IsWorkerRunning());
    EXPECT_TRUE(ModeButtonsEnabled(dialog)) << "free to try again";
    EXPECT_FALSE(std::filesystem::exists(m_programFolder / "Log.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_programFolder / "UpdateData"));

    other.Unlock();
    dialog.m_btnPoints.click();
    EXPECT_TRUE(dialog.IsRunInProgress());
    EXPECT_EQ(Boxes().size(), 1);
}

// Each run takes its staging folder and log by the program's folder as it is
// when its button is pressed, not as it was when the window opened.
TEST_F(FenrowDlgTest, ARunKeepsItsFilesWhereTheProgramIsWhenItStarts)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    TempDir movedTo;
    const ProgramFolderScope moved(movedTo.Path());
    dialog.m_btnPoints.click();
    ASSERT_TRUE(dialog.IsRunInProgress());
    ASSERT_TRUE(PumpUntil([&] { return !dialog.IsRunInProgress(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(std::filesystem::exists(movedTo / "Log.txt"));
    EXPECT_TRUE(std::filesystem::exists(movedTo / "UpdateData.lock"));
    EXPECT_FALSE(std::filesystem::exists(m_programFolder / "Log.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_programFolder / "UpdateData.lock"));
}

enum class Focus { List, Points, Rebuild };

QWidget& FocusOf(CFenrowDlg& dialog, Focus focus)
{
    switch (focus) {
    case Focus::Points:
        return dialog.m_btnPoints;
    case Focus::Rebuild:
        return dialog.m_btnRebuild;
    default:
        return dialog.m_cboDrive;
    }
}

TEST_F(FenrowDlgTest, EnterNeverStartsAnUpdateUnlessItPressesTheFocusedButton)
{
    struct KeyCase {
        const char* name;
        Focus focus;
        int key;
        Qt::KeyboardModifiers modifiers;
        int startedMode; // -1: the window ends instead
        QDialog::DialogCode ended;
    };
    const KeyCase cases[] = {
        {"Return on the list", Focus::List, Qt::Key_Return, Qt::NoModifier, -1, QDialog::Accepted},
        {"keypad Enter on the list", Focus::List, Qt::Key_Enter, Qt::KeypadModifier, -1, QDialog::Accepted},
        {"Esc on the list", Focus::List, Qt::Key_Escape, Qt::NoModifier, -1, QDialog::Rejected},
        {"Return on points", Focus::Points, Qt::Key_Return, Qt::NoModifier, UPDATE_MODE_POINTS, QDialog::Rejected},
        {"Return on rebuild", Focus::Rebuild, Qt::Key_Return, Qt::NoModifier, UPDATE_MODE_REBUILD, QDialog::Rejected},
        {"Esc on points", Focus::Points, Qt::Key_Escape, Qt::NoModifier, -1, QDialog::Rejected},
    };
    AddRemovableVolume("card");
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFenrowDlg& dialog = OpenDialog();
        for (QPushButton* button : {&dialog.m_btnPoints, &dialog.m_btnFirmware, &dialog.m_btnRebuild}) {
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        }
        QWidget& focus = FocusOf(dialog, c.focus);
        EXPECT_EQ(PressKey(focus, c.key, c.modifiers), &focus) << "the key went where the focus was";
        for (QPushButton* button : {&dialog.m_btnPoints, &dialog.m_btnRebuild})
            EXPECT_FALSE(button->isDefault()) << "focus makes no button the default one";
        if (c.startedMode >= 0) {
            EXPECT_TRUE(dialog.IsRunInProgress());
            EXPECT_EQ(dialog.m_pTaskflow->GetMode(), c.startedMode);
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_FALSE(dialog.IsRunInProgress());
            EXPECT_FALSE(dialog.m_pTaskflow->IsWorkerRunning());
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), c.ended);
        }
        CloseDialog();
    }
}

TEST_F(FenrowDlgTest, EscAndCloseEndTheWindow)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.m_pRearrange, nullptr) << "the rearranger goes with the first close";
}

} // namespace

namespace {

// During a run no key ends the window, and closing it asks first: what a
// stop would leave, with "continue" as the safe answer. A stop says what it
// left in the window, in a box and in the log.
TEST_F(FenrowDlgTest, DuringARunNoKeyEndsItAndClosingAsksBeforeItStops)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    QStringList questions;
    bool answer = false;
    dialog.SetStopQuestionFunction([&](QWidget* parent, const std::function<QString()>& text) {
        EXPECT_EQ(parent, &dialog);
        questions << text();
        return answer;
    });
    std::vector<BoxIcon> icons;
    dialog.SetMessageBoxFunction([&](QWidget*, const QString& text, BoxIcon icon) {
        m_boxes << text;
        icons.push_back(icon);
    });
    dialog.m_btnPoints.click();
    // The worker now waits on its first send: the run is surely in progress.
    ASSERT_TRUE(dialog.IsRunInProgress());

    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Esc", Qt::Key_Escape, Qt::NoModifier},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        PressKey(dialog, key.key, key.modifiers);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.IsRunInProgress());
    }
    EXPECT_TRUE(questions.isEmpty()) << "a key asks nothing either";

    // The user keeps the run going.
    EXPECT_FALSE(dialog.close());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("關閉視窗會停止更新"))) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains(QStringLiteral("SD卡還沒有被寫入，會保持更新前的資料。")))
        << questions[0].toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.IsRunInProgress());
    EXPECT_TRUE(dialog.m_pTaskflow->IsWorkerRunning());
    EXPECT_TRUE(Boxes().isEmpty());

    // Now the user stops it.
    answer = true;
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.IsRunInProgress());
    EXPECT_FALSE(dialog.m_pTaskflow->IsWorkerRunning()) << "stopped before the window ended";
    const QString left = QStringLiteral("更新已停止。SD卡沒有被寫入，資料與更新前相同。");
    EXPECT_EQ(Boxes(), QStringList{left});
    EXPECT_EQ(icons, std::vector<BoxIcon>{BoxIcon::Information}) << "nothing was lost";
    EXPECT_EQ(dialog.m_stcStatus.GetWindowText(), left);
    const std::string log = ReadTextFile(m_programFolder / "Log.txt");
    EXPECT_NE(log.find("Update stopped before its end! Nothing was written to the card"), std::string::npos) << log;
}

// With no run, Enter, Esc and the close button end the window without a word.
TEST_F(FenrowDlgTest, WithoutARunCloseAsksNothing)
{
    AddRemovableVolume("card");
    CFenrowDlg& dialog = OpenDialog();
    bool asked = false;
    dialog.SetStopQuestionFunction([&](QWidget*, const std::function<QString()>&) { return asked = true; });
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(asked);
    EXPECT_FALSE(dialog.isVisible());
}

// The question as the user meets it: continuing is the default (Enter, Esc),
// its text follows the run, and it goes by itself once the run has ended.
TEST_F(FenrowDlgTest, TheStopQuestionKeepsTheRunUnlessStopIsPressed)
{
    struct Case {
        const char* name;
        const char* press; // a button's text; "" Enter; null Esc
        bool stop;
    } cases[] = {
        {"停止更新", "停止更新", true},
        {"繼續更新", "繼續更新", false},
        {"Esc", nullptr, false},
        {"Enter on the default button", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.show();
        BoxSeen seen;
        QString text = QStringLiteral("first");
        ReadNextBox(seen, [&c, &cases, &text](QMessageBox& box) {
            // The run moves on while the box is up: the text follows.
            text = QStringLiteral("second");
            ASSERT_TRUE(PumpUntil([&] { return box.text() == text; }, std::chrono::seconds(10)));
            if (&c == cases)
                SaveScreenshot(box, "fenrow-stop-question");
            AnswerBox(box, c.press);
        });
        EXPECT_EQ(StopQuestionBox(&parent, [&] { return text; }), c.stop);
        EXPECT_EQ(seen.text, QStringLiteral("first"));
        EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("停止更新"), QStringLiteral("繼續更新")}));
        EXPECT_EQ(seen.defaultButton, QStringLiteral("繼續更新"));
    }

    // The run ends while the question is up: the box goes, nothing is stopped.
    QWidget parent;
    parent.show();
    QString text = QStringLiteral("running");
    QTimer::singleShot(0, [&] { text.clear(); });
    EXPECT_FALSE(StopQuestionBox(&parent, [&] { return text; }));
}

// The list names each card as its user knows it; the root stays the value.
// During a run it cannot be changed.
TEST_F(FenrowDlgTest, TheListNamesEachCardAndIsLockedDuringARun)
{
    const std::string card = AddRemovableVolume("card");
    m_drives.SetBusDeviceAttribute("fenrowtestcard", "vendor", "Generic");
    m_drives.SetBusDeviceAttribute("fenrowtestcard", "model", "Multi-Card Reader With A Long Name");
    const std::string stick = AddRemovableVolume("stick");
    CFenrowDlg& dialog = OpenDialog();
    ASSERT_EQ(ListEntries(dialog), QStringList({QString::fromStdString(card), QString::fromStdString(stick)}));
    const QString entry = QString::fromStdString(DriveDescriptionText(DescribeDrive(m_drives.Source(), card)));
    EXPECT_EQ(dialog.m_cboDrive.itemText(0), entry);
    EXPECT_TRUE(entry.contains(QStringLiteral("B, Generic Multi-Card Reader With A Long Name (")))
        << entry.toStdString();
    EXPECT_TRUE(entry.endsWith(QString::fromStdString(card) + QLatin1Char(')'))) << entry.toStdString();
    // The opened list shows the whole of its widest entry.
    const QFontMetrics metrics(dialog.m_cboDrive.font());
    EXPECT_GE(dialog.m_cboDrive.view()->minimumWidth(), metrics.horizontalAdvance(entry));
    EXPECT_GT(dialog.m_cboDrive.view()->minimumWidth(), dialog.m_cboDrive.width());

    ASSERT_TRUE(dialog.SelectDrive(QString::fromStdString(stick)));
    dialog.m_btnPoints.click();
    ASSERT_TRUE(dialog.IsRunInProgress());
    EXPECT_FALSE(dialog.m_cboDrive.isEnabled());
    EXPECT_EQ(dialog.m_pTaskflow->GetDeviceRoot(), stick) << "the value, not the text";
    ASSERT_TRUE(PumpUntil([&] { return !dialog.IsRunInProgress(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(dialog.m_cboDrive.isEnabled());
    EXPECT_EQ(dialog.SelectedRoot(), QString::fromStdString(stick));
}

} // namespace

// Whole updates in the real window: the sample mirror, a virtual card, the
// mode buttons clicked, and the window closed in the middle of each stage.
#include "DialogFixture.h"
#include "QtTestSupport.h"
#include "e2e/E2eRig.h"
#include "files/Paths.h"
#include "res/Resource.h"
#include "support/LogindStandIn.h"
#include "support/SeamScopes.h"
#include "support/UiLanguageScope.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StoppedRun.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class DialogRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        EnsureApplication();
        m_mirror = std::make_unique<SampleMirror>();
        setenv("SSL_CERT_FILE", m_mirror->CaFile().c_str(), 1);
    }

    void TearDown() override { m_dialog.reset(); }

    // A window on the machine as it is, with the card's overlay marking it removable.
    CFenrowDlg& OpenDialog(const VirtualCard& card)
    {
        m_boxes.clear();
        m_dialog = std::make_unique<CFenrowDlg>();
        m_dialog->m_runRequest.driveSource = CDriveSource(CDriveSource::kDefaultMountTable, card.Sysfs());
        m_dialog->m_runRequest.downloadHost = m_mirror->Host();
        m_dialog->SetMessageBoxFunction([this](QWidget*, const QString& text) { m_boxes.append(text); });
        // The user agrees to lose a card's other files.
        m_dialog->SetQuestionBoxFunction([this](QWidget*, const QString& text) {
            m_questions.append(text);
            return true;
        });
        // Closing during a run: the user stops it, and reads what it left.
        m_dialog->SetStopQuestionFunction([this](QWidget*, const std::function<QString()>& text) {
            m_stopQuestions.append(text());
            return true;
        });
        m_dialog->Create();
        m_dialog->show();
        EXPECT_TRUE(m_dialog->SelectDrive(QString::fromStdString(card.Root()))) << "the card is not in the drive list";
        return *m_dialog;
    }

    QString Stage() const { return m_dialog->m_stcStage.GetWindowText(); }

    SavedEnv m_caBundle{"SSL_CERT_FILE"}; // SetUp trusts the mirror's CA
    TempDir m_app;
    // The window's program lies there: its run's files and log go there.
    ProgramFolderScope m_programFolder{m_app.Path()};
    std::unique_ptr<SampleMirror> m_mirror;
    std::unique_ptr<CFenrowDlg> m_dialog;
    QStringList m_boxes;
    QStringList m_questions;
    QStringList m_stopQuestions;
};

} // namespace

TEST_F(DialogRun, ClickingThePointsButtonUpdatesTheCard)
{
    VirtualCard card;
    CFenrowDlg& dialog = OpenDialog(card);
    dialog.m_btnPoints.click();
    EXPECT_FALSE(dialog.m_btnPoints.isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !m_boxes.isEmpty(); }, 120s));
    EXPECT_EQ(m_boxes, QStringList{"更新完畢，請重新啟動測數速器!"});
    EXPECT_EQ(Stage(), "更新結束");
    EXPECT_TRUE(dialog.m_btnPoints.isEnabled());
    auto server = ReadTree(m_mirror->Root() + "/ftp/SCDB");
    EXPECT_EQ(ReadTree(card.Root()),
              (std::map<std::string, std::string>{{"SCDB/TW_ULDB.bin", server["TW_ULDB.bin"]},
                                                  {"SCDB/TW_ULDB_NV.bin", server["TW_ULDB_NV.bin"]}}));
}

TEST_F(DialogRun, ClosingTheWindowInEachStageEndsTheRunWithinTheFlowsWait)
{
    const char* stages[] = {"SD卡確認中", "檔案下載中", "解壓縮中", "格式化中", "檔案複製中", "檔案檢查中"};
    for (size_t index = 0; index < std::size(stages); ++index) {
        const char* stage = stages[index];
        SCOPED_TRACE(stage);
        VirtualCard card;
        WriteTextFile(card.Root() + "keep-me.txt", "the user's own file");
        CFenrowDlg& dialog = OpenDialog(card);
        m_questions.clear();
        dialog.m_btnRebuild.click();
        EXPECT_EQ(m_questions.size(), 1) << "the user's file is named before the run";
        ASSERT_TRUE(PumpUntil([&] { return Stage() == QString::fromUtf8(stage) || !m_boxes.isEmpty(); }, 120s));
        ASSERT_TRUE(m_boxes.isEmpty()) << m_boxes.join(" ").toStdString();

        // The window goes; the flow stops its worker, or says that it gave up
        // after its stop wait.
        const auto start = Clock::now();
        testing::internal::CaptureStderr();
        m_boxes.clear();
        dialog.close();
        m_dialog.reset();
        const std::string complaints = testing::internal::GetCapturedStderr();
        EXPECT_EQ(complaints.find("did not stop"), std::string::npos) << complaints;
        RecordProperty(
            "stop_ms_" + std::to_string(index),
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));

        // The card is left untouched, or the log says the run was cut off.
        const bool untouched = ReadTextFile(card.Root() + "keep-me.txt") == "the user's own file";
        const std::string log = ReadTextFile(m_app / "Log.txt");
        EXPECT_TRUE(untouched || log.find("Update stopped before its end!") != std::string::npos) << log;

        // The user was told what a stop would leave, and then what it left:
        // in a box, in the status label and in the log alike.
        ASSERT_EQ(m_stopQuestions.size(), 1);
        const bool formatted = index >= 3; // the format had begun
        EXPECT_TRUE(m_stopQuestions[0].contains(QString::fromUtf8(stage))) << m_stopQuestions[0].toStdString();
        if (formatted) {
            EXPECT_TRUE(m_stopQuestions[0].contains(QStringLiteral("SD卡已被格式化")))
                << m_stopQuestions[0].toStdString();
        }
        ASSERT_EQ(m_boxes.size(), 1) << m_boxes.join(" ").toStdString();
        const std::string told = m_boxes[0].toStdString();
        const bool toldFormatted = told == StoppedRunText(CardAfterStop::FormattedPartly);
        EXPECT_TRUE(toldFormatted || told == StoppedRunText(CardAfterStop::Unchanged)) << told;
        EXPECT_EQ(toldFormatted, !untouched) << told;
        if (formatted) {
            EXPECT_TRUE(toldFormatted) << told;
        }
        EXPECT_NE(
            log.find(StoppedRunLogLine(toldFormatted ? CardAfterStop::FormattedPartly : CardAfterStop::Unchanged)),
            std::string::npos)
            << log;
        m_stopQuestions.clear();
    }
}

// The window's runs hold off sleep as the terminal's do (the login manager's
// stand-in on a private system bus): a whole points update gives the lock
// back at its end, and a rebuild whose window is closed in the copy gives it
// back as the flow stops.
TEST_F(DialogRun, ItsRunsHoldOffSleepWhileTheCardIsWrittenAndGiveItBack)
{
    const std::string why = LogindStandIn::WhyUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string inhibit = "Inhibit sleep:shutdown:handle-lid-switch|Fenrow|Writing the detector's card|block";
    {
        LogindStandIn logind(LogindStandIn::Mode::Grant);
        ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
        VirtualCard card;
        CFenrowDlg& dialog = OpenDialog(card);
        dialog.m_btnPoints.click();
        ASSERT_TRUE(PumpUntil([&] { return !m_boxes.isEmpty(); }, 120s));
        EXPECT_EQ(m_boxes, QStringList{"更新完畢，請重新啟動測數速器!"});
        EXPECT_TRUE(logind.WaitUntilNoneHeld());
        EXPECT_EQ(logind.Calls(), (std::vector<std::string>{inhibit, "Released"}));
    }
    m_dialog.reset();
    m_boxes.clear();
    LogindStandIn logind(LogindStandIn::Mode::Grant);
    ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
    VirtualCard card;
    CFenrowDlg& dialog = OpenDialog(card);
    dialog.m_btnRebuild.click();
    ASSERT_TRUE(PumpUntil([&] { return Stage() == QStringLiteral("檔案複製中") || !m_boxes.isEmpty(); }, 120s));
    ASSERT_TRUE(m_boxes.isEmpty()) << m_boxes.join(" ").toStdString();
    EXPECT_EQ(logind.Held(), 1) << "not held in the copy";
    dialog.close();
    m_dialog.reset();
    EXPECT_TRUE(logind.WaitUntilNoneHeld()) << "the lock outlived the window";
    EXPECT_EQ(logind.Calls(), (std::vector<std::string>{inhibit, "Released"}));
}

// The check button on a card that a points update filled: the point data is
// current, the rest of the rebuild's set is missing; nothing is written.
TEST_F(DialogRun, TheCheckButtonComparesTheCardWithTheServer)
{
    VirtualCard card;
    CFenrowDlg& dialog = OpenDialog(card);
    dialog.m_btnPoints.click();
    ASSERT_TRUE(PumpUntil([&] { return !m_boxes.isEmpty(); }, 120s));
    m_boxes.clear();
    const auto before = ReadTree(card.Root());

    dialog.m_btnCheck.click();
    EXPECT_FALSE(dialog.m_btnCheck.isEnabled());
    EXPECT_TRUE(dialog.m_prgUpdate.isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !m_boxes.isEmpty(); }, 120s));
    EXPECT_EQ(Stage(), "更新結束");
    ASSERT_EQ(m_boxes.size(), 1);
    const QString summary = m_boxes.front();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("檢查完畢，SD卡上的資料不是最新的:最新2個，過期0個，缺少")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("缺少:UpdateDB.exe"))) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("請按「重建系統資料」更新SD卡!"))) << summary.toStdString();
    EXPECT_EQ(dialog.m_pTaskflow->GetResult(), FLOW_RESULT_CARD_OUTDATED);
    EXPECT_EQ(ReadTree(card.Root()), before);
    EXPECT_TRUE(m_questions.isEmpty());
    EXPECT_TRUE(dialog.m_btnCheck.isEnabled());
}

// The user's language in everything the window shows of a points update; the
// log keeps the program's own texts in both.
TEST_F(DialogRun, APointsUpdateSpeaksTheUsersLanguageAndLogsTheSameInEach)
{
    const struct Case {
        const char* lang;
        QStringList controls; // drive caption, the buttons, the two labels at start
        QString titleStart;
        QString box;
        QString stage;
    } cases[] = {
        {"en_US.UTF-8",
         {"Drive", "Update &point data", "&Rebuild system data", "&Check SD card", "Update stage", "Messages"},
         "Nimbrel Updater V ",
         "Update complete. Please restart the speed-camera detector!",
         "Update finished"},
        {"zh_TW.UTF-8",
         {"磁碟選擇", "更新測速點資料(&P)", " 重建系統資料(&R)", "檢查SD卡(&C)", "更新階段顯示", "錯誤訊息顯示"},
         "Nimbrel更新程式 V ",
         "更新完畢，請重新啟動測數速器!",
         "更新結束"},
    };
    VirtualCard card;
    std::vector<std::string> logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const UiLanguageScope language(c.lang);
        TempDir programFolder; // each run downloads afresh, so that the logs can be compared
        const ProgramFolderScope folder(programFolder.Path());
        CFenrowDlg& dialog = OpenDialog(card);
        const auto* driveCaption = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_STC_DRIVE));
        ASSERT_NE(driveCaption, nullptr);
        const QStringList controls{driveCaption->text(),
                                   dialog.m_btnPoints.text(),
                                   dialog.m_btnRebuild.text(),
                                   dialog.m_btnCheck.text(),
                                   Stage(),
                                   dialog.m_stcStatus.GetWindowText()};
        EXPECT_EQ(controls, c.controls);
        EXPECT_TRUE(dialog.windowTitle().startsWith(c.titleStart)) << dialog.windowTitle().toStdString();

        dialog.m_btnPoints.click();
        ASSERT_TRUE(PumpUntil([&] { return !m_boxes.isEmpty(); }, 120s));
        EXPECT_EQ(m_boxes, QStringList{c.box});
        EXPECT_EQ(Stage(), c.stage);
        m_dialog.reset();
        logs.push_back(LogWithoutStamps(ReadTextFile(programFolder / "Log.txt")));
    }
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].find("Detecting the disk!"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[0], logs[1]);
}

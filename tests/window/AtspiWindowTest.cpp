// The real window driven as a screen reader's user drives it: over AT-SPI,
// from another process, by role and name, on the sample mirror and a virtual
// card.
#include "QtTestSupport.h"
#include "app/FenrowDlg.h"
#include "e2e/E2eRig.h"
#include "support/SeamScopes.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A points update from the mirror, with the driver's reading, takes about six
// seconds on a quiet machine.
constexpr auto kQuietRun = 12s;
constexpr auto kDeadline = kQuietRun * 10;

class AtspiWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* missing = std::getenv("FENROW_ATSPI_MISSING"))
            GTEST_SKIP() << "needs the desktop's accessibility parts: missing " << missing;
        if (std::string reason = RigUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    void TearDown() override { m_dialog.reset(); }

    // The window on the machine as it is, the card's overlay marking it
    // removable, the card selected; its boxes are the real ones.
    void OpenDialog(const VirtualCard& card, const SampleMirror& mirror)
    {
        m_dialog = std::make_unique<CFenrowDlg>();
        m_dialog->m_runRequest.driveSource = CDriveSource(CDriveSource::kDefaultMountTable, card.Sysfs());
        m_dialog->m_runRequest.downloadHost = mirror.Host();
        m_dialog->SetMessageBoxFunction([this](QWidget* parent, const QString& text) {
            m_boxes.append(text);
            // Should the driver never press its button, the box goes at the
            // deadline rather than hold the test.
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, [] {
                if (QWidget* box = QApplication::activeModalWidget())
                    box->close();
            });
            watchdog.start(kDeadline);
            AfxMessageBox(parent, text);
        });
        m_dialog->Create();
        m_dialog->show();
        ASSERT_TRUE(m_dialog->SelectDrive(QString::fromStdString(card.Root()))) << "the card is not in the drive list";
    }

    // Runs the driver against this process while the window handles events;
    // gives the records it printed.
    // keys: Esc and Enter are typed at the window during the run.
    std::vector<QJsonObject> Drive(const QString& button, bool keys)
    {
        std::vector<std::string> command{"/usr/bin/python3", SourcePath("tests/window/atspi_driver.py"),
                                         std::to_string(getpid()), button.toStdString(),
                                         std::to_string(kDeadline.count())};
        if (keys)
            command.emplace_back("--keys");
        ChildProcess driver(command);
        std::vector<QJsonObject> records;
        PumpUntil(
            [&] {
                if (const std::optional<std::string> line = driver.ReadLineWithin(20ms); line.has_value())
                    records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object());
                if (!driver.OutputEnded() || m_dialog->IsRunInProgress())
                    return false;
                // A driver that gave up leaves the box to the test.
                if (QWidget* box = QApplication::activeModalWidget())
                    box->close();
                return true;
            },
            kDeadline + 60s);
        return records;
    }

    SavedEnv m_caBundle{"SSL_CERT_FILE"};
    TempDir m_app;
    // The window's program lies there: its run's files and log go there.
    ProgramFolderScope m_programFolder{m_app.Path()};
    std::unique_ptr<CFenrowDlg> m_dialog;
    QStringList m_boxes;
};

struct DriveCase {
    const char* name;
    std::function<void(const std::string& root)> tamper;
    const char* box;
    const char* status;
    const char* outcome; // the status label's once the box is gone
    bool keys;           // Esc and Enter typed during the run
};

TEST_F(AtspiWindowTest, APointsUpdateRunsAndEndsAsAScreenReaderSeesIt)
{
    const DriveCase cases[] = {
        {"the update", {}, "更新完畢，請重新啟動測數速器!", nullptr, "更新完畢。", true},
        {"a file missing on the server",
         [](const std::string& root) { std::filesystem::remove(root + "/ftp/SCDB/TW_ULDB.bin"); },
         "請確認網路連線或請洽客服人員!", "下載檔案錯誤，錯誤碼:404", "更新失敗。", false},
    };
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        SampleMirror mirror(c.tamper);
        setenv("SSL_CERT_FILE", mirror.CaFile().c_str(), 1);
        VirtualCard card;
        OpenDialog(card, mirror);
        m_boxes.clear();

        std::vector<QJsonObject> records = Drive(QStringLiteral("更新測速點資料"), c.keys);
        if (c.keys) {
            // The keys reached a window that goes on with its run.
            ASSERT_GE(records.size(), 2u) << "the driver's log is on its standard error";
            EXPECT_EQ(records[1].value(QStringLiteral("event")).toString(), QStringLiteral("keys"));
            EXPECT_TRUE(records[1].value(QStringLiteral("window_showing")).toBool(false));
            records.erase(records.begin() + 1);
        }
        ASSERT_EQ(records.size(), 3u) << "the driver's log is on its standard error";

        // Every control the reader meets is named and described; the
        // buttons it can see carry their Alt key.
        const QJsonArray controls = records[0].value(QStringLiteral("controls")).toArray();
        EXPECT_EQ(controls.size(), 9);
        QStringList visibleButtons;
        for (const auto& value : controls) {
            const QJsonArray control = value.toArray();
            SCOPED_TRACE(control[1].toString().toStdString());
            EXPECT_FALSE(control[1].toString().isEmpty()) << control[0].toString().toStdString();
            EXPECT_FALSE(control[2].toString().isEmpty());
            if (control[0].toString() == QStringLiteral("push button") && control[4].toBool()) {
                visibleButtons << control[1].toString();
                EXPECT_TRUE(control[3].toString().contains(QStringLiteral("Alt"), Qt::CaseInsensitive))
                    << control[3].toString().toStdString();
            }
        }
        EXPECT_EQ(visibleButtons, (QStringList{QStringLiteral("更新測速點資料"), QStringLiteral("重建系統資料"),
                                               QStringLiteral("檢查SD卡")}));

        // What the reader read when the closing box came up.
        const QJsonObject& closing = records[1];
        EXPECT_EQ(closing.value(QStringLiteral("box")).toString(), QString::fromUtf8(c.box));
        EXPECT_EQ(closing.value(QStringLiteral("stage")).toString(), QStringLiteral("更新結束"));
        const QString status = closing.value(QStringLiteral("status")).toString();
        if (c.status != nullptr) {
            EXPECT_EQ(status, QString::fromUtf8(c.status));
        }
        EXPECT_EQ(m_boxes, QStringList{QString::fromUtf8(c.box)}) << "the driver closed the real box";
        // The list could not be changed during the run; afterwards the
        // outcome stays in the status label and the list is free again.
        EXPECT_FALSE(closing.value(QStringLiteral("list_sensitive_during_run")).toBool(true));
        const QJsonObject& after = records[2];
        EXPECT_EQ(after.value(QStringLiteral("status")).toString(), QString::fromUtf8(c.outcome));
        EXPECT_EQ(after.value(QStringLiteral("status")).toString(), m_dialog->m_stcStatus.GetWindowText())
            << "the label's own text";
        EXPECT_TRUE(after.value(QStringLiteral("list_sensitive")).toBool(false));
        m_dialog.reset();
    }
}

} // namespace

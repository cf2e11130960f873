// The desktop notice at the end of a run, heard by a stand-in notification
// server on a private bus of the test's own.
#include "DialogFixture.h"
#include "QtTestSupport.h"
#include "app/DesktopNotifier.h"
#include "support/FlowRun.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"
#include "update/Notifications.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Serves as the bus name and also as the interface name in the probe call, since the two are
// spelled alike for this service.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus without activation: no service starts unless a test serves it.
class PrivateBus {
public:
    PrivateBus()
    {
        const std::string config = m_dir / "bus.conf";
        WriteTextFile(config, "<busconfig><type>session</type><listen>unix:tmpdir=" + m_dir.Path() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>");
        // Staying in the foreground keeps the daemon the direct child that m_daemon holds, and the
        // address goes to standard output, where the next statement reads it.
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
        // If no line comes within 30 seconds the address stays empty; connections made with it are
        // then not connected, which SetUp asserts against.
        m_address = QString::fromStdString(m_daemon->ReadLineWithin(30s).value_or(std::string()));
    }

    // A connection of its own under the name.
    QDBusConnection Connect(const QString& name) const { return QDBusConnection::connectToBus(m_address, name); }

private:
    // Declared before the daemon so that the folder with its configuration and socket is destroyed
    // after the ChildProcess object.
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
};

// The arguments of one Notify call that the tests compare; the actions and the timeout, at
// positions 5 and 7, are not kept.
struct Notice {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// Answers Notify as a desktop's server does and keeps what it was told.
class NotificationServerStandIn : public QDBusVirtualObject {
public:
    // Returning true tells QtDBus that the call was dealt with and a reply sent; false leaves
    // QtDBus to answer an unknown call with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QStringLiteral("Notify") && args.size() == 8) {
            // The hints arrive as a still marshalled D-Bus dictionary, so they need qdbus_cast
            // where the plain arguments convert directly.
            m_notices.push_back({args[0].toString(), args[1].toUInt(), args[2].toString(), args[3].toString(),
                                 args[4].toString(), qdbus_cast<QVariantMap>(args[6])});
            // The id returned is the number of notices so far: the first gets 1, the second 2. The
            // replacesId check in the tests relies on this numbering.
            connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(m_notices.size()))));
            return true;
        }
        if (message.member() == QStringLiteral("GetCapabilities")) {
            // Read at the time of the call, so a test can change m_capabilities between two
            // notices.
            connection.send(message.createReply(QVariant::fromValue(m_capabilities)));
            return true;
        }
        if (message.member() == QStringLiteral("GetServerInformation")) {
            connection.send(message.createReply(
                {QStringLiteral("stand-in"), QStringLiteral("fenrow"), QStringLiteral("1"), QStringLiteral("1.2")}));
            return true;
        }
        return false;
    }
    QString introspect(const QString& /*path*/) const override { return QString(); }

    std::vector<Notice> m_notices;
    QStringList m_capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
};

class RunEndNoticeTest : public DialogFixture {
protected:
    // The dialog is opened first and then given the private bus, so its notices go to the test's
    // daemon and not to the desktop of the machine.
    void SetUp() override
    {
        DialogFixture::SetUp();
        AddRemovableVolume("card");
        OpenDialog();
        m_windowBus = m_bus.Connect(QStringLiteral("window"));
        ASSERT_TRUE(m_windowBus.isConnected());
        m_dialog->SetNotificationBus(m_windowBus);
    }

    // The dialog closes while its bus is still connected, and the server object goes before its
    // connection. Qt keeps named connections until they are disconnected by name; left in place,
    // the next test would get the old ones back instead of connections to its own new bus.
    void TearDown() override
    {
        CloseDialog();
        m_server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("window"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        DialogFixture::TearDown();
    }

    // Called by the tests themselves rather than by SetUp, so that one test can run with nobody
    // owning the service name.
    void ServeNotifications()
    {
        // The local object is only a handle: the connection lives on under its name until TearDown
        // disconnects it.
        QDBusConnection server = m_bus.Connect(QStringLiteral("server"));
        ASSERT_TRUE(server.registerService(kService));
        m_server = std::make_unique<NotificationServerStandIn>();
        ASSERT_TRUE(server.registerVirtualObject(kPath, m_server.get()));
    }

    // Whoever has the focus: the window, or another one.
    void Activate(QWidget& window)
    {
        window.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &window; }));
    }

    // Produces the end of a run without running one: mode and result are written into the flow,
    // then the end message is posted from another thread. RunOnWorker handles pending events after
    // the join, so the dialog can react to the message before this returns.
    void EndRun(int mode, int result)
    {
        SetRunMode(*m_dialog->m_pTaskflow, mode);
        RunContextOfFlow(*m_dialog->m_pTaskflow).SetResult(result);
        RunOnWorker([&] { EXPECT_TRUE(PostMessage(m_dialog->m_hWnd, WM_FLOW_END, 0, 0)); });
    }

    // A call from the window's connection that the server answers after
    // everything the window sent it before.
    void WaitForWhatTheWindowSent()
    {
        // D-Bus keeps the order of messages between one sender and one receiver, so this reply
        // proves that earlier calls have reached the server. Checks that no notice came, or no
        // second one, would otherwise pass merely by looking too soon.
        QDBusPendingCallWatcher probe(m_windowBus.asyncCall(
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetServerInformation"))));
        ASSERT_TRUE(PumpUntil([&] { return probe.isFinished(); }, 30s));
    }

    PrivateBus m_bus;
    // QDBusConnection has no default constructor; the empty name gives an unconnected placeholder
    // until SetUp assigns the real one.
    QDBusConnection m_windowBus{QString()};
    std::unique_ptr<NotificationServerStandIn> m_server;
};

// One finished run and what it should tell the user: the body is expected both in the notice and
// in the message box.
struct NoticeCase {
    int mode;
    int result;
    const char* body;
    int urgency; // 1 normal, 2 critical
};

TEST_F(RunEndNoticeTest, ARunThatEndsWhileAnotherWindowIsActiveIsNoticedWithItsClosingMessage)
{
    ServeNotifications();
    QWidget other;
    other.show();
    Activate(other);
    const NoticeCase cases[] = {
        {UPDATE_MODE_POINTS, FLOW_RESULT_OK, "更新完畢，請重新啟動測數速器!", 1},
        {UPDATE_MODE_REBUILD, FLOW_RESULT_DOWNLOAD_FAILED, "請確認網路連線或請洽客服人員!", 2},
        {UPDATE_MODE_REBUILD, FLOW_RESULT_COPY_FAILED, "檔案拷貝失敗，請重新更新!", 2},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.body);
        m_boxes.clear();
        // Notices pile up over the cases, so each case counts from here instead of from zero.
        const std::size_t before = m_server->m_notices.size();
        EndRun(c.mode, c.result);
        ASSERT_TRUE(PumpUntil([&] { return m_server->m_notices.size() > before; }, 30s));
        // The wait above ends at the first new notice; this one gives a surplus second notice the
        // chance to arrive before the count is compared.
        WaitForWhatTheWindowSent();
        ASSERT_EQ(m_server->m_notices.size(), before + 1) << "one notice a run";
        const Notice& notice = m_server->m_notices.back();
        EXPECT_EQ(notice.body, QString::fromUtf8(c.body));
        EXPECT_EQ(notice.summary, QStringLiteral("Nimbrel更新程式"));
        EXPECT_EQ(notice.appName, QStringLiteral("Nimbrel更新程式"));
        // What the package installs: its icon and its desktop entry.
        EXPECT_EQ(notice.icon, QStringLiteral("org.fenrow.Fenrow"));
        EXPECT_EQ(notice.hints.value(QStringLiteral("urgency")).toInt(), c.urgency);
        EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.fenrow.Fenrow"));
        // With ids equal to the count, the three cases expect 0, 1 and 2: zero replaces nothing,
        // and each later run names the id given to the one before.
        EXPECT_EQ(notice.replacesId, before) << "a run's notice replaces the last one";
        EXPECT_EQ(Boxes(), QStringList{QString::fromUtf8(c.body)}) << "the box is shown as well";
    }
}

TEST_F(RunEndNoticeTest, ARunThatEndsWhileTheWindowIsActiveIsNotNoticed)
{
    ServeNotifications();
    const NoticeCase cases[] = {
        {UPDATE_MODE_POINTS, FLOW_RESULT_OK, "更新完畢，請重新啟動測數速器!", 1},
        {UPDATE_MODE_REBUILD, FLOW_RESULT_FORMAT_FAILED, "格式化失敗。", 2},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.body);
        // The window has to be the active one when the end message is handled, so this comes
        // before EndRun in each case.
        Activate(*m_dialog);
        m_boxes.clear();
        EndRun(c.mode, c.result);
        EXPECT_EQ(Boxes(), QStringList{QString::fromUtf8(c.body)});
        WaitForWhatTheWindowSent();
        EXPECT_TRUE(m_server->m_notices.empty());
    }
}

// A run without a closing message (no card was ready) has nothing to tell.
TEST_F(RunEndNoticeTest, ARunWithoutAClosingMessageIsNotNoticed)
{
    ServeNotifications();
    QWidget other;
    other.show();
    Activate(other);
    EndRun(UPDATE_MODE_POINTS, FLOW_RESULT_DEVICE_NOT_READY);
    // Here the probe is the only wait, because there is no notice whose arrival could be awaited.
    WaitForWhatTheWindowSent();
    EXPECT_TRUE(m_server->m_notices.empty());
    EXPECT_TRUE(Boxes().isEmpty());
}

// Nobody registers the service on this bus, so the call for a notice fails; the run must still
// show its box, enable the button again and leave only a log line.
TEST_F(RunEndNoticeTest, WithoutANotificationServerTheRunEndsAsBefore)
{
    QWidget other;
    other.show();
    Activate(other);
    // Capturing begins before the run ends, because the refusal may be logged at any point from
    // there on.
    testing::internal::CaptureStderr();
    EndRun(UPDATE_MODE_POINTS, FLOW_RESULT_OK);
    // The bus's refusal arrives as an answer to the call.
    PumpUntil([] { return false; }, 0ms);
    // Addressed to the bus daemon itself, which answers even without a notification server. The
    // daemon is also the one that refuses the notice, so its answer here follows the refusal.
    QDBusPendingCallWatcher probe(m_windowBus.asyncCall(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"))));
    ASSERT_TRUE(PumpUntil([&] { return probe.isFinished(); }, 30s));
    // Gives handlers still queued for the refusal a turn before the captured log is read.
    QApplication::processEvents();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("更新完畢，請重新啟動測數速器!")}) << "no box about the notice";
    EXPECT_TRUE(m_dialog->m_btnPoints.isEnabled());
    EXPECT_NE(log.find("no desktop notification"), std::string::npos) << log;
}

// The closing text names files of the card and the archive: a server that
// reads markup in bodies shows them as they are named, not as markup; one
// that reads none gets them as they are.
TEST_F(RunEndNoticeTest, NamesInTheBodyAreShownAsTheyAreNamed)
{
    ServeNotifications();
    const QString body = QStringLiteral("SCDB/<b>TW_ULDB</b>.bin & RO_RES/a&amp;b.bin");
    // The body holds tag-like text and an ampersand that already looks like the start of an
    // entity. With markup announced, that ampersand must be escaped once more, or the reader would
    // see a bare ampersand instead of the file's real name.
    struct Case {
        const char* capabilities;
        QString expected;
    } cases[] = {
        {"body body-markup", QStringLiteral("SCDB/&lt;b&gt;TW_ULDB&lt;/b&gt;.bin &amp; RO_RES/a&amp;amp;b.bin")},
        {"body", body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities);
        m_server->m_capabilities = QString::fromLatin1(c.capabilities).split(u' ');
        const std::size_t before = m_server->m_notices.size();
        // Made anew for each case and after the capabilities are set, so that nothing remembered
        // from the previous case can decide how this body is written.
        CDesktopNotifier notifier(m_windowBus);
        notifier.Notify(QStringLiteral("Fenrow"), body, CDesktopNotifier::Urgency::Normal);
        ASSERT_TRUE(PumpUntil([&] { return m_server->m_notices.size() > before; }, 30s));
        EXPECT_EQ(m_server->m_notices.back().body, c.expected);
        EXPECT_EQ(m_server->m_notices.back().summary, QStringLiteral("Fenrow")) << "the title is no markup";
    }
}

} // namespace

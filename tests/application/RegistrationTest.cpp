#include "InstalledProgram.h"

#include "QtTestSupport.h"
#include "app/AutomationRegistration.h"
#include "app/FenrowApp.h"
#include "app/FenrowDlg.h"
#include "app/OleLock.h"
#include "platform/ProgramFolder.h"
#include "support/DriveFixture.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSaveFile>
#include <QTimer>

#include <optional>
#include <unistd.h>
#include <vector>

namespace {

const QString kService = QStringLiteral("/dbus-1/services/Fenrow.Application.service");
const QString kTypeLib = QStringLiteral("/dbus-1/interfaces/Fenrow.IFenrow.xml");

// The registration files in the prefix the build was configured with: what a
// program installed there registers system-wide, and what a build folder's
// program must leave alone. Put back as they were when the watch began, should
// a start have written or removed them.
class SystemRegistrationWatch {
public:
    SystemRegistrationWatch()
    {
        for (const QString& path : Paths())
            m_before.push_back(Read(path));
    }
    ~SystemRegistrationWatch()
    {
        const QStringList paths = Paths();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (Read(paths[i]) == m_before[i])
                continue;
            if (!m_before[i]) {
                QFile::remove(paths[i]);
                continue;
            }
            QSaveFile file(paths[i]);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(*m_before[i]);
                file.commit();
            }
        }
    }
    SystemRegistrationWatch(const SystemRegistrationWatch&) = delete;
    SystemRegistrationWatch& operator=(const SystemRegistrationWatch&) = delete;

    bool Unchanged() const
    {
        const QStringList paths = Paths();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (Read(paths[i]) != m_before[i])
                return false;
        }
        return true;
    }

private:
    static QStringList Paths()
    {
        const QString share = QStringLiteral(FENROW_INSTALL_PREFIX "/share");
        return {share + kService, share + kTypeLib};
    }
    static std::optional<QByteArray> Read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    std::vector<std::optional<QByteArray>> m_before;
};

class RegistrationTest : public ::testing::Test {
protected:
    explicit RegistrationTest(InstalledProgram::Layout layout = InstalledProgram::Installed) : m_program(layout) {}

    QString PlainFolder() const { return m_program.Prefix() + QStringLiteral("/share"); }
    QString UserFolder() const { return m_program.DataHome(); }

    // The two files belong together: one without the other fails the test here, and the returned
    // value then speaks for the service file alone.
    bool Registered(const QString& folder) const
    {
        const bool service = QFileInfo::exists(folder + kService);
        EXPECT_EQ(QFileInfo::exists(folder + kTypeLib), service) << folder.toStdString();
        return service;
    }

    InstalledProgram m_program;
};

struct RegistrationCase {
    const char* argument;
    bool perUser;
    bool registered;
};

TEST_F(RegistrationTest, SwitchesWriteAndRemoveTheActivationFilesAndExitWithoutAWindow)
{
    // The order of the rows matters, as they share one prefix. A removal follows the registration
    // of the same form, so both folders are empty again before the other form has its turn.
    const RegistrationCase cases[] = {
        {"-REGSERVER", false, true},       {"/Unregserver", false, false},
        {"/RegserverPerUser", true, true}, {"-unregserverperuser", true, false},
        {"/register", false, true},        {"-UNREGISTER", false, false},
        {"-RegisterPerUser", true, true},  {"/UnregisterPerUser", true, false},
        {"/Unregserver", false, false}, // nothing left to remove
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.argument);
        ASSERT_EQ(m_program.Run({QString::fromLatin1(c.argument)}), 0) << "ends by itself, without a window";
        EXPECT_EQ(Registered(c.perUser ? UserFolder() : PlainFolder()), c.registered);
        EXPECT_FALSE(Registered(c.perUser ? PlainFolder() : UserFolder())) << "the other form stays untouched";
    }
}

TEST_F(RegistrationTest, ActivationFileStartsTheInstalledProgramForAClient)
{
    ASSERT_EQ(m_program.Run({QStringLiteral("-RegserverPerUser")}), 0);
    EXPECT_EQ(ReadFile(UserFolder() + kService),
              QStringLiteral("[D-BUS Service]\nName=Fenrow.Application\nExec=%1 -Embedding\n").arg(m_program.Program()))
        << "the program itself, found through the link";
    const QString library = ReadFile(UserFolder() + kTypeLib);
    EXPECT_TRUE(library.contains(QStringLiteral("<interface name=\"Fenrow.IFenrow\">")));
    EXPECT_TRUE(library.contains(QStringLiteral("Fenrow.TypeLibrary.Version\" value=\"1.0\"")));
}

TEST_F(RegistrationTest, OrdinaryStartsRegisterForTheUserOnlyAndKeepRunningWithTheDialog)
{
    const QStringList starts[] = {{}, {QStringLiteral("-Bogus")}, {QStringLiteral("notes.txt")}};
    for (const QStringList& arguments : starts) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QDir(UserFolder()).removeRecursively();
        auto process = m_program.Start(arguments);
        EXPECT_TRUE(WaitForFile(UserFolder() + kTypeLib, 20000));
        EXPECT_TRUE(Registered(UserFolder()));
        EXPECT_FALSE(process->waitForFinished(1000)) << "the window keeps it running";
        EXPECT_FALSE(Registered(PlainFolder())) << "the system-wide files are the installer's";
        process->kill();
        process->waitForFinished();
    }
}

class BuildFolderRegistrationTest : public RegistrationTest {
protected:
    BuildFolderRegistrationTest() : RegistrationTest(InstalledProgram::BuildFolder) {}

    SystemRegistrationWatch m_system;
};

TEST_F(BuildFolderRegistrationTest, OrdinaryStartAsRootRegistersForTheUserAndWritesNothingSystemWide)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root could write the system-wide files";
    auto process = m_program.Start({});
    ASSERT_TRUE(WaitForFile(UserFolder() + kTypeLib, 20000));
    EXPECT_EQ(ReadFile(UserFolder() + kService),
              QStringLiteral("[D-BUS Service]\nName=Fenrow.Application\nExec=%1 -Embedding\n")
                  .arg(m_program.BuildFolderProgram()));
    EXPECT_FALSE(process->waitForFinished(1000)) << "the window keeps it running";
    EXPECT_TRUE(m_system.Unchanged()) << "nothing under " FENROW_INSTALL_PREFIX "/share/dbus-1/";
    process->kill();
    process->waitForFinished();
}

TEST_F(BuildFolderRegistrationTest, SystemWideCommandsRefuseWithAReasonAndTheUsersFormsStillWork)
{
    struct Case {
        const char* argument;
        int status;
        bool userRegistered;
    } cases[] = {
        {"-Regserver", CFenrowApp::kExitNotInstalled, false},
        {"/REGISTER", CFenrowApp::kExitNotInstalled, false},
        {"-RegserverPerUser", 0, true},
        {"-Unregserver", CFenrowApp::kExitNotInstalled, true},
        {"/unregister", CFenrowApp::kExitNotInstalled, true},
        {"/UnregisterPerUser", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        QString errors;
        ASSERT_EQ(m_program.Run({QString::fromLatin1(c.argument)}, 20000, &errors), c.status) << errors.toStdString();
        EXPECT_EQ(errors.contains(QStringLiteral("only the installed program registers system-wide")), c.status != 0)
            << errors.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(errors.contains(QFileInfo(m_program.BuildFolderProgram()).path())) << errors.toStdString();
        }
        EXPECT_EQ(Registered(UserFolder()), c.userRegistered);
        EXPECT_TRUE(m_system.Unchanged());
    }
}

TEST(ApplicationStart, OrdinaryStartRegistersForTheUserThenRunsTheDialogAsMainWindowUntilItCloses)
{
    EnsureApplication();
    auto* application = dynamic_cast<CFenrowApp*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    TempDir prefix;
    TempDir dataHome;
    ScopedEnv dataHomeScope("XDG_DATA_HOME", dataHome.Path().c_str());
    const std::string programFolder = prefix / "lib/fenrow/";
    ProgramFolderScope folderScope(programFolder);
    DriveFixture drives;
    drives.AddDisk("fenrowtestcard", 8, 0, "usb", true);
    drives.AddMount("card", "/dev/fenrowtestcard", "vfat", 8, 0);
    const UpdateRunRequest runRequest = application->m_runRequest;
    application->m_runRequest.driveSource = drives.Source();

    bool dialogSeen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CFenrowDlg*>(AfxGetMainWnd());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        dialogSeen = dialog->isModal() && dialog->m_cboDrive.count() == 1;
        dialog->close();
    });
    watcher.start(50);
    EXPECT_FALSE(application->InitInstance({QStringLiteral("fenrow")}));
    watcher.stop();
    application->m_runRequest = runRequest;

    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(AfxGetMainWnd(), nullptr) << "the dialog is gone with the end of the start";
    const QString user = QString::fromStdString(dataHome.Path());
    EXPECT_TRUE(QFileInfo::exists(user + kService));
    EXPECT_TRUE(QFileInfo::exists(user + kTypeLib));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(prefix / "share/dbus-1")));
    EXPECT_EQ(QCoreApplication::organizationName(), QLatin1String(CFenrowApp::kRegistryKey));
}

} // namespace

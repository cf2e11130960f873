/*
 * Checks the files that the program writes to be activated over D-Bus: a service file and an
 * interface description, either in the prefix's share folder or in the user's data folder. Most
 * tests run the installed program as a process, with switches or as an ordinary start, and look at
 * the folders afterwards. The last one calls InitInstance within this process, so that it can also
 * look at the dialog.
 */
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
#include <QTimer>

namespace {

const QString kService = QStringLiteral("/dbus-1/services/Fenrow.Application.service");
const QString kTypeLib = QStringLiteral("/dbus-1/interfaces/Fenrow.IFenrow.xml");

class RegistrationTest : public ::testing::Test {
protected:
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

TEST_F(RegistrationTest, OrdinaryStartsRegisterAndKeepRunningWithTheDialog)
{
    // No argument, an unknown switch and a plain word: none selects a shell command, so each must
    // act as an ordinary start.
    const QStringList starts[] = {{}, {QStringLiteral("-Bogus")}, {QStringLiteral("notes.txt")}};
    for (const QStringList& arguments : starts) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        // Removes what the previous start wrote, so that the files found below come from this one.
        QDir(PlainFolder()).removeRecursively();
        auto process = m_program.Start(arguments);
        // Waits for the interface description, so the service file must be in place by then for
        // the next check to hold.
        EXPECT_TRUE(WaitForFile(PlainFolder() + kTypeLib, 20000));
        EXPECT_TRUE(Registered(PlainFolder()));
        // False means that the time ran out, which is wanted here: the program is still alive
        // after 1000 ms.
        EXPECT_FALSE(process->waitForFinished(1000)) << "the window keeps it running";
        process->kill();
        process->waitForFinished();
    }
}

TEST(ApplicationStart, OrdinaryStartRegistersThenRunsTheDialogAsMainWindowUntilItCloses)
{
    EnsureApplication();
    auto* application = dynamic_cast<CFenrowApp*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    TempDir prefix;
    // The share folder is expected two levels above this one: <prefix>/lib/fenrow/ leads to
    // <prefix>/share.
    const std::string programFolder = prefix / "lib/fenrow/";
    ProgramFolderScope folderScope(programFolder);
    DriveFixture drives;
    // One made-up disk with one mount, so the drive box must hold exactly one entry whatever is
    // plugged into the machine.
    drives.AddDisk("fenrowtestcard", 8, 0, "usb", true);
    drives.AddMount("card", "/dev/fenrowtestcard", "vfat", 8, 0);
    // The application object is the one instance of this process, so its request is saved here and
    // put back after the start.
    const UpdateRunRequest runRequest = application->m_runRequest;
    application->m_runRequest.driveSource = drives.Source();

    bool dialogSeen = false;
    // InitInstance does not return until the modal dialog closes. The timer fires inside the
    // dialog's event loop, the only place from which the test can look at the dialog and close it.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CFenrowDlg*>(AfxGetMainWnd());
        // Ticks that come before the dialog is there and visible are passed over; the next one
        // follows 50 ms later.
        if (dialog == nullptr || !dialog->isVisible())
            return;
        dialogSeen = dialog->isModal() && dialog->m_cboDrive.count() == 1;
        dialog->close();
    });
    watcher.start(50);
    // False is the result wanted: the dialog has already run and closed, so no main loop is to
    // follow.
    EXPECT_FALSE(application->InitInstance({QStringLiteral("fenrow")}));
    watcher.stop();
    application->m_runRequest = runRequest;

    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(AfxGetMainWnd(), nullptr) << "the dialog is gone with the end of the start";
    const QString share = QString::fromStdString(prefix / "share");
    EXPECT_TRUE(QFileInfo::exists(share + kService));
    EXPECT_TRUE(QFileInfo::exists(share + kTypeLib));
    EXPECT_EQ(QCoreApplication::organizationName(), QLatin1String(CFenrowApp::kRegistryKey));
}

} // namespace

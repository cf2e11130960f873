/*
 * Checks how the program reads its arguments, in two ways. Switches and the card's root go
 * straight through ParseCommandLine on a new CCommandLineInfo for each case, so nothing carries
 * over from one case to the next. Help and version run the real executable, because their output
 * and exit code show only from outside.
 */
#include "app/CommandLineInfo.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// The arguments without the program name, then the state expected after parsing all of them.
struct SwitchCase {
    QStringList arguments;
    CCommandLineInfo::ShellCommand command;
    bool embedded;
    bool automated;
    bool perUser;
};

TEST(CommandLine, SwitchesAreReadWithEitherMarkAndInAnyCase)
{
    using C = CCommandLineInfo;
    // The last two rows fix how switches combine: a later command replaces an earlier one, so
    // "/Regserver" then "-Unregserver" unregisters, while the embedded flag stays set when a
    // command follows it. An unknown switch changes nothing.
    const SwitchCase cases[] = {
        {{}, C::FileNew, false, false, false},
        {{"-Embedding"}, C::FileNew, true, false, false},
        {{"/embedding"}, C::FileNew, true, false, false},
        {{"-AUTOMATION"}, C::FileNew, false, true, false},
        {{"-REGSERVER"}, C::AppRegister, false, false, false},
        {{"/Register"}, C::AppRegister, false, false, false},
        {{"/RegserverPerUser"}, C::AppRegister, false, false, true},
        {{"-registerperuser"}, C::AppRegister, false, false, true},
        {{"/Unregserver"}, C::AppUnregister, false, false, false},
        {{"-unregister"}, C::AppUnregister, false, false, false},
        {{"/UnregisterPerUser"}, C::AppUnregister, false, false, true},
        {{"-UNREGSERVERPERUSER"}, C::AppUnregister, false, false, true},
        {{"-Bogus"}, C::FileNew, false, false, false},
        {{"Regserver"}, C::FileNew, false, false, false},   // not a switch without its mark
        {{"--Regserver"}, C::FileNew, false, false, false}, // "-Regserver" is not a switch name
        {{"/Regserver", "-Unregserver"}, C::AppUnregister, false, false, false},
        {{"-Embedding", "/Regserver"}, C::AppRegister, true, false, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        CCommandLineInfo info;
        // The first element takes the place of the program name, as in argv.
        info.ParseCommandLine(QStringList{QStringLiteral("fenrow")} + c.arguments);
        EXPECT_EQ(info.m_nShellCommand, c.command);
        EXPECT_EQ(info.m_bRunEmbedded, c.embedded);
        EXPECT_EQ(info.m_bRunAutomated, c.automated);
        EXPECT_EQ(info.m_bRegisterPerUser, c.perUser);
    }
}

// --help and --version answer on standard output and open nothing: with
// no display to open a window on, the program would abort instead.
TEST(CommandLine, HelpAndVersionArePrintedWithoutAWindow)
{
    const struct {
        QString argument;
        QString expected;
    } cases[] = {
        {QStringLiteral("--help"), QStringLiteral("-RegserverPerUser")},
        {QStringLiteral("-h"), QStringLiteral("-Embedding, -Automation")},
        {QStringLiteral("/?"), QStringLiteral("usage: fenrow [SWITCH]")},
        {QStringLiteral("--version"), QStringLiteral("fenrow " FENROW_PROJECT_VERSION "\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The test's main sets this variable to offscreen unless it is already set, and the child
        // would inherit that. A window could then open unseen; with xcb and no display it cannot.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(FENROW_EXE), {c.argument});
        ASSERT_TRUE(program.waitForFinished(60'000));
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(output.contains(c.expected)) << output.toStdString();
    }
}

// The session agent's Open Fenrow: the card's root follows the switch, and
// a root that looks like a switch is still the card's.
TEST(CommandLine, CardTakesTheNextArgumentAsTheChosenRoot)
{
    // In the second row "/Regserver" is used up as the root, so the command stays FileNew. In the
    // third, the switch before -CARD still counts and the space in the path is kept. A bare path
    // without the switch chooses nothing.
    const struct {
        QStringList arguments;
        QString card;
        CCommandLineInfo::ShellCommand command;
    } cases[] = {
        {{"-Card", "/media/u/CARD/"}, "/media/u/CARD/", CCommandLineInfo::FileNew},
        {{"/card", "/Regserver"}, "/Regserver", CCommandLineInfo::FileNew},
        {{"-Regserver", "-CARD", "/media/u/A B/"}, "/media/u/A B/", CCommandLineInfo::AppRegister},
        {{"-Card"}, "", CCommandLineInfo::FileNew}, // no root: nothing chosen
        {{"/media/u/CARD/"}, "", CCommandLineInfo::FileNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        CCommandLineInfo info;
        info.ParseCommandLine(QStringList{QStringLiteral("fenrow")} + c.arguments);
        EXPECT_EQ(info.m_strCard, c.card);
        EXPECT_EQ(info.m_nShellCommand, c.command);
    }
}

} // namespace

/*
 * Registers and unregisters the program with D-Bus by writing or deleting two files, an activation
 * file and an interface description. Each operation passes MayRegister first, takes its path from
 * GetRegistrationFolder and ends in WriteFile or RemoveFile. The folder the executable runs from
 * decides both whether the system-wide form is allowed and which prefix it uses. Nothing is
 * cached: folder and environment are read again on each call.
 */
#include "app/AutomationRegistration.h"

#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <string>

namespace {

const QString kInstalledFolder = QStringLiteral("/lib/fenrow/");

QString ProgramFolder()
{
    std::string folder;
    if (!GetProgramFolder(folder))
        return QString();
    return QString::fromStdString(folder);
}

QString ExecutablePath()
{
    return ProgramFolder() + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString UserDataHome()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset, as the XDG base directory rules ask.
    if (!dataHome.isEmpty())
        return dataHome;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// Quoted for the activation file's shell-like Exec line when needed.
QString QuoteForExec(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    // A quote cannot stand inside single quotes, so it is closed, escaped and reopened:
    // /opt/it's/fenrow becomes '/opt/it'\''s/fenrow'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result is not needed here: QSaveFile remembers a failed write, and commit() then returns
    // false and leaves an earlier file as it was.
    file.write(content);
    return file.commit();
}

bool RemoveFile(const QString& path)
{
    // A file that is already gone counts as removed, so unregistering twice succeeds.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QByteArray TypeLibrary()
{
    QFile source(QStringLiteral(":/res/Fenrow.IFenrow.xml"));
    return source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
}

} // namespace

bool MayRegister(bool perUser)
{
    return perUser || IsInstalledProgram();
}

bool IsInstalledProgram()
{
    return ProgramFolder().endsWith(kInstalledFolder);
}

QString GetInstallPrefix()
{
    const QString folder = ProgramFolder();
    // The suffix has 12 characters, so /usr/lib/fenrow/ (16) leaves /usr, with no slash at the
    // end.
    if (folder.endsWith(kInstalledFolder))
        return folder.left(folder.size() - kInstalledFolder.size());
    return QStringLiteral(FENROW_INSTALL_PREFIX);
}

QString GetRegistrationFolder(bool perUser)
{
    return (perUser ? UserDataHome() : GetInstallPrefix() + QStringLiteral("/share")) + QStringLiteral("/dbus-1/");
}

QString GetServiceFilePath(bool perUser)
{
    return GetRegistrationFolder(perUser) + QStringLiteral("services/") + QLatin1String(kProgId) +
           QStringLiteral(".service");
}

QString GetTypeLibPath(bool perUser)
{
    return GetRegistrationFolder(perUser) + QStringLiteral("interfaces/") + QLatin1String(kInterfaceIFenrow) +
           QStringLiteral(".xml");
}

QString MakeServiceFile(const QString& executable)
{
    // One arg() call fills both places, so a %1 inside the path is not taken for a placeholder.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 -Embedding\n")
        .arg(QLatin1String(kProgId), QuoteForExec(executable));
}

bool UpdateRegistryAll(bool bRegister, bool perUser)
{
    if (!MayRegister(perUser))
        return false;
    const QString path = GetServiceFilePath(perUser);
    if (!bRegister)
        return RemoveFile(path);
    return WriteFile(path, MakeServiceFile(ExecutablePath()).toUtf8());
}

bool RegisterTypeLib(bool perUser)
{
    if (!MayRegister(perUser))
        return false;
    const QByteArray library = TypeLibrary();
    // An empty result means the resource could not be read; failing here keeps an empty file from
    // replacing a good one.
    return !library.isEmpty() && WriteFile(GetTypeLibPath(perUser), library);
}

bool UnRegisterTypeLib(bool perUser)
{
    return MayRegister(perUser) && RemoveFile(GetTypeLibPath(perUser));
}

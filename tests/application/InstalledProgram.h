#pragma once
// The real program installed the way `cmake --install` lays it out, in a
// temporary prefix: <prefix>/lib/fenrow/fenrow with the link <prefix>/bin/fenrow;
// or, for a program that is not installed, copied into a build folder's
// layout: <dir>/build/app/fenrow.
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class InstalledProgram {
public:
    enum Layout { Installed, BuildFolder };

    explicit InstalledProgram(Layout layout = Installed);

    QString Prefix() const { return QString::fromStdString(m_dir / "prefix"); }
    QString Program() const { return Prefix() + QStringLiteral("/lib/fenrow/fenrow"); }
    QString Link() const { return Prefix() + QStringLiteral("/bin/fenrow"); }
    QString BuildFolderProgram() const { return QString::fromStdString(m_dir / "build/app/fenrow"); }
    // What the runs below start: the link, or the build folder's program.
    QString Command() const { return m_layout == Installed ? Link() : BuildFolderProgram(); }
    // The per-user data folder that the runs below use.
    QString DataHome() const { return QString::fromStdString(m_dir / "data"); }

    // Runs the command and waits; the exit code, or -1 when it did not end
    // in time. errors: where its standard error goes, when given.
    int Run(const QStringList& arguments, int timeoutMs = 20000, QString* errors = nullptr);
    // Starts the command and returns at once; extra holds variables to set or
    // replace.
    std::unique_ptr<QProcess> Start(const QStringList& arguments,
                                    const QProcessEnvironment& extra = QProcessEnvironment());

private:
    QProcessEnvironment Environment() const;

    TempDir m_dir;
    Layout m_layout;
};

bool WaitForFile(const QString& path, int timeoutMs);
QString ReadFile(const QString& path);

#pragma once
// The real program installed the way `cmake --install` lays it out, in a
// temporary prefix: <prefix>/lib/fenrow/fenrow with the link <prefix>/bin/fenrow.
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class InstalledProgram {
public:
    InstalledProgram();

    QString Prefix() const { return QString::fromStdString(m_dir / "prefix"); }
    QString Program() const { return Prefix() + QStringLiteral("/lib/fenrow/fenrow"); }
    QString Link() const { return Prefix() + QStringLiteral("/bin/fenrow"); }
    // The per-user data folder that the runs below use.
    QString DataHome() const { return QString::fromStdString(m_dir / "data"); }

    // Runs through the link and waits; the exit code, or -1 when it did not end in time.
    int Run(const QStringList& arguments, int timeoutMs = 20000);
    // Starts through the link and returns at once; extra holds variables to
    // set or replace.
    std::unique_ptr<QProcess> Start(const QStringList& arguments,
                                    const QProcessEnvironment& extra = QProcessEnvironment());

private:
    QProcessEnvironment Environment() const;

    TempDir m_dir;
};

bool WaitForFile(const QString& path, int timeoutMs);
QString ReadFile(const QString& path);

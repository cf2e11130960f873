#include "InstalledProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <filesystem>

InstalledProgram::InstalledProgram(Layout layout) : m_layout(layout)
{
    namespace fs = std::filesystem;
    if (layout == BuildFolder) {
        fs::create_directories(m_dir / "build/app");
        fs::copy_file(FENROW_EXE, m_dir / "build/app/fenrow");
        return;
    }
    const fs::path prefix = m_dir / "prefix";
    fs::create_directories(prefix / "lib" / "fenrow");
    fs::create_directories(prefix / "bin");
    fs::copy_file(FENROW_EXE, prefix / "lib" / "fenrow" / "fenrow");
    fs::create_symlink("../lib/fenrow/fenrow", prefix / "bin" / "fenrow");
}

QProcessEnvironment InstalledProgram::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps per-user files out of the real home folder; the offscreen platform below lets windows
    // open without a display.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

int InstalledProgram::Run(const QStringList& arguments, int timeoutMs, QString* errors)
{
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(Command(), arguments);
    const bool ended = process.waitForFinished(timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    if (errors != nullptr)
        *errors = QString::fromUtf8(process.readAllStandardError());
    if (!ended)
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::unique_ptr<QProcess> InstalledProgram::Start(const QStringList& arguments, const QProcessEnvironment& extra)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = Environment();
    environment.insert(extra);
    process->setProcessEnvironment(environment);
    process->start(Command(), arguments);
    process->waitForStarted();
    return process;
}

bool WaitForFile(const QString& path, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QString ReadFile(const QString& path)
{
    QFile file(path);
    // An empty file and one that cannot be opened both give an empty string.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

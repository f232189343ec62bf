/*
 * Runs a viewer program with a temporary configuration folder of its own and collects its output,
 * exit code and log. Changes to environment() count only when made before start().
 * waitForFinished(), process() and exitCode() use the process that start() creates, so they need
 * it called first, and the output getters are filled by waitForFinished().
 */
#include "ownviewerrun.h"

#include <QFile>

OwnViewerRun::OwnViewerRun(const QString &program)
    : programPath(program)
    , env(QProcessEnvironment::systemEnvironment())
{
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
}

OwnViewerRun::~OwnViewerRun()
{
    if (viewer && viewer->state() != QProcess::NotRunning) {
        viewer->kill();
        viewer->waitForFinished(10000);
    }
}

QProcessEnvironment &OwnViewerRun::environment()
{
    return env;
}

bool OwnViewerRun::start(const QStringList &arguments)
{
    viewer = std::make_unique<QProcess>();
    viewer->setProcessEnvironment(env);
    viewer->start(programPath, arguments);
    return viewer->waitForStarted(10000);
}

bool OwnViewerRun::waitForFinished(int timeoutMs)
{
    // a run the test's event loop has already seen end counts as ended
    const bool ended =
        viewer->state() == QProcess::NotRunning || viewer->waitForFinished(timeoutMs);
    if (!ended) {
        viewer->kill();
        viewer->waitForFinished(10000);
    }
    // Reading empties the process's buffers, so a second wait would replace both texts with empty
    // ones. After a kill this keeps what was written until then.
    out = viewer->readAllStandardOutput();
    err = viewer->readAllStandardError();
    return ended;
}

bool OwnViewerRun::run(const QStringList &arguments, int timeoutMs)
{
    return start(arguments) && waitForFinished(timeoutMs);
}

QProcess &OwnViewerRun::process()
{
    return *viewer;
}

int OwnViewerRun::exitCode() const
{
    // A crash or a kill gives -1, which no normal exit code on Unix can equal.
    return viewer->exitStatus() == QProcess::NormalExit ? viewer->exitCode() : -1;
}

QByteArray OwnViewerRun::standardOutput() const
{
    return out;
}

QByteArray OwnViewerRun::standardError() const
{
    return err;
}

QString OwnViewerRun::logPath(const QString &logName) const
{
    return configHome.filePath(QStringLiteral("VELQA/logs/") + logName + QStringLiteral(".log"));
}

QByteArray OwnViewerRun::log(const QString &logName) const
{
    QFile file(logPath(logName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef OWNVIEWERRUN_H
#define OWNVIEWERRUN_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One run of the built own viewer program "Selvarine Viewer", as the client starts it, with a
// configuration folder of its own so that its log can be read back.
class OwnViewerRun
{
public:
    // `program`: the built program's path
    explicit OwnViewerRun(const QString &program);
    ~OwnViewerRun();

    // The environment of the run; PATH and DISPLAY come from the test process.
    QProcessEnvironment &environment();

    bool start(const QStringList &arguments);
    // Waits for the end; false when it did not end in time (it is killed then).
    bool waitForFinished(int timeoutMs = 30000);
    // Both at once.
    bool run(const QStringList &arguments, int timeoutMs = 30000);

    QProcess &process();
    int exitCode() const;
    QByteArray standardOutput() const;
    QByteArray standardError() const;
    // "Selvarine Viewer.log" (or another program's log) beside where the client's log would be
    QString logPath(const QString &logName = QStringLiteral("Selvarine Viewer")) const;
    QByteArray log(const QString &logName = QStringLiteral("Selvarine Viewer")) const;

private:
    QString programPath;
    QTemporaryDir configHome;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> viewer;
    QByteArray out;
    QByteArray err;
};

#endif // OWNVIEWERRUN_H

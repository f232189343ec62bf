#include "executablefinder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

// A Linux package of the own viewer installs it here; the about dialog, the technical
// information and the connection flow all look in the same place.
const char ViewerFolder[] = "/opt/selvarine-viewer/bin/";

void registerInfoType()
{
    // once per process: the result crosses threads by value in a queued signal
    static const int type = qRegisterMetaType<ExecutableFinder::Info>("ExecutableFinder::Info");
    Q_UNUSED(type)
}

} // namespace

class ExecutableFinderPrivate
{
public:
    ExecutableFinderPrivate(ExecutableFinder *owner, const ExecutableFinder::Params &params)
        : q(owner)
        , params(params)
    {
        info.name = params.name;
        // read on the creating thread: the search may run on a worker thread
        if (QCoreApplication::instance())
            applicationDir = QCoreApplication::applicationDirPath();
    }

    QString lookUp() const
    {
        const QString &name = params.name;
        if (name.isEmpty())
            return QString();
        QString path;
        if (!applicationDir.isEmpty())
            path = QStandardPaths::findExecutable(name, {applicationDir});
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(name);
        if (path.isEmpty() && !params.paths.isEmpty())
            path = QStandardPaths::findExecutable(name, params.paths);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(name, {ExecutableFinder::viewerFolder()});
        return path;
    }

    ExecutableFinder *q;
    ExecutableFinder::Params params;
    ExecutableFinder::Info info;
    QString applicationDir;
};

ExecutableFinder::ExecutableFinder(const Params &params, QObject *parent)
    : QObject(parent)
    , d((registerInfoType(), new ExecutableFinderPrivate(this, params)))
{
}

ExecutableFinder::ExecutableFinder(const QString &name, QObject *parent)
    : ExecutableFinder(Params{name, {}, false, {}}, parent)
{
}

ExecutableFinder::~ExecutableFinder() = default;

QString ExecutableFinder::viewerFolder()
{
    return QString::fromLatin1(ViewerFolder);
}

ExecutableFinder::Info ExecutableFinder::getInfo() const
{
    return d->info;
}

bool ExecutableFinder::isCanceled() const
{
    return d->info.canceled;
}

QString ExecutableFinder::getCliExecutableVersion(const QString &program,
                                                  const QStringList &arguments,
                                                  QStringList *announcements)
{
    if (announcements)
        announcements->clear();
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(VersionTimeoutMs)) {
        // a program that hangs must not outlive the query, nor stay a zombie
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return QString();
    }
    const QByteArray output = process.readAllStandardOutput();
    QByteArray line = output;
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    if (announcements && end >= 0)
        *announcements = QString::fromUtf8(output.mid(end + 1))
                             .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return QString::fromUtf8(line);
}

ExecutableFinder::Info ExecutableFinder::search()
{
    d->info.canceled = false;
    d->info.path.clear();
    d->info.version.clear();
    d->info.announcements.clear();

    d->info.path = d->lookUp();
    if (!d->info.path.isEmpty()) {
        // the only point where a search gives way: the lookup is quick, the query is not
        if (QThread::currentThread()->isInterruptionRequested())
            d->info.canceled = true;
        else if (!d->params.versionArguments.isEmpty())
            d->info.version = getCliExecutableVersion(d->info.path, d->params.versionArguments,
                                                      &d->info.announcements);
    }

    const Info result = d->info;
    emit finished(result);
    return result;
}

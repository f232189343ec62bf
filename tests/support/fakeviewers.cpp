/*
 * Sets up a temporary folder in which copies of one recording program stand in for real viewers,
 * and reads back what their runs left there. The constructor creates the folder, writes the JSON
 * configuration and points PATH and FAKEVIEWER_CONF at it; the destructor puts both variables
 * back. Behaviours collect in one JSON object that is written out whole on each change. Reading
 * goes the other way: runs() turns record folders into FakeViewerRun values, and waitForRuns()
 * polls it until enough have appeared. Check isValid() before use, because a failed constructor
 * leaves the environment as it was.
 */
#include "fakeviewers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>

namespace {

// A missing or unreadable file reads as empty, so a run that lacks one of its record files still
// loads, with an empty list, empty bytes or the number 0 in that field.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString FakeViewerRun::name() const
{
    return argv.isEmpty() ? QString() : QFileInfo(argv.first()).fileName();
}

bool FakeViewerRun::isVersionQuery() const
{
    return argv.size() == 2 && argv.at(1) == QLatin1String("--version");
}

QByteArray FakeViewerRun::environment(const QByteArray &variable) const
{
    // The '=' belongs to the prefix so that asking for PATH does not match an entry such as
    // PATHEXT=x.
    const QByteArray prefix = variable + '=';
    for (const QByteArray &entry : env.split('\0')) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return QByteArray();
}

QByteArray FakeViewerRun::decodedPayload(int argIndex) const
{
    for (const Decoded &entry : decoded) {
        if (entry.argIndex == argIndex && entry.error.isEmpty())
            return entry.payload;
    }
    return QByteArray();
}

// The old values are saved before any step that can fail, so the destructor can restore them after
// an early return too.
FakeViewers::FakeViewers()
    : hadPath(qEnvironmentVariableIsSet("PATH"))
    , savedPath(qgetenv("PATH"))
    , hadConf(qEnvironmentVariableIsSet("FAKEVIEWER_CONF"))
    , savedConf(qgetenv("FAKEVIEWER_CONF"))
{
    if (!dir.isValid()) {
        error = QStringLiteral("cannot create a temporary folder for the fake viewers");
        return;
    }
    if (!QFileInfo(programPath()).isExecutable()) {
        error = QStringLiteral("the fake viewer program %1 is not built").arg(programPath());
        return;
    }
    if (!QDir(dir.path()).mkpath(QStringLiteral("bin"))
        || !QDir(dir.path()).mkpath(QStringLiteral("records")) || !writeConf()) {
        error = QStringLiteral("cannot prepare %1 for the fake viewers").arg(dir.path());
        return;
    }
    // the client and every program it starts inherit these
    qputenv("PATH", QFile::encodeName(binDir() + QLatin1Char(':') + systemPath()));
    qputenv("FAKEVIEWER_CONF", QFile::encodeName(confPath()));
}

// An unset variable and an empty one differ to child programs, so a variable that was not set
// before is removed rather than set to empty.
FakeViewers::~FakeViewers()
{
    if (hadPath)
        qputenv("PATH", savedPath);
    else
        qunsetenv("PATH");
    if (hadConf)
        qputenv("FAKEVIEWER_CONF", savedConf);
    else
        qunsetenv("FAKEVIEWER_CONF");
}

bool FakeViewers::isValid() const
{
    return error.isEmpty();
}

QString FakeViewers::errorString() const
{
    return error;
}

QString FakeViewers::programPath()
{
    return QStringLiteral(SLVN_FAKEVIEWER);
}

QString FakeViewers::binDir() const
{
    return dir.filePath(QStringLiteral("bin"));
}

QString FakeViewers::systemPath()
{
    return QStringLiteral("/usr/bin:/bin");
}

QString FakeViewers::recordDir() const
{
    return dir.filePath(QStringLiteral("records"));
}

QString FakeViewers::confPath() const
{
    return dir.filePath(QStringLiteral("fakeviewer.json"));
}

QString FakeViewers::install(const QString &name, const QString &folder)
{
    const QString target = QDir(folder.isEmpty() ? binDir() : folder).filePath(name);
    // QFile::copy() does not overwrite, so an earlier copy of the same name has to go first.
    QFile::remove(target);
    if (!QFile::copy(programPath(), target))
        return QString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther);
    return target;
}

bool FakeViewers::configure(const QString &name, const QJsonObject &behaviour)
{
    programs.insert(name, behaviour);
    return writeConf();
}

bool FakeViewers::setVersionOutput(const QString &name, const QByteArray &output)
{
    // Starts from the behaviour already set, so its other keys survive configure(), which replaces
    // the whole entry. The bytes travel as Base64 because a JSON string holds Unicode text, not
    // arbitrary bytes: "1.2\n" becomes "MS4yCg==".
    QJsonObject behaviour = programs.value(name).toObject();
    behaviour.remove(QStringLiteral("versionOutput"));
    behaviour.insert(QStringLiteral("versionOutputBase64"), QString::fromLatin1(output.toBase64()));
    return configure(name, behaviour);
}

QList<FakeViewerRun> FakeViewers::runs(const QString &name) const
{
    QList<FakeViewerRun> result;
    const QDir records(recordDir());
    // folders still being written start with a dot and are not listed
    for (const QString &entry : records.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = records.filePath(entry);
        FakeViewerRun run;
        run.folder = folder;
        for (const QJsonValue &argument :
             QJsonDocument::fromJson(readFile(folder + QStringLiteral("/argv.json"))).array())
            run.argv.append(argument.toString());
        run.env = readFile(folder + QStringLiteral("/environ"));
        run.cwd = QFile::decodeName(readFile(folder + QStringLiteral("/cwd")));
        run.pid = readFile(folder + QStringLiteral("/pid")).toLongLong();
        run.ppid = readFile(folder + QStringLiteral("/ppid")).toLongLong();
        run.startMs = readFile(folder + QStringLiteral("/startms")).toLongLong();
        run.stdinData = readFile(folder + QStringLiteral("/stdin"));
        for (const QJsonValue &value :
             QJsonDocument::fromJson(readFile(folder + QStringLiteral("/files.json"))).array()) {
            const QJsonObject object = value.toObject();
            FakeViewerRun::File file;
            file.argIndex = object.value(QStringLiteral("argIndex")).toInt();
            file.path = object.value(QStringLiteral("path")).toString();
            file.mode = object.value(QStringLiteral("mode")).toInt();
            // Without a "copy" name the path is the run's folder itself, which does not open as a
            // file, so the data stays empty.
            file.data = readFile(folder + QLatin1Char('/')
                                 + object.value(QStringLiteral("copy")).toString());
            run.files.append(file);
        }
        for (const QJsonValue &value :
             QJsonDocument::fromJson(readFile(folder + QStringLiteral("/decoded.json"))).array()) {
            const QJsonObject object = value.toObject();
            FakeViewerRun::Decoded entry;
            entry.argIndex = object.value(QStringLiteral("argIndex")).toInt();
            entry.source = object.value(QStringLiteral("source")).toString();
            entry.error = object.value(QStringLiteral("error")).toString();
            entry.payload = readFile(folder + QLatin1Char('/')
                                     + object.value(QStringLiteral("copy")).toString());
            run.decoded.append(entry);
        }
        // The name comes from the recorded argv, so a run can be filtered only once it is loaded.
        if (name.isEmpty() || run.name() == name)
            result.append(run);
    }
    // Runs that started in the same millisecond keep the folder order, which QDir sorts by name.
    std::stable_sort(
        result.begin(), result.end(),
        [](const FakeViewerRun &a, const FakeViewerRun &b) { return a.startMs < b.startMs; });
    return result;
}

bool FakeViewers::waitForRuns(int count, const QString &name, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // The count is taken before the deadline is looked at, so a run recorded during the last pause
    // still counts, and a timeout of 0 still checks once.
    while (runs(name).size() < count) {
        if (deadline.hasExpired())
            return false;
        // Keeps this thread's timers, sockets and processes working while it waits; the code under
        // test may need them to start the next program.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

bool FakeViewers::writeConf()
{
    const QJsonObject conf{{QStringLiteral("recordDir"), recordDir()},
                           {QStringLiteral("programs"), programs}};
    QFile file(confPath());
    const QByteArray data = QJsonDocument(conf).toJson();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

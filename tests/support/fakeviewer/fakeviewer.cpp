// One program that stands in for every external program the client starts. It takes its name
// from argv[0] (a test copies it under "Selvarine Viewer", "vdi-proxy", "vendrix-client" or a
// name that a transport script gives), reads what to do from the JSON file named by
// FAKEVIEWER_CONF, and first of all records the run, so that a test can prove that a program
// was or was not run, with what and from where.
//
// FAKEVIEWER_CONF:
//   {
//     "recordDir": "<folder that receives one sub-folder per run>",
//     "programs": {
//       "<name>": {
//         "versionOutput": "<text written as UTF-8 for the single argument --version>",
//         "versionOutputBase64": "<the same as raw bytes, for NUL bytes and broken encodings>",
//         "versionStderr": "<text written to standard error for --version>",
//         "versionSleepMs": <time to sleep before answering --version>,
//         "versionArguments": "<the single argument that asks for the version; \"--version\" by
//                              default, \"/version\" for xfreerdp>",
//         "runSleepMs": <time to sleep in any other run before exiting>,
//         "exitCode": <exit code of every run, 0 by default>,
//         "recordStdin": <true: read standard input to its end and record it, before anything
//                         else; a test that sets it must close the program's input>,
//         "logDir": "<folder that receives \"<name>.log\" and its backup \"<name>.log.1\">",
//         "mode": "proxy" or "connect": after recording, act as the local WebSocket proxy or as a
//                 viewer that connects where its file or command line says (fakeviewernet.h)
//         "awaitReply": <true: in "connect" mode, wait for the other end's answer and fail
//                        without one>
//       }
//     }
//   }
//
// One run's record folder (<startMs>-<pid>, renamed into place once complete):
//   argv.json   JSON array: argv[0] and every argument, exactly
//   environ     the raw bytes of /proc/self/environ
//   cwd, pid, ppid, startms   one value each, as text
//   stdin       what arrived on standard input, when "recordStdin" is set
//   files.json  JSON array of {"argIndex", "path", "copy", "mode", "size"}: each file that an
//               argument names (the whole argument, or what follows its first "=" or ":"),
//               copied byte for byte into "copy" before the program does anything else
//   decoded.json JSON array of {"argIndex", "source", "copy", "error"}: what the program read
//               from a viewer parameter container as the own viewer reads it, the payload in
//               "copy" or the reason it did not decode in "error"; "source" is "argument" for
//               an argument "slvn://viewer?data=<container>" and "file" for a named file that
//               begins with "slvn_viewer_data=<container>" or is the parameter file that holds
//               "slvn://viewer?data=<container>"
//
// Like the own viewer, it deletes a named file that says "delete-this-file=1" (in plain text or
// inside its container), and a parameter file, once it has copied it.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include "fakeviewernet.h"
#include "paramscipher.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files an argument may name: the whole argument, and what follows its first "=" or ":"
// (options like "--config=<path>" or "/load:<path>").
QStringList namedFiles(const QString &argument)
{
    QStringList candidates{argument};
    for (const QChar separator : {QLatin1Char('='), QLatin1Char(':')}) {
        const int at = argument.indexOf(separator);
        if (at >= 0)
            candidates.append(argument.mid(at + 1));
    }
    QStringList files;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty() || files.contains(candidate))
            continue;
        struct stat info;
        if (::stat(QFile::encodeName(candidate).constData(), &info) == 0 && S_ISREG(info.st_mode))
            files.append(candidate);
    }
    return files;
}

// What one argument or file holds in a viewer parameter container, read as the own viewer reads
// it. Kinds of content the viewers of other formats may add go here.
struct Decoded
{
    int argIndex = 0;
    QString source;
    QByteArray payload;
    QString error;
};

const QString ContainerUrlPrefix = QStringLiteral("slvn://viewer?data=");
const QByteArray ContainerFileKey = QByteArrayLiteral("slvn_viewer_data=");

Decoded decodeContainer(int argIndex, const QString &source, const QByteArray &container)
{
    Decoded decoded;
    decoded.argIndex = argIndex;
    decoded.source = source;
    const QPair<QByteArray, QString> result = ParamsCipher::decrypt(container);
    decoded.payload = result.first;
    decoded.error = result.second;
    return decoded;
}

// The argument "slvn://viewer?data=<container>" of the own RDP viewer.
bool decodeArgument(int argIndex, const QString &argument, Decoded *decoded)
{
    if (!argument.startsWith(ContainerUrlPrefix))
        return false;
    const QUrlQuery query{QUrl(argument, QUrl::StrictMode)};
    *decoded =
        decodeContainer(argIndex, QStringLiteral("argument"),
                        query.queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded).toUtf8());
    if (query.queryItems().size() != 1 && decoded->error.isEmpty())
        decoded->error = QStringLiteral("the URL holds more than the item \"data\"");
    return true;
}

// A connection file whose content is "slvn_viewer_data=<container>", with an optional line end.
bool decodeFile(int argIndex, const QByteArray &data, Decoded *decoded)
{
    if (!data.startsWith(ContainerFileKey))
        return false;
    QByteArray container = data.mid(ContainerFileKey.size());
    if (container.endsWith('\n'))
        container.chop(1);
    if (container.endsWith('\r'))
        container.chop(1);
    *decoded = decodeContainer(argIndex, QStringLiteral("file"), container);
    return true;
}

bool asksToBeDeleted(const QByteArray &content)
{
    for (const QByteArray &line : content.split('\n')) {
        if (line.trimmed() == "delete-this-file=1")
            return true;
    }
    return false;
}

// `connectionFile` receives what the first named file holds, decoded when it was enciphered.
// The local proxy is no viewer: it leaves the viewer's file for the viewer it starts.
bool record(const QString &recordDir, int argc, char **argv, qint64 startMs, bool isViewer,
            bool recordStdin, QByteArray *connectionFile)
{
    const QString pid = QString::number(::getpid());
    const QString finalName = QStringLiteral("%1-%2").arg(startMs).arg(pid);
    QDir records(recordDir);
    const QString partName = QStringLiteral(".part-") + finalName;
    if (!records.mkpath(partName))
        return false;
    const QString part = records.filePath(partName);

    QJsonArray arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QList<Decoded> decoded;
    QStringList toDelete;
    QJsonArray files;
    for (int i = 1; i < argc; ++i) {
        Decoded fromArgument;
        if (decodeArgument(i, QString::fromLocal8Bit(argv[i]), &fromArgument))
            decoded.append(fromArgument);
        int n = 0;
        for (const QString &path : namedFiles(QString::fromLocal8Bit(argv[i]))) {
            struct stat info;
            if (::stat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            const QString copy = QStringLiteral("file-%1-%2").arg(i).arg(n++);
            const QByteArray data = readFile(path);
            if (!writeFile(part + QLatin1Char('/') + copy, data))
                return false;
            Decoded fromFile;
            const bool enciphered = decodeFile(i, data, &fromFile);
            if (enciphered)
                decoded.append(fromFile);
            Decoded fromParameterFile;
            const bool parameterFile =
                decodeArgument(i, QString::fromUtf8(data.trimmed()), &fromParameterFile);
            if (parameterFile) {
                fromParameterFile.source = QStringLiteral("file");
                decoded.append(fromParameterFile);
            }
            if (isViewer
                && (parameterFile || asksToBeDeleted(enciphered ? fromFile.payload : data)))
                toDelete.append(path);
            if (files.isEmpty())
                *connectionFile = enciphered ? fromFile.payload : data;
            files.append(QJsonObject{{QStringLiteral("argIndex"), i},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("copy"), copy},
                                     {QStringLiteral("mode"), int(info.st_mode & 07777)},
                                     {QStringLiteral("size"), data.size()}});
        }
    }

    if (recordStdin) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)
            || !writeFile(part + QStringLiteral("/stdin"), input.readAll()))
            return false;
    }

    QJsonArray decodedList;
    for (int k = 0; k < decoded.size(); ++k) {
        const Decoded &entry = decoded.at(k);
        const QString copy = QStringLiteral("decoded-%1").arg(k);
        if (!writeFile(part + QLatin1Char('/') + copy, entry.payload))
            return false;
        decodedList.append(QJsonObject{{QStringLiteral("argIndex"), entry.argIndex},
                                       {QStringLiteral("source"), entry.source},
                                       {QStringLiteral("copy"), copy},
                                       {QStringLiteral("error"), entry.error}});
    }

    char cwd[4096];
    const QByteArray workingDir = ::getcwd(cwd, sizeof(cwd)) ? QByteArray(cwd) : QByteArray();
    const bool written =
        writeFile(part + QStringLiteral("/argv.json"), QJsonDocument(arguments).toJson())
        && writeFile(part + QStringLiteral("/files.json"), QJsonDocument(files).toJson())
        && writeFile(part + QStringLiteral("/decoded.json"), QJsonDocument(decodedList).toJson())
        && writeFile(part + QStringLiteral("/environ"),
                     readFile(QStringLiteral("/proc/self/environ")))
        && writeFile(part + QStringLiteral("/cwd"), workingDir)
        && writeFile(part + QStringLiteral("/pid"), pid.toLatin1())
        && writeFile(part + QStringLiteral("/ppid"), QByteArray::number(::getppid()))
        && writeFile(part + QStringLiteral("/startms"), QByteArray::number(startMs));
    // the folder appears complete or not at all
    if (!written || !records.rename(partName, finalName))
        return false;
    for (const QString &path : toDelete)
        QFile::remove(path);
    return true;
}

// The own viewer keeps its log beside the client's, with one numbered backup.
bool writeLog(const QString &logDir, const QString &name, qint64 startMs)
{
    const QDir folder(logDir);
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    const QString log = folder.filePath(name + QStringLiteral(".log"));
    const QString backup = log + QStringLiteral(".1");
    if (QFile::exists(log)) {
        QFile::remove(backup);
        if (!QFile::rename(log, backup))
            return false;
    } else if (!writeFile(backup, QStringLiteral("%1: an earlier run\n").arg(name).toUtf8())) {
        return false;
    }
    return writeFile(log, QStringLiteral("%1: run %2 started at %3\n")
                              .arg(name)
                              .arg(::getpid())
                              .arg(startMs)
                              .toUtf8());
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // argv[0], not the resolved executable: the name under which the test installed this copy
    const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();

    const QString confPath = QString::fromLocal8Bit(qgetenv("FAKEVIEWER_CONF"));
    QJsonParseError error{};
    const QJsonDocument conf = QJsonDocument::fromJson(readFile(confPath), &error);
    if (confPath.isEmpty() || !conf.isObject()) {
        std::fprintf(stderr, "fakeviewer (%s): FAKEVIEWER_CONF \"%s\" is not a JSON object: %s\n",
                     qPrintable(name), qPrintable(confPath), qPrintable(error.errorString()));
        return 2;
    }
    const QJsonObject root = conf.object();
    const QJsonObject program =
        root.value(QStringLiteral("programs")).toObject().value(name).toObject();
    const QString recordDir = root.value(QStringLiteral("recordDir")).toString();
    const QString mode = program.value(QStringLiteral("mode")).toString();
    const bool recordStdin = program.value(QStringLiteral("recordStdin")).toBool(false);
    QByteArray connectionFile;
    if (recordDir.isEmpty()
        || !record(recordDir, argc, argv, startMs, mode != QLatin1String("proxy"), recordStdin,
                   &connectionFile)) {
        std::fprintf(stderr, "fakeviewer (%s): cannot record the run in \"%s\"\n", qPrintable(name),
                     qPrintable(recordDir));
        return 2;
    }

    const int exitCode = program.value(QStringLiteral("exitCode")).toInt(0);
    const QString logDir = program.value(QStringLiteral("logDir")).toString();
    if (!logDir.isEmpty() && !writeLog(logDir, name, startMs)) {
        std::fprintf(stderr, "fakeviewer (%s): cannot write its log in \"%s\"\n", qPrintable(name),
                     qPrintable(logDir));
        return 2;
    }

    const QString versionArgument =
        program.value(QStringLiteral("versionArguments")).toString(QStringLiteral("--version"));
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == versionArgument) {
        const int sleepMs = program.value(QStringLiteral("versionSleepMs")).toInt(0);
        if (sleepMs > 0)
            QThread::msleep(sleepMs);
        QByteArray output = program.value(QStringLiteral("versionOutput")).toString().toUtf8();
        if (program.contains(QStringLiteral("versionOutputBase64")))
            output = QByteArray::fromBase64(
                program.value(QStringLiteral("versionOutputBase64")).toString().toLatin1());
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
        const QByteArray errors =
            program.value(QStringLiteral("versionStderr")).toString().toUtf8();
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        return exitCode;
    }

    if (mode == QLatin1String("proxy"))
        return runFakeProxy(argc, argv);
    if (mode == QLatin1String("connect"))
        return runFakeConnect(argc, argv, connectionFile,
                              program.value(QStringLiteral("awaitReply")).toBool(false));

    const int sleepMs = program.value(QStringLiteral("runSleepMs")).toInt(0);
    if (sleepMs > 0)
        QThread::msleep(sleepMs);
    return exitCode;
}

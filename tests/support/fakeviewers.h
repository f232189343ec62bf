#ifndef FAKEVIEWERS_H
#define FAKEVIEWERS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One run of the fake viewer, as it recorded itself.
struct FakeViewerRun
{
    struct File
    {
        int argIndex = 0;
        QString path;
        QByteArray data;
        int mode = 0;
    };
    // What it read from a viewer parameter container: an argument "slvn://viewer?data=..."
    // (source "argument") or a named file "slvn_viewer_data=..." or "slvn://viewer?data=..."
    // (source "file").
    struct Decoded
    {
        int argIndex = 0;
        QString source;
        QByteArray payload;
        // Why the container did not decode; empty when it did.
        QString error;
    };

    QString folder;
    QStringList argv;
    QByteArray env;
    QString cwd;
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 startMs = 0;
    QList<File> files;
    // what arrived on its standard input, when its behaviour has "recordStdin"
    QByteArray stdinData;
    QList<Decoded> decoded;

    // The name it ran under: the file name of argv[0].
    QString name() const;
    bool isVersionQuery() const;
    // The value of one variable of its environment; a null text when it had none.
    QByteArray environment(const QByteArray &variable) const;
    // What the container in argument `argIndex` (or in the file it names) held; null when there
    // was none there or it did not decode.
    QByteArray decodedPayload(int argIndex) const;
};

// The fake viewer program (tests/support/fakeviewer) installed under the names a test needs, in
// a temporary folder that is, with the system's own program folders behind it, the whole PATH
// while the object lives, with its configuration file and the folder where each run records
// itself. A program the test did not install is found only where the system keeps its own:
// never one of an installed client (/usr/local/bin, ~/.local/bin) that a row says is missing.
class FakeViewers
{
public:
    FakeViewers();
    ~FakeViewers();

    bool isValid() const;
    // What went wrong when the fixture is not valid, for the test's failure message.
    QString errorString() const;

    // The built fake viewer program itself.
    static QString programPath();

    QString binDir() const;
    // The system's program folders behind binDir() on PATH.
    static QString systemPath();
    QString recordDir() const;
    QString confPath() const;

    // Copies the fake viewer as `name` into `dir` (default: binDir()) and returns its path, or an
    // empty text on failure.
    QString install(const QString &name, const QString &dir = QString());
    // The behaviour of the program `name` (keys: see fakeviewer.cpp; "logDir" makes it keep its
    // log there).
    bool configure(const QString &name, const QJsonObject &behaviour);
    // Shorthand: `name` answers --version with these bytes.
    bool setVersionOutput(const QString &name, const QByteArray &output);

    // Every complete run so far, oldest first; of one program name only when given.
    QList<FakeViewerRun> runs(const QString &name = QString()) const;
    // Waits until at least `count` runs (of `name`, when given) are recorded.
    bool waitForRuns(int count, const QString &name = QString(), int timeoutMs = 10000) const;

private:
    bool writeConf();

    QTemporaryDir dir;
    QJsonObject programs;
    QString error;
    bool hadPath;
    QByteArray savedPath;
    bool hadConf;
    QByteArray savedConf;

    Q_DISABLE_COPY(FakeViewers)
};

#endif // FAKEVIEWERS_H

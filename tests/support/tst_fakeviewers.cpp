/*
 * Checks the fake viewer program by running it for real. Each test but the unconfigured one
 * creates a FakeViewers fixture, installs the program under a name, sets its behaviour where
 * needed, starts it with QProcess and compares the recorded run with what was passed. The fixture
 * must outlive the run and the reading of its records. Files handed to the program lie in
 * temporary folders of the test, and each is complete before the program starts.
 */
#include "fakeviewers.h"
#include "paramscipher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// What a test can rely on when it installs the fake viewer in place of an external program.
class TestFakeViewers : public QObject
{
    Q_OBJECT

private slots:
    void versionOutput_data();
    void versionOutput();
    void recordsWhatItRanWith();
    void hidesInstalledPrograms();
    void unconfiguredRunFailsLoudly();
    void decodesContainers();
    void deletesFileThatAsks_data();
    void deletesFileThatAsks();
    void keepsItsLog();
};

namespace {

// Runs `path` with `arguments` and waits until it has recorded its run.
bool runOnce(const QString &path, const QStringList &arguments)
{
    QProcess process;
    process.start(path, arguments);
    // waitForFinished() is false for a program that did not start as well as for one still running
    // after 10 s.
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile out(path);
    // A short write counts as failure. The file is flushed and closed when `out` goes out of
    // scope, so the caller can start a reader right away.
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}

} // namespace

void TestFakeViewers::versionOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("version") << QByteArray("7.0.3\n");
    QTest::newRow("several lines with CR") << QByteArray("6.9\r\nbuild 12\n");
    QTest::newRow("nothing") << QByteArray();
    // The explicit length keeps the bytes behind the NUL: 3 for "7.1", 1 for the NUL and 5 for
    // "tail" with its line end make 9. Without it the array would end at "7.1".
    QTest::newRow("NUL byte") << QByteArray("7.1\0tail\n", 9);
}

void TestFakeViewers::versionOutput()
{
    QFETCH(QByteArray, output);
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("Selvarine Viewer"));
    QVERIFY(!path.isEmpty());
    // Set before the program starts, as the run has to find it.
    QVERIFY(viewers.setVersionOutput(QStringLiteral("Selvarine Viewer"), output));

    QProcess process;
    process.start(path, {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    // Compared as raw bytes, so a CR, a NUL or a missing line end must come through unchanged.
    QCOMPARE(process.readAllStandardOutput(), output);

    const QList<FakeViewerRun> runs = viewers.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().name(), QStringLiteral("Selvarine Viewer"));
    QVERIFY(runs.first().isVersionQuery());
}

void TestFakeViewers::recordsWhatItRanWith()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("vdi-proxy"));
    // 3 differs from success and from the 2 of an unconfigured run, so the exit code below shows
    // that the configuration was read.
    QVERIFY(viewers.configure(QStringLiteral("vdi-proxy"), {{"exitCode", 3}}));
    // the PATH a test gets puts the installed programs first
    QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("vdi-proxy")), path);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = work.filePath(QStringLiteral("connection.ini"));
    // 24 bytes: 4 for the first line, 16 for the second, 1 for the NUL and 3 for "bin". The copy
    // must not stop at the NUL.
    const QByteArray content("[x]\npassword=canary\n\0bin", 24);
    {
        // The inner scope closes the file, so its content is on disk before the viewer runs.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // Fixes the mode whatever the umask, so that the recorded 0600 can be checked.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKEVIEWER_PROBE"), QStringLiteral("a b"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work.path());
    // Covers a path behind "--config=" and behind "/file:", an argument with a space and an empty
    // one at the end, all of which must arrive as separate arguments.
    const QStringList arguments{QStringLiteral("--config=") + file, QStringLiteral("two words"),
                                QStringLiteral("/file:") + file, QString()};
    process.start(path, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 3);

    QVERIFY(viewers.waitForRuns(1, QStringLiteral("vdi-proxy")));
    const FakeViewerRun run = viewers.runs(QStringLiteral("vdi-proxy")).first();
    QCOMPARE(run.argv, QStringList{path} + arguments);
    QVERIFY(!run.isVersionQuery());
    // The temporary folder may be reached through a symbolic link, while a process sees its
    // resolved working directory.
    QCOMPARE(run.cwd, QDir(work.path()).canonicalPath());
    QCOMPARE(run.ppid, qint64(::getpid()));
    QVERIFY(run.pid > 0 && run.pid != run.ppid);
    QCOMPARE(run.environment("FAKEVIEWER_PROBE"), QByteArray("a b"));
    // Null tells an unset variable from one set to nothing.
    QVERIFY(run.environment("NOT_SET_ANYWHERE").isNull());
    QVERIFY(qAbs(run.startMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
    // The same file is named twice and gives two records, one for each argument.
    QCOMPARE(run.files.size(), 2);
    for (const FakeViewerRun::File &copy : run.files) {
        QCOMPARE(copy.path, file);
        QCOMPARE(copy.data, content);
        QCOMPARE(copy.mode, 0600);
    }
    // Positions count in argv, where the program itself is 0: "--config=" is 1, "two words" 2 and
    // "/file:" 3.
    QCOMPARE(run.files.at(0).argIndex, 1);
    QCOMPARE(run.files.at(1).argIndex, 3);
}

// A client installed on the machine, its folder first on PATH, does not answer for a program the
// test left out; the system's programs stay, and the PATH comes back with the fixture's end.
void TestFakeViewers::hidesInstalledPrograms()
{
    QTemporaryDir installed;
    QVERIFY(installed.isValid());
    const QString installedProxy = installed.filePath(QStringLiteral("vdi-proxy"));
    QVERIFY(writeFile(installedProxy, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(installedProxy, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    const QByteArray withInstallation = QFile::encodeName(installed.path()) + ':' + path;
    qputenv("PATH", withInstallation);
    // Restores PATH even when a failed check leaves the function early.
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
    // The counter-check: without the fixture the installed program is found, so the empty result
    // further down is the fixture's doing.
    QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("vdi-proxy")), installedProxy);
    {
        // Lives in a block of its own so that its destructor has run before PATH is compared
        // below.
        FakeViewers viewers;
        QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
        const QString own = viewers.install(QStringLiteral("Selvarine Viewer"));
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("Selvarine Viewer")), own);
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("vdi-proxy")), QString());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("sh")).isEmpty());
    }
    // Expects the value the fixture met, with the installed folder in front, not the test's
    // original PATH.
    QCOMPARE(qgetenv("PATH"), withInstallation);
}

void TestFakeViewers::unconfiguredRunFailsLoudly()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed in case the test's own environment has it; the program is started from its own path,
    // with no fixture to configure it.
    environment.remove(QStringLiteral("FAKEVIEWER_CONF"));
    process.setProcessEnvironment(environment);
    process.start(FakeViewers::programPath(), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("FAKEVIEWER_CONF"));
}

void TestFakeViewers::decodesContainers()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("Selvarine Viewer"));
    QTemporaryDir work;
    QVERIFY(work.isValid());

    // The percent escape and the nested "blowfish:" value must come back exactly as written, so
    // the payload is compared undecoded.
    const QByteArray url("rdp://alice@10.0.0.5:3389?/t=Desk%201&pwd=blowfish:00");
    const QByteArray container = ParamsCipher::encrypt(url);
    // An encryption that gave nothing would make the later comparisons pointless.
    QVERIFY(!container.isEmpty());
    const QByteArray ini("[virt-viewer]\nhost=10.0.0.5\n");
    const QString file = work.filePath(QStringLiteral("Selvarine Viewer-a1b2c3.qvd"));
    QVERIFY(writeFile(file, "slvn_viewer_data=" + ParamsCipher::encrypt(ini) + '\n'));

    // In argv these are 1 to 4: a container in a link, a file holding one, a broken container, and
    // an option without any.
    const QStringList arguments{
        QStringLiteral("slvn://viewer?data=") + QString::fromLatin1(container), file,
        QStringLiteral("slvn://viewer?data=broken"), QStringLiteral("--debug")};
    // Exit code 0 is required although one container is broken: a decoding error is recorded and
    // does not fail the run.
    QVERIFY(runOnce(path, arguments));
    QVERIFY(viewers.waitForRuns(1));
    const FakeViewerRun run = viewers.runs().first();
    QCOMPARE(run.argv.mid(1), arguments);
    // Three for four arguments, as "--debug" leaves no entry.
    QCOMPARE(run.decoded.size(), 3);
    QCOMPARE(run.decoded.at(0).source, QStringLiteral("argument"));
    // decodedPayload() takes the position in argv, while decoded.at() counts entries: argument 1
    // is entry 0.
    QCOMPARE(run.decodedPayload(1), url);
    QCOMPARE(run.decoded.at(1).source, QStringLiteral("file"));
    QCOMPARE(run.decodedPayload(2), ini);
    // a container that does not decode is recorded with the reason
    QCOMPARE(run.decoded.at(2).argIndex, 3);
    QVERIFY(!run.decoded.at(2).error.isEmpty());
    // Null both for a container that failed and, below, for an argument that has none.
    QVERIFY(run.decodedPayload(3).isNull());
    QVERIFY(run.decodedPayload(4).isNull());
    // the file was not asked to go
    QVERIFY(QFile::exists(file));
}

void TestFakeViewers::deletesFileThatAsks_data()
{
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("deleted");

    // The plain and the enciphered row share this content, so the request must be found in either
    // form.
    const QByteArray asking("[virt-viewer]\ndelete-this-file=1\nhost=h\n");
    QTest::newRow("plain, asks") << false << asking << true;
    QTest::newRow("enciphered, asks") << true << asking << true;
    QTest::newRow("plain, keeps") << false << QByteArray("[virt-viewer]\ndelete-this-file=0\n")
                                  << false;
}

void TestFakeViewers::deletesFileThatAsks()
{
    QFETCH(bool, enciphered);
    QFETCH(QByteArray, content);
    QFETCH(bool, deleted);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("Selvarine Viewer"));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = work.filePath(QStringLiteral("connection.vv"));
    QVERIFY(writeFile(file,
                      enciphered ? "slvn_viewer_data=" + ParamsCipher::encrypt(content) : content));

    QVERIFY(runOnce(path, {file}));
    QVERIFY(viewers.waitForRuns(1));
    const FakeViewerRun run = viewers.runs().first();
    // copied before it went
    QCOMPARE(run.files.size(), 1);
    // Together with the missing file below, this shows that the copy was taken before the
    // deletion.
    QCOMPARE(run.files.first().data.isEmpty(), false);
    if (enciphered)
        QCOMPARE(run.decodedPayload(1), content);
    // One comparison serves all rows: the file is gone where it asked for that and still there
    // where it said 0.
    QCOMPARE(QFile::exists(file), !deleted);
}

void TestFakeViewers::keepsItsLog()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("Selvarine Viewer"));
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    // The folder is the test's own, so no earlier log can be in it.
    QVERIFY(viewers.configure(QStringLiteral("Selvarine Viewer"), {{"logDir", logs.path()}}));

    QVERIFY(runOnce(path, {QStringLiteral("--debug")}));
    const QString log = logs.filePath(QStringLiteral("Selvarine Viewer.log"));
    QVERIFY(QFile::exists(log));
    // The backup is expected after the very first run already.
    QVERIFY(QFile::exists(log + QStringLiteral(".1")));
    QFile first(log);
    QVERIFY(first.open(QIODevice::ReadOnly));
    // Read now, because the next run replaces this file.
    const QByteArray firstRun = first.readAll();
    first.close();

    // the next run keeps the last log as its backup
    QVERIFY(runOnce(path, {QStringLiteral("--debug")}));
    QFile backup(log + QStringLiteral(".1"));
    QVERIFY(backup.open(QIODevice::ReadOnly));
    QCOMPARE(backup.readAll(), firstRun);
    // Both runs are recorded; rotating the log does not touch the run records.
    QVERIFY(viewers.waitForRuns(2));
}

// The tests start processes and read files but show no window, so no GUI application is created.
QTEST_GUILESS_MAIN(TestFakeViewers)
#include "tst_fakeviewers.moc"
